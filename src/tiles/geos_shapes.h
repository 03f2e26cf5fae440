// Shapes in GEOS, through its reentrant C API: the set operations of a
// tile (coverage differences, cutting features to a chart's region) and
// the prepared tests of which charts and rows meet it.
#pragma once

#include <geos_c.h>

#include <memory>

#include "layers/row_geometry.h"
#include "tiles/clip.h"

namespace keelson::tiles {

struct GeometryDeleter {
    GEOSContextHandle_t context = nullptr;
    void operator()(GEOSGeometry* geometry) const noexcept { GEOSGeom_destroy_r(context, geometry); }
};
using Geometry = std::unique_ptr<GEOSGeometry, GeometryDeleter>;

struct PreparedDeleter {
    GEOSContextHandle_t context = nullptr;
    void operator()(const GEOSPreparedGeometry* prepared) const noexcept { GEOSPreparedGeom_destroy_r(context, prepared); }
};
using Prepared = std::unique_ptr<const GEOSPreparedGeometry, PreparedDeleter>;

// One GEOS context, for one thread at a time; its messages stay quiet (a
// geometry GEOS refuses has its fallback). Geometries made by it are freed
// through it, so it outlives them.
class Geos {
public:
    Geos();
    ~Geos();
    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;

    // XY only; points give a multi-point, lines a multi-linestring, areas
    // a multi-polygon. Null when GEOS refuses the shape.
    Geometry FromShape(const RowGeometry& shape) const;
    Geometry Rectangle(const Box& box) const;
    Geometry Point(double x, double y) const;
    Geometry Clone(const GEOSGeometry& geometry) const;

    // Null when GEOS fails.
    Geometry Intersection(const GEOSGeometry& a, const GEOSGeometry& b) const;
    Geometry Difference(const GEOSGeometry& a, const GEOSGeometry& b) const;
    Geometry Union(const GEOSGeometry& a, const GEOSGeometry& b) const;
    Geometry MakeValid(const GEOSGeometry& geometry) const;
    bool IsValid(const GEOSGeometry& geometry) const;
    double Area(const GEOSGeometry& geometry) const;
    Box Bounds(const GEOSGeometry& geometry) const;

    // The parts of one dimension (0 points, 1 lines, 2 areas), from any
    // collection, appended to `out`.
    void AppendParts(const GEOSGeometry& geometry, int dimension, RowGeometry& out) const;

    Prepared Prepare(const GEOSGeometry& geometry) const;
    bool Contains(const Prepared& prepared, const GEOSGeometry& other) const;
    bool Intersects(const Prepared& prepared, const GEOSGeometry& other) const;

private:
    Geometry Own(GEOSGeometry* geometry) const { return Geometry(geometry, GeometryDeleter{context_}); }

    GEOSContextHandle_t context_;
};

}  // namespace keelson::tiles
