// Clipping to a box and simplification, on shapes in tile units (XY).
#pragma once

#include "layers/row_geometry.h"

namespace keelson::tiles {

struct Box {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool Contains(double x, double y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
    bool Within(const Box& other) const {
        return minX >= other.minX && maxX <= other.maxX && minY >= other.minY && maxY <= other.maxY;
    }
    bool Meets(const Box& other) const {
        return minX <= other.maxX && other.minX <= maxX && minY <= other.maxY && other.minY <= maxY;
    }
};

// The box around every point of the shape (an inverted box when empty).
Box BoundsOf(const RowGeometry& shape);

// The parts of a linestring or multi-linestring inside the box, as a
// multi-linestring: a line that leaves and comes back gives two parts.
RowGeometry ClipLines(const RowGeometry& lines, const Box& box);

// Every ring of a polygon or multi-polygon clipped to the box (each edge of
// the box cuts the ring in turn), as a multi-polygon. A ring left with
// fewer than three points goes; a polygon goes with its exterior ring. A
// ring around the whole box becomes the box.
RowGeometry ClipPolygons(const RowGeometry& polygons, const Box& box);

// Drops the points of each path that lie within `tolerance` of the line its
// kept neighbours make (Douglas-Peucker); a path keeps its ends, and a ring
// that would keep fewer than four points keeps them all.
void Simplify(RowGeometry& shape, double tolerance);

}  // namespace keelson::tiles
