// Feature geometry: rings assembled from edges, copied into row shapes
// (polygon, exterior boundary, lines), or handed to OGR as a polygon for
// centroids and tiles.
#include "db/geometry.h"

#include <ogr_geometry.h>

#include <utility>
#include <vector>

#include "db/db_handler.h"

namespace keelson {

namespace {

// A path of the shape from an OGR ring or a list of coordinates.
void AddPath(const OGRSimpleCurve& curve, RowGeometry& shape) {
    const int count = curve.getNumPoints();
    shape.coords.reserve(shape.coords.size() + 2 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) shape.AddPoint(curve.getX(i), curve.getY(i));
    shape.EndPath();
}

void AddPath(const std::vector<Coordinate>& points, RowGeometry& shape) {
    shape.coords.reserve(shape.coords.size() + 2 * points.size());
    for (const Coordinate& point : points) shape.AddPoint(point.x, point.y);
    shape.EndPath();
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

void AddPolygon(const OGRPolygon& source, RowGeometry& shape) {
    AddPath(*source.getExteriorRing(), shape);
    for (int i = 0; i < source.getNumInteriorRings(); ++i) AddPath(*source.getInteriorRing(i), shape);
    shape.EndPolygon();
    // A single polygon's one polygonEnds entry is implied.
    if (shape.kind == ShapeKind::kPolygon) shape.polygonEnds.clear();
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

bool DBH_Layers::AreaToPolygon(const AreaFeature& area, RowGeometry& shape) const {
    const std::vector<Ring> rings = AssembleRingPoints(*chart, area, true);
    if (rings.empty()) return false;
    shape.kind = ShapeKind::kPolygon;
    for (const Ring& ring : rings) AddPath(ring, shape);
    return true;
}

bool DBH_Layers::AreaToBoundary(const AreaFeature& area, RowGeometry& shape) const {
    const std::vector<Ring> rings = AssembleRingPoints(*chart, area, true);
    if (rings.empty()) return false;
    shape.kind = ShapeKind::kLineString;
    AddPath(rings.front(), shape);
    return true;
}

bool DBH_Layers::AreaToCentroid(const AreaFeature& area, RowGeometry& shape) const {
    // A ring left open at the end is not part of the polygon here.
    const std::unique_ptr<OGRPolygon> assembled = AssembleRings(area, false);
    if (assembled->IsEmpty()) return false;
    OGRPoint centroid;
    if (assembled->Centroid(&centroid) != OGRERR_NONE || centroid.IsEmpty()) return false;
    shape.kind = ShapeKind::kPoint;
    shape.AddPoint(centroid.getX(), centroid.getY());
    return true;
}

bool DBH_Layers::LineToMultiLine(const LineFeature& line, RowGeometry& shape) const {
    // A MULTILINESTRING even when it holds one linestring, as the column of
    // LINE_COMMON_ML_ requires.
    shape.kind = ShapeKind::kMultiLineString;
    bool added = false;
    for (size_t i = 0; i < line.spatialRecordIds.size(); ++i) {
        const std::vector<Coordinate> points = line.EdgePoints(i, chart->edges);
        if (points.empty()) continue;
        AddPath(points, shape);
        added = true;
    }
    return added;
}

}  // namespace keelson
