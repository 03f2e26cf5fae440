// The one walk over a row's shape.
#include "layers/row_geometry.h"

namespace keelson {
namespace {

// Path ends may repeat, which allows an empty path, but they may not fall. The last end must equal
// the point count. For example, 5 points with ends {2, 5} fit, while {3, 2} or {2, 4} do not. With
// no paths, only zero points fit.
bool PathsFit(const RowGeometry& shape) {
    uint32_t previous = 0;
    for (const uint32_t end : shape.pathEnds) {
        if (end < previous) return false;
        previous = end;
    }
    return previous == shape.PointCount();
}

// Ends must rise strictly, so that each polygon has at least its exterior ring, and the last must
// equal the number of paths. For example, with 3 paths, {1, 3} gives polygon 0 path 0 and polygon
// 1 paths 1 and 2.
bool PolygonsFit(const RowGeometry& shape) {
    uint32_t previous = 0;
    for (const uint32_t end : shape.polygonEnds) {
        // Every polygon has its exterior ring.
        if (end <= previous) return false;
        previous = end;
    }
    return previous == shape.pathEnds.size();
}

}  // namespace

bool WellFormed(const RowGeometry& shape) {
    // The coordinate count must be a whole number of points: a multiple of 2, or of 3 with hasZ.
    if (shape.coords.size() % shape.Dimensions() != 0) return false;
    switch (shape.kind) {
        case ShapeKind::kPoint:
            return shape.PointCount() == 1;
        case ShapeKind::kMultiPoint:
            // A multi-point walks its coordinates alone, so pathEnds is not checked.
            return true;
        case ShapeKind::kLineString:
            return shape.pathEnds.size() == 1 && PathsFit(shape);
        case ShapeKind::kMultiLineString:
            return PathsFit(shape);
        case ShapeKind::kPolygon:
            return !shape.pathEnds.empty() && PathsFit(shape);
        case ShapeKind::kMultiPolygon:
            return PathsFit(shape) && PolygonsFit(shape);
    }
    // This is reached only for a kind value outside the enum.
    return false;
}

bool WalkShape(const RowGeometry& shape, ShapeEncoder& encoder) {
    // A malformed shape returns false before BeginShape, so the encoder never sees part of a
    // shape.
    if (!WellFormed(shape)) return false;
    const size_t dimensions = shape.Dimensions();
    const double* coords = shape.coords.data();
    auto path = [&](size_t index, PathRole role) {
        // A path starts where the previous one ended. For example, with pathEnds {2, 5}, path 1
        // begins at point 2 and holds 3 points.
        const uint32_t begin = index == 0 ? 0 : shape.pathEnds[index - 1];
        encoder.Path(coords + begin * dimensions, shape.pathEnds[index] - begin, role);
    };
    const auto paths = static_cast<uint32_t>(shape.pathEnds.size());
    switch (shape.kind) {
        case ShapeKind::kPoint:
            encoder.BeginShape(shape, 1);
            encoder.Point(coords);
            break;
        case ShapeKind::kMultiPoint: {
            const auto points = static_cast<uint32_t>(shape.PointCount());
            encoder.BeginShape(shape, points);
            for (uint32_t i = 0; i < points; ++i) {
                encoder.BeginMember(ShapeKind::kPoint, 0);
                encoder.Point(coords + i * dimensions);
            }
            break;
        }
        case ShapeKind::kLineString:
            encoder.BeginShape(shape, 1);
            path(0, PathRole::kLine);
            break;
        case ShapeKind::kMultiLineString:
            encoder.BeginShape(shape, paths);
            for (uint32_t i = 0; i < paths; ++i) {
                encoder.BeginMember(ShapeKind::kLineString, 1);
                path(i, PathRole::kLine);
            }
            break;
        case ShapeKind::kPolygon:
            encoder.BeginShape(shape, paths);
            for (uint32_t i = 0; i < paths; ++i) path(i, i == 0 ? PathRole::kExterior : PathRole::kInterior);
            break;
        case ShapeKind::kMultiPolygon: {
            encoder.BeginShape(shape, static_cast<uint32_t>(shape.polygonEnds.size()));
            uint32_t first = 0;
            for (const uint32_t end : shape.polygonEnds) {
                // The member's ring count is its share of the paths. With polygonEnds {1, 3}, the
                // second member gets 2 rings: path 1 as its exterior and path 2 as its interior.
                encoder.BeginMember(ShapeKind::kPolygon, end - first);
                for (uint32_t i = first; i < end; ++i) path(i, i == first ? PathRole::kExterior : PathRole::kInterior);
                first = end;
            }
            break;
        }
    }
    // EndShape is called once for every shape walked, after all its members and paths.
    encoder.EndShape();
    return true;
}

}  // namespace keelson
