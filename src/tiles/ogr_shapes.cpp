// Conversions between shapes and OGR geometries.
#include "tiles/ogr_shapes.h"

#include <ogr_api.h>

#include <vector>

namespace keelson::tiles {
namespace {

// A path of the shape as a ring or linestring.
template <class Curve>
std::unique_ptr<Curve> PathOf(const RowGeometry& shape, size_t path) {
    // Path i runs from the end of path i-1 to pathEnds[i], counted in points; coordinates are
    // strided by the shape's dimensions, and only X and Y are taken.
    const size_t dims = shape.Dimensions();
    const size_t begin = path == 0 ? 0 : shape.pathEnds[path - 1];
    const size_t end = shape.pathEnds[path];
    std::vector<OGRRawPoint> raw;
    raw.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) raw.emplace_back(shape.coords[i * dims], shape.coords[i * dims + 1]);
    auto curve = std::make_unique<Curve>();
    curve->setPoints(static_cast<int>(raw.size()), raw.data());
    return curve;
}

void AppendPath(const OGRSimpleCurve& curve, RowGeometry& out) {
    const int count = curve.getNumPoints();
    for (int i = 0; i < count; ++i) out.AddPoint(curve.getX(i), curve.getY(i));
    out.EndPath();
}

}  // namespace

// Each kind is widened to its multi form, so a single point comes back as a multi-point holding
// one point.
std::unique_ptr<OGRGeometry> ToOgr(const RowGeometry& shape) {
    const size_t dims = shape.Dimensions();
    switch (shape.kind) {
        case ShapeKind::kPoint:
        case ShapeKind::kMultiPoint: {
            auto points = std::make_unique<OGRMultiPoint>();
            // Steps one point at a time by the stride; the i + 1 < size test guards the read of Y.
            for (size_t i = 0; i + 1 < shape.coords.size(); i += dims) {
                points->addGeometryDirectly(std::make_unique<OGRPoint>(shape.coords[i], shape.coords[i + 1]).release());
            }
            return points;
        }
        case ShapeKind::kLineString:
        case ShapeKind::kMultiLineString: {
            auto lines = std::make_unique<OGRMultiLineString>();
            for (size_t i = 0; i < shape.pathEnds.size(); ++i) lines->addGeometryDirectly(PathOf<OGRLineString>(shape, i).release());
            return lines;
        }
        case ShapeKind::kPolygon:
        case ShapeKind::kMultiPolygon: {
            auto polygons = std::make_unique<OGRMultiPolygon>();
            // A single polygon is read as one polygon over all its paths; for a multi-polygon,
            // polygonEnds gives the path index just past each polygon's last ring, so ends {2, 3}
            // make rings 0 and 1 into one polygon and ring 2 into another.
            std::vector<uint32_t> ends = shape.polygonEnds;
            if (shape.kind == ShapeKind::kPolygon) ends = {static_cast<uint32_t>(shape.pathEnds.size())};
            uint32_t first = 0;
            for (const uint32_t end : ends) {
                auto polygon = std::make_unique<OGRPolygon>();
                for (uint32_t path = first; path < end; ++path) polygon->addRingDirectly(PathOf<OGRLinearRing>(shape, path).release());
                polygons->addGeometryDirectly(polygon.release());
                first = end;
            }
            return polygons;
        }
    }
    // Reached only for a kind outside the cases above.
    return nullptr;
}

// Walks any collection recursively and keeps only the parts of the requested dimension, so from a
// mixed collection only its points, its lines or its polygons are kept.
void AppendParts(const OGRGeometry& geometry, int dimension, RowGeometry& out) {
    switch (wkbFlatten(geometry.getGeometryType())) {
        case wkbPoint:
            // An empty point has no coordinates to read, so it is skipped.
            if (dimension == 0 && !geometry.IsEmpty()) {
                const auto& point = *geometry.toPoint();
                out.AddPoint(point.getX(), point.getY());
            }
            break;
        case wkbLineString:
            if (dimension == 1) AppendPath(*geometry.toLineString(), out);
            break;
        case wkbPolygon:
            if (dimension == 2 && !geometry.IsEmpty()) {
                // Each ring becomes one path, and EndPolygon then groups those paths into one
                // polygon of out.
                for (const OGRLinearRing* ring : *geometry.toPolygon()) AppendPath(*ring, out);
                out.EndPolygon();
            }
            break;
        case wkbMultiPoint:
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection:
            for (const OGRGeometry* part : *geometry.toGeometryCollection()) AppendParts(*part, dimension, out);
            break;
        default:
            break;
    }
}

// A closed ring of five points, the last repeating the first, running counterclockwise when y
// grows upward.
std::unique_ptr<OGRPolygon> Rectangle(double minX, double minY, double maxX, double maxY) {
    auto ring = std::make_unique<OGRLinearRing>();
    ring->addPoint(minX, minY);
    ring->addPoint(maxX, minY);
    ring->addPoint(maxX, maxY);
    ring->addPoint(minX, maxY);
    ring->addPoint(minX, minY);
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRingDirectly(ring.release());
    return polygon;
}

void PreparedDeleter::operator()(OGRPreparedGeometry* prepared) const noexcept { OGRDestroyPreparedGeometry(prepared); }

// The C API takes a non-const handle, hence the casts.
Prepared Prepare(const OGRGeometry& geometry) {
    return Prepared(OGRCreatePreparedGeometry(OGRGeometry::ToHandle(const_cast<OGRGeometry*>(&geometry))));
}

// A non-zero result from the C API means true.
bool PreparedContains(const Prepared& prepared, const OGRGeometry& other) {
    return OGRPreparedGeometryContains(prepared.get(), OGRGeometry::ToHandle(const_cast<OGRGeometry*>(&other))) != 0;
}

bool PreparedIntersects(const Prepared& prepared, const OGRGeometry& other) {
    return OGRPreparedGeometryIntersects(prepared.get(), OGRGeometry::ToHandle(const_cast<OGRGeometry*>(&other))) != 0;
}

}  // namespace keelson::tiles
