// Shapes to OGR geometries and back, for the set operations GEOS does
// through OGR (coverage differences, cutting features to a chart's region).
#pragma once

#include <memory>

#include <ogr_geometry.h>

#include "layers/row_geometry.h"

namespace keelson::tiles {

// XY only; a polygon kind gives an OGRMultiPolygon or OGRPolygon, and so on.
std::unique_ptr<OGRGeometry> ToOgr(const RowGeometry& shape);

// The parts of `geometry` of one dimension (0 points, 1 lines, 2 areas),
// from any collection, appended to `out` (a multi-point, multi-linestring
// or multi-polygon).
void AppendParts(const OGRGeometry& geometry, int dimension, RowGeometry& out);

// A rectangle as an OGR polygon.
std::unique_ptr<OGRPolygon> Rectangle(double minX, double minY, double maxX, double maxY);

struct PreparedDeleter {
    void operator()(OGRPreparedGeometry* prepared) const noexcept;
};
using Prepared = std::unique_ptr<OGRPreparedGeometry, PreparedDeleter>;
Prepared Prepare(const OGRGeometry& geometry);
bool PreparedContains(const Prepared& prepared, const OGRGeometry& other);
bool PreparedIntersects(const Prepared& prepared, const OGRGeometry& other);

}  // namespace keelson::tiles
