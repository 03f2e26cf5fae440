// Feature geometry of the bound chart as row shapes: rings assembled from
// edges (polygon, exterior boundary, centroid), lines, and polygons handed
// over by OGR. The encoders for each target are in layers/geometry_codec.h.
#pragma once

#include "layers/row_geometry.h"

class OGRPolygon;

namespace keelson {

inline constexpr int kWgs84 = 4326;

// Adds a polygon that has an exterior ring, with its interior rings, to a
// polygon or multi-polygon shape.
void AddPolygon(const OGRPolygon& polygon, RowGeometry& shape);

}  // namespace keelson
