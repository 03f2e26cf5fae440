// Feature geometry: rings assembled from edges with OGR, then copied into
// SpatiaLite collections (polygon, exterior boundary, centroid, lines).
#include "db/geometry.h"

#include <ogr_geometry.h>

namespace keelson {

void GeomCollDeleter::operator()(gaiaGeomCollStruct* collection) const noexcept {
    gaiaFreeGeomColl(collection);
}

GeomColl NewGeomColl() {
    GeomColl collection(gaiaAllocGeomColl());
    collection->Srid = kWgs84;
    return collection;
}

GeomColl NewGeomCollXYZ() {
    GeomColl collection(gaiaAllocGeomCollXYZ());
    collection->Srid = kWgs84;
    return collection;
}

EncodedGeometry Encode(const GeomColl& collection) {
    unsigned char* bytes = nullptr;
    int size = 0;
    gaiaToSpatiaLiteBlobWkb(collection.get(), &bytes, &size);
    EncodedGeometry encoded;
    encoded.bytes.reset(bytes);
    encoded.size = size;
    return encoded;
}

namespace {

void AppendPoints(OGRSimpleCurve& curve, const std::vector<Coordinate>& points, bool reverse) {
    if (reverse) {
        for (auto point = points.rbegin(); point != points.rend(); ++point) {
            curve.addPoint(point->x, point->y);
        }
    } else {
        for (const Coordinate& point : points) curve.addPoint(point.x, point.y);
    }
}

void CopyPoints(const OGRSimpleCurve& curve, double* coords) {
    const int count = curve.getNumPoints();
    for (int i = 0; i < count; ++i) gaiaSetPoint(coords, i, curve.getX(i), curve.getY(i));
}

}  // namespace

void AddPolygon(const OGRPolygon& source, gaiaGeomCollStruct* collection) {
    const OGRLinearRing* exterior = source.getExteriorRing();
    const int interiors = source.getNumInteriorRings();
    gaiaPolygonPtr polygon =
        gaiaAddPolygonToGeomColl(collection, exterior->getNumPoints(), interiors);
    CopyPoints(*exterior, polygon->Exterior->Coords);
    for (int i = 0; i < interiors; ++i) {
        const OGRLinearRing* ring = source.getInteriorRing(i);
        gaiaRingPtr interior = gaiaAddInteriorRing(polygon, i, ring->getNumPoints());
        CopyPoints(*ring, interior->Coords);
    }
}

std::unique_ptr<OGRPolygon> DBHandler_Spatialite::AssembleRings(const AreaFeature& area,
                                                                bool closeLastRing) const {
    auto polygon = std::make_unique<OGRPolygon>();
    OGRLinearRing open;
    for (const SpatialPointer& pointer : area.spatialPointers) {
        const auto found = chart->edges.find(pointer.rcid);
        if (found == chart->edges.end() || found->second.points.empty()) continue;
        const std::vector<Coordinate>& points = found->second.points;
        const bool reverse = pointer.ornt == 2;
        const bool closedEdge =
            points.front().x == points.back().x && points.front().y == points.back().y;
        if (!closedEdge) {
            AppendPoints(open, points, reverse);
            // A ring is complete as soon as its own points close, wherever
            // that happens in the pointer list.
            if (open.get_IsClosed()) {
                polygon->addRing(&open);
                open.empty();
            }
        } else {
            OGRLinearRing ring;
            AppendPoints(ring, points, reverse);
            polygon->addRing(&ring);
        }
    }
    if (closeLastRing && !open.IsEmpty() && !open.get_IsClosed()) {
        open.closeRings();
        polygon->addRing(&open);
    }
    return polygon;
}

bool DBHandler_Spatialite::AreaToPolygon(const AreaFeature& area,
                                         gaiaGeomCollStruct* collection) const {
    const std::unique_ptr<OGRPolygon> assembled = AssembleRings(area, true);
    if (assembled->getExteriorRing() == nullptr) return false;
    AddPolygon(*assembled, collection);
    return true;
}

bool DBHandler_Spatialite::AreaToBoundary(const AreaFeature& area,
                                          gaiaGeomCollStruct* collection) const {
    const std::unique_ptr<OGRPolygon> assembled = AssembleRings(area, true);
    const OGRLinearRing* exterior = assembled->getExteriorRing();
    if (exterior == nullptr) return false;
    gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(collection, exterior->getNumPoints());
    CopyPoints(*exterior, line->Coords);
    return true;
}

bool DBHandler_Spatialite::AreaToCentroid(const AreaFeature& area,
                                          gaiaGeomCollStruct* collection) const {
    // A ring left open at the end is not part of the polygon here.
    const std::unique_ptr<OGRPolygon> assembled = AssembleRings(area, false);
    if (assembled->IsEmpty()) return false;
    OGRPoint centroid;
    if (assembled->Centroid(&centroid) != OGRERR_NONE || centroid.IsEmpty()) return false;
    gaiaAddPointToGeomColl(collection, centroid.getX(), centroid.getY());
    return true;
}

bool DBHandler_Spatialite::LineToMultiLine(const LineFeature& line,
                                           gaiaGeomCollStruct* collection) const {
    bool added = false;
    for (size_t i = 0; i < line.spatialRecordIds.size(); ++i) {
        const std::vector<Coordinate> points = line.EdgePoints(i, chart->edges);
        if (points.empty()) continue;
        gaiaLinestringPtr linestring =
            gaiaAddLinestringToGeomColl(collection, static_cast<int>(points.size()));
        for (size_t j = 0; j < points.size(); ++j) {
            gaiaSetPoint(linestring->Coords, j, points[j].x, points[j].y);
        }
        added = true;
    }
    // Encoded as a MULTILINESTRING even when it holds one linestring, as the
    // column of LINE_COMMON_ML_ requires.
    collection->DeclaredType = GAIA_MULTILINESTRING;
    return added;
}

}  // namespace keelson
