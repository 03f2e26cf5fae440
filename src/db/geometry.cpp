// Feature geometry: rings assembled from edges, copied into SpatiaLite
// collections (polygon, exterior boundary, lines), or handed to OGR as a
// polygon for centroids and tiles.
#include "db/geometry.h"

#include <ogr_geometry.h>

#include <utility>
#include <vector>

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

void CopyPoints(const OGRSimpleCurve& curve, double* coords) {
    const int count = curve.getNumPoints();
    for (int i = 0; i < count; ++i) gaiaSetPoint(coords, i, curve.getX(i), curve.getY(i));
}

void CopyPoints(const std::vector<Coordinate>& points, double* coords) {
    for (size_t i = 0; i < points.size(); ++i) gaiaSetPoint(coords, i, points[i].x, points[i].y);
}

using Ring = std::vector<Coordinate>;

// Exact equality, as OGR's closed-curve test compares a ring's ends.
bool SamePoint(const Coordinate& a, const Coordinate& b) { return a.x == b.x && a.y == b.y; }

void AppendPoints(Ring& ring, const std::vector<Coordinate>& points, bool reverse) {
    if (reverse) {
        ring.insert(ring.end(), points.rbegin(), points.rend());
    } else {
        ring.insert(ring.end(), points.begin(), points.end());
    }
}

// The rings of an area in the order they are completed, the first being the
// exterior ring: the ring assembly of AssembleRings on plain coordinate
// lists, so that the polygon and boundary layers copy each coordinate once
// instead of growing an OGR ring a point at a time.
std::vector<Ring> AssembleRingPoints(const Chart& chart, const AreaFeature& area, bool closeLastRing) {
    std::vector<Ring> rings;
    Ring open;
    for (const SpatialPointer& pointer : area.spatialPointers) {
        const auto found = chart.edges.find(pointer.rcid);
        if (found == chart.edges.end() || found->second.points.empty()) continue;
        const std::vector<Coordinate>& points = found->second.points;
        const bool reverse = pointer.ornt == 2;
        if (!SamePoint(points.front(), points.back())) {
            AppendPoints(open, points, reverse);
            // A ring is complete as soon as its own points close, wherever
            // that happens in the pointer list.
            if (SamePoint(open.front(), open.back())) {
                rings.push_back(std::move(open));
                open.clear();
            }
        } else {
            Ring ring;
            AppendPoints(ring, points, reverse);
            rings.push_back(std::move(ring));
        }
    }
    if (closeLastRing && !open.empty() && !SamePoint(open.front(), open.back())) {
        open.push_back(open.front());
        rings.push_back(std::move(open));
    }
    return rings;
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

std::unique_ptr<OGRPolygon> DBH_Layers::AssembleRings(const AreaFeature& area,
                                                                bool closeLastRing) const {
    auto polygon = std::make_unique<OGRPolygon>();
    std::vector<OGRRawPoint> raw;
    for (const Ring& points : AssembleRingPoints(*chart, area, closeLastRing)) {
        raw.clear();
        for (const Coordinate& point : points) raw.emplace_back(point.x, point.y);
        auto ring = std::make_unique<OGRLinearRing>();
        ring->setPoints(static_cast<int>(raw.size()), raw.data());
        polygon->addRingDirectly(ring.release());
    }
    return polygon;
}

bool DBH_Layers::AreaToPolygon(const AreaFeature& area,
                                         gaiaGeomCollStruct* collection) const {
    const std::vector<Ring> rings = AssembleRingPoints(*chart, area, true);
    if (rings.empty()) return false;
    const int interiors = static_cast<int>(rings.size()) - 1;
    gaiaPolygonPtr polygon =
        gaiaAddPolygonToGeomColl(collection, static_cast<int>(rings.front().size()), interiors);
    CopyPoints(rings.front(), polygon->Exterior->Coords);
    for (int i = 0; i < interiors; ++i) {
        const Ring& ring = rings[static_cast<size_t>(i) + 1];
        CopyPoints(ring, gaiaAddInteriorRing(polygon, i, static_cast<int>(ring.size()))->Coords);
    }
    return true;
}

bool DBH_Layers::AreaToBoundary(const AreaFeature& area,
                                          gaiaGeomCollStruct* collection) const {
    const std::vector<Ring> rings = AssembleRingPoints(*chart, area, true);
    if (rings.empty()) return false;
    const Ring& exterior = rings.front();
    CopyPoints(exterior, gaiaAddLinestringToGeomColl(collection, static_cast<int>(exterior.size()))->Coords);
    return true;
}

bool DBH_Layers::AreaToCentroid(const AreaFeature& area,
                                          gaiaGeomCollStruct* collection) const {
    // A ring left open at the end is not part of the polygon here.
    const std::unique_ptr<OGRPolygon> assembled = AssembleRings(area, false);
    if (assembled->IsEmpty()) return false;
    OGRPoint centroid;
    if (assembled->Centroid(&centroid) != OGRERR_NONE || centroid.IsEmpty()) return false;
    gaiaAddPointToGeomColl(collection, centroid.getX(), centroid.getY());
    return true;
}

bool DBH_Layers::LineToMultiLine(const LineFeature& line,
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
