// A row's geometry as plain coordinate lists, and the one walk over its
// shape that every encoder follows: SpatiaLite's blob, PostGIS's hex EWKB
// and the vector tile's commands are each a ShapeEncoder. Target-neutral:
// nothing here knows SQLite, SpatiaLite or PostgreSQL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keelson {

// The OGC WKB type codes of the shapes.
enum class ShapeKind : uint8_t {
    kPoint = 1,
    kLineString = 2,
    kPolygon = 3,
    kMultiPoint = 4,
    kMultiLineString = 5,
    kMultiPolygon = 6,
};

// A path's place in its shape, for encoders that treat rings apart.
enum class PathRole : uint8_t { kLine, kExterior, kInterior };

struct RowGeometry {
    ShapeKind kind = ShapeKind::kPoint;
    bool hasZ = false;
    int32_t srid = 4326;
    // x, y (and z when hasZ) of every point, paths one after the other.
    std::vector<double> coords;
    // The end (in points, exclusive) of each linestring or ring.
    std::vector<uint32_t> pathEnds;
    // The end (in paths, exclusive) of each polygon; one entry for a
    // polygon, one per member of a multi-polygon.
    std::vector<uint32_t> polygonEnds;

    size_t Dimensions() const { return hasZ ? 3 : 2; }
    size_t PointCount() const { return coords.size() / Dimensions(); }
    bool Empty() const { return coords.empty(); }

    // Building: a new path, then its points.
    void AddPoint(double x, double y) {
        coords.push_back(x);
        coords.push_back(y);
    }
    void AddPoint(double x, double y, double z) {
        AddPoint(x, y);
        coords.push_back(z);
    }
    // Ends the path made of the points added since the last one ended.
    void EndPath() { pathEnds.push_back(static_cast<uint32_t>(PointCount())); }
    // Ends the polygon made of the paths ended since the last one.
    void EndPolygon() { polygonEnds.push_back(static_cast<uint32_t>(pathEnds.size())); }
    void Clear() {
        coords.clear();
        pathEnds.clear();
        polygonEnds.clear();
    }
};

// What an encoder is told as the walk goes over a shape. A multi-shape's
// members are announced by BeginMember; a polygon lists its rings, the
// exterior first.
class ShapeEncoder {
public:
    virtual ~ShapeEncoder() = default;
    // `members`: the members of a multi-shape, the rings of a polygon, 1
    // otherwise.
    virtual void BeginShape(const RowGeometry& shape, uint32_t members) = 0;
    virtual void BeginMember(ShapeKind kind, uint32_t rings) = 0;
    virtual void Point(const double* xyz) = 0;
    // `points` points of Dimensions() values each.
    virtual void Path(const double* coords, uint32_t points, PathRole role) = 0;
    virtual void EndShape() = 0;
};

// The walk: every shape, member and path in order. A shape whose paths or
// polygons do not fit its coordinates is not walked (false).
bool WalkShape(const RowGeometry& shape, ShapeEncoder& encoder);

// True when the lists are consistent: every path end within the points and
// ascending, every polygon end within the paths, and the counts the kind
// needs (one point for a point, one path for a linestring, one polygon for
// a polygon).
bool WellFormed(const RowGeometry& shape);

}  // namespace keelson
