// Shapes to GEOS geometries and back, and the operations a tile uses, each
// through the context of the thread that makes the tile.
#include "tiles/geos_shapes.h"

#include <stdexcept>
#include <vector>

namespace keelson::tiles {
namespace {

// Notices and errors from GEOS are discarded. Failures show up only as null or failed results.
void Quiet(const char*, void*) {}

// Geometries made for a collection, freed unless GEOS takes them.
class Parts {
public:
    // Holds each created geometry until Collection or Polygon hands it to GEOS. The destructor
    // frees whatever is still held, so an early return from FromShape leaves nothing behind.
    explicit Parts(GEOSContextHandle_t context) : context_(context) {}
    ~Parts() {
        for (GEOSGeometry* part : parts_) GEOSGeom_destroy_r(context_, part);
    }
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    // A null part is not stored. The false return lets the caller stop at once.
    bool Add(GEOSGeometry* part) {
        if (part == nullptr) return false;
        parts_.push_back(part);
        return true;
    }
    // GEOS takes the parts, also when it fails.
    GEOSGeometry* Collection(int type) {
        std::vector<GEOSGeometry*> taken;
        // Swapping empties parts_ before the call, so the destructor does not destroy geometries
        // GEOS now holds.
        taken.swap(parts_);
        return GEOSGeom_createCollection_r(context_, type, taken.data(), static_cast<unsigned>(taken.size()));
    }
    // The first part the shell, the others its holes.
    GEOSGeometry* Polygon() {
        std::vector<GEOSGeometry*> taken;
        taken.swap(parts_);
        // Needs at least one part for taken[0]. FromShape only calls this when the polygon has
        // paths.
        return GEOSGeom_createPolygon_r(context_, taken[0], taken.data() + 1, static_cast<unsigned>(taken.size() - 1));
    }

private:
    GEOSContextHandle_t context_;
    std::vector<GEOSGeometry*> parts_;
};

// A path of the shape as a coordinate sequence (XY).
GEOSCoordSequence* PathSequence(GEOSContextHandle_t context, const RowGeometry& shape, size_t path,
                                std::vector<double>& xy) {
    // The caller's xy buffer is reused across paths. The z values are dropped: only x and y are
    // copied, and the buffer is read with no z or m.
    const size_t dims = shape.Dimensions();
    const size_t begin = path == 0 ? 0 : shape.pathEnds[path - 1];
    const size_t end = shape.pathEnds[path];
    xy.clear();
    for (size_t i = begin; i < end; ++i) {
        xy.push_back(shape.coords[i * dims]);
        xy.push_back(shape.coords[i * dims + 1]);
    }
    return GEOSCoordSeq_copyFromBuffer_r(context, xy.data(), static_cast<unsigned>(end - begin), 0, 0);
}

void AppendSequence(GEOSContextHandle_t context, const GEOSCoordSequence* sequence, RowGeometry& out) {
    unsigned size = 0;
    // Nothing is appended for a null sequence or a failed size query, not even an empty path.
    if (sequence == nullptr || GEOSCoordSeq_getSize_r(context, sequence, &size) == 0) return;
    for (unsigned i = 0; i < size; ++i) {
        double x = 0, y = 0;
        GEOSCoordSeq_getXY_r(context, sequence, i, &x, &y);
        out.AddPoint(x, y);
    }
    out.EndPath();
}

}  // namespace

// Throws if no context can be made. The two handlers are set right away so that GEOS messages go
// to Quiet.
Geos::Geos() : context_(GEOS_init_r()) {
    if (context_ == nullptr) throw std::runtime_error("GEOS could not start");
    GEOSContext_setNoticeMessageHandler_r(context_, Quiet, nullptr);
    GEOSContext_setErrorMessageHandler_r(context_, Quiet, nullptr);
}

Geos::~Geos() { GEOS_finish_r(context_); }

// Points and lines always come back as multi collections, and polygons as a multipolygon. Any
// failed creation returns Own(nullptr), and the parts made so far are freed by Parts.
Geometry Geos::FromShape(const RowGeometry& shape) const {
    Parts parts(context_);
    std::vector<double> xy;
    const size_t dims = shape.Dimensions();
    switch (shape.kind) {
        case ShapeKind::kPoint:
        case ShapeKind::kMultiPoint:
            // Reads x and y from each point's stride of `dims`. The loop test skips a trailing
            // partial point.
            for (size_t i = 0; i + 1 < shape.coords.size(); i += dims) {
                if (!parts.Add(GEOSGeom_createPointFromXY_r(context_, shape.coords[i], shape.coords[i + 1]))) return Own(nullptr);
            }
            return Own(parts.Collection(GEOS_MULTIPOINT));
        case ShapeKind::kLineString:
        case ShapeKind::kMultiLineString:
            for (size_t path = 0; path < shape.pathEnds.size(); ++path) {
                GEOSCoordSequence* sequence = PathSequence(context_, shape, path, xy);
                if (sequence == nullptr || !parts.Add(GEOSGeom_createLineString_r(context_, sequence))) return Own(nullptr);
            }
            return Own(parts.Collection(GEOS_MULTILINESTRING));
        case ShapeKind::kPolygon:
        case ShapeKind::kMultiPolygon: {
            std::vector<uint32_t> ends = shape.polygonEnds;
            // A single polygon's paths all form one polygon, as in ClipPolygons.
            if (shape.kind == ShapeKind::kPolygon) ends = {static_cast<uint32_t>(shape.pathEnds.size())};
            uint32_t first = 0;
            for (const uint32_t end : ends) {
                Parts rings(context_);
                for (uint32_t path = first; path < end; ++path) {
                    GEOSCoordSequence* sequence = PathSequence(context_, shape, path, xy);
                    if (sequence == nullptr || !rings.Add(GEOSGeom_createLinearRing_r(context_, sequence))) return Own(nullptr);
                }
                // A group with no paths becomes an empty polygon, so the result has one member per
                // entry of `ends`.
                GEOSGeometry* polygon = end > first ? rings.Polygon() : GEOSGeom_createEmptyPolygon_r(context_);
                if (!parts.Add(polygon)) return Own(nullptr);
                first = end;
            }
            return Own(parts.Collection(GEOS_MULTIPOLYGON));
        }
    }
    return Own(nullptr);
}

Geometry Geos::Rectangle(const Box& box) const {
    // From the lower left corner along x first, as the tile's rectangles
    // have always run: the set operations' results keep their order.
    const double xy[] = {box.minX, box.minY, box.maxX, box.minY, box.maxX, box.maxY,
                         box.minX, box.maxY, box.minX, box.minY};
    // Five points: the last repeats the first and closes the ring.
    GEOSCoordSequence* sequence = GEOSCoordSeq_copyFromBuffer_r(context_, xy, 5, 0, 0);
    if (sequence == nullptr) return Own(nullptr);
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(context_, sequence);
    if (ring == nullptr) return Own(nullptr);
    return Own(GEOSGeom_createPolygon_r(context_, ring, nullptr, 0));
}

Geometry Geos::Point(double x, double y) const { return Own(GEOSGeom_createPointFromXY_r(context_, x, y)); }

Geometry Geos::Clone(const GEOSGeometry& geometry) const { return Own(GEOSGeom_clone_r(context_, &geometry)); }

Geometry Geos::Intersection(const GEOSGeometry& a, const GEOSGeometry& b) const {
    return Own(GEOSIntersection_r(context_, &a, &b));
}

Geometry Geos::Difference(const GEOSGeometry& a, const GEOSGeometry& b) const {
    return Own(GEOSDifference_r(context_, &a, &b));
}

Geometry Geos::Union(const GEOSGeometry& a, const GEOSGeometry& b) const { return Own(GEOSUnion_r(context_, &a, &b)); }

Geometry Geos::MakeValid(const GEOSGeometry& geometry) const { return Own(GEOSMakeValid_r(context_, &geometry)); }

bool Geos::IsValid(const GEOSGeometry& geometry) const { return GEOSisValid_r(context_, &geometry) == 1; }

double Geos::Area(const GEOSGeometry& geometry) const {
    double area = 0;
    // A failed GEOSArea gives 0, so a failure cannot be told apart from a zero area.
    return GEOSArea_r(context_, &geometry, &area) == 1 ? area : 0;
}

Box Geos::Bounds(const GEOSGeometry& geometry) const {
    Box box;
    // An empty geometry gives the default all-zero box.
    if (GEOSisEmpty_r(context_, &geometry) == 1) return box;
    GEOSGeom_getXMin_r(context_, &geometry, &box.minX);
    GEOSGeom_getYMin_r(context_, &geometry, &box.minY);
    GEOSGeom_getXMax_r(context_, &geometry, &box.maxX);
    GEOSGeom_getYMax_r(context_, &geometry, &box.maxY);
    return box;
}

// Appends only the members of the requested dimension (0 points, 1 lines, 2 polygons), descending
// through collections. For example, an intersection that yields a polygon plus a touching line
// adds only the polygon when dimension is 2.
void Geos::AppendParts(const GEOSGeometry& geometry, int dimension, RowGeometry& out) const {
    switch (GEOSGeomTypeId_r(context_, &geometry)) {
        case GEOS_POINT:
            if (dimension == 0 && GEOSisEmpty_r(context_, &geometry) == 0) {
                double x = 0, y = 0;
                GEOSGeomGetX_r(context_, &geometry, &x);
                GEOSGeomGetY_r(context_, &geometry, &y);
                out.AddPoint(x, y);
            }
            break;
        case GEOS_LINESTRING:
            if (dimension == 1) AppendSequence(context_, GEOSGeom_getCoordSeq_r(context_, &geometry), out);
            break;
        case GEOS_POLYGON:
            if (dimension == 2 && GEOSisEmpty_r(context_, &geometry) == 0) {
                AppendSequence(context_, GEOSGeom_getCoordSeq_r(context_, GEOSGetExteriorRing_r(context_, &geometry)), out);
                const int holes = GEOSGetNumInteriorRings_r(context_, &geometry);
                for (int i = 0; i < holes; ++i) {
                    AppendSequence(context_, GEOSGeom_getCoordSeq_r(context_, GEOSGetInteriorRingN_r(context_, &geometry, i)),
                                   out);
                }
                // The exterior ring and its holes, just appended as paths, form one polygon of the
                // output.
                out.EndPolygon();
            }
            break;
        case GEOS_MULTIPOINT:
        case GEOS_MULTILINESTRING:
        case GEOS_MULTIPOLYGON:
        case GEOS_GEOMETRYCOLLECTION: {
            const int count = GEOSGetNumGeometries_r(context_, &geometry);
            for (int i = 0; i < count; ++i) AppendParts(*GEOSGetGeometryN_r(context_, &geometry, i), dimension, out);
            break;
        }
        default:
            break;
    }
}

Prepared Geos::Prepare(const GEOSGeometry& geometry) const {
    // The deleter keeps the context for freeing. A failed GEOSPrepare gives an empty Prepared, and
    // Contains and Intersects answer false for it.
    return Prepared(GEOSPrepare_r(context_, &geometry), PreparedDeleter{context_});
}

bool Geos::Contains(const Prepared& prepared, const GEOSGeometry& other) const {
    return prepared && GEOSPreparedContains_r(context_, prepared.get(), &other) == 1;
}

bool Geos::Intersects(const Prepared& prepared, const GEOSGeometry& other) const {
    return prepared && GEOSPreparedIntersects_r(context_, prepared.get(), &other) == 1;
}

}  // namespace keelson::tiles
