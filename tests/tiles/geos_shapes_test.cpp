// Shapes through GEOS and back: every kind keeps its parts, rings and
// points in order, so the tile maker's cuts hand on what GEOS made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiles/geos_shapes.h"

namespace keelson::tiles {
namespace {

// Each part is a list of paths and each path a flat x,y list, where an odd trailing value is
// skipped; point kinds end no paths, and polygon kinds end a polygon after each part, which is the
// layout the round trip expects back.
RowGeometry Shape(ShapeKind kind, const std::vector<std::vector<std::vector<double>>>& parts) {
    RowGeometry shape;
    shape.kind = kind;
    for (const auto& part : parts) {
        for (const auto& path : part) {
            for (size_t i = 0; i + 1 < path.size(); i += 2) shape.AddPoint(path[i], path[i + 1]);
            if (kind != ShapeKind::kPoint && kind != ShapeKind::kMultiPoint) shape.EndPath();
        }
        if (kind == ShapeKind::kPolygon || kind == ShapeKind::kMultiPolygon) shape.EndPolygon();
    }
    return shape;
}

TEST(GeosShapes, EveryKindGoesThroughAndBackUnchanged) {
    struct Case {
        const char* what;
        int dimension;
        RowGeometry shape;
        ShapeKind back;  // the multi kind the parts come back as
    };
    const std::vector<Case> cases = {
        {"points", 0, Shape(ShapeKind::kMultiPoint, {{{1, 2, 3, 4}}}), ShapeKind::kMultiPoint},
        {"two lines", 1, Shape(ShapeKind::kMultiLineString, {{{0, 0, 5, 5, 9, 1}, {2, 2, 3, 3}}}),
         ShapeKind::kMultiLineString},
        {"a polygon with a hole and another polygon", 2,
         Shape(ShapeKind::kMultiPolygon,
               {{{0, 0, 10, 0, 10, 10, 0, 10, 0, 0}, {2, 2, 2, 4, 4, 4, 4, 2, 2, 2}},
                {{20, 20, 30, 20, 30, 30, 20, 20}}}),
         ShapeKind::kMultiPolygon},
    };
    const Geos geos;
    for (const Case& c : cases) {
        const Geometry geometry = geos.FromShape(c.shape);
        ASSERT_TRUE(geometry) << c.what;
        RowGeometry back;
        back.kind = c.back;
        // AppendParts adds only the parts of the given dimension (0 points, 1 lines, 2 polygons)
        // to a shape whose kind was set beforehand.
        geos.AppendParts(*geometry, c.dimension, back);
        // Exact equality means the round trip neither reorders points nor turns rings: the hole
        // runs the opposite way to its exterior and must come back that way.
        EXPECT_EQ(back.coords, c.shape.coords) << c.what;
        EXPECT_EQ(back.pathEnds, c.shape.pathEnds) << c.what;
        EXPECT_EQ(back.polygonEnds, c.shape.polygonEnds) << c.what;
        for (const int other : {0, 1, 2}) {  // parts of another dimension are left out
            if (other == c.dimension) continue;
            RowGeometry none;
            geos.AppendParts(*geometry, other, none);
            EXPECT_TRUE(none.coords.empty()) << c.what << " as dimension " << other;
        }
    }
}

TEST(GeosShapes, CutsTestsAndRefusals) {
    const Geos geos;
    // The two 10 by 10 squares overlap in x 5..10, so the intersection and the left remainder are
    // 50 each and the union is 100 + 100 - 50 = 150, bounded by 0,0 to 15,10.
    const Geometry square = geos.Rectangle({0, 0, 10, 10});
    const Geometry right = geos.Rectangle({5, 0, 15, 10});
    ASSERT_TRUE(square && right);
    EXPECT_DOUBLE_EQ(geos.Area(*square), 100);
    const Geometry both = geos.Intersection(*square, *right);
    const Geometry left = geos.Difference(*square, *right);
    const Geometry all = geos.Union(*square, *right);
    ASSERT_TRUE(both && left && all);
    EXPECT_DOUBLE_EQ(geos.Area(*both), 50);
    EXPECT_DOUBLE_EQ(geos.Area(*left), 50);
    EXPECT_DOUBLE_EQ(geos.Area(*all), 150);
    const Box bounds = geos.Bounds(*all);
    EXPECT_EQ((std::vector<double>{bounds.minX, bounds.minY, bounds.maxX, bounds.maxY}),
              (std::vector<double>{0, 0, 15, 10}));

    // Intersects and Contains take the prepared square as their first argument.
    const Prepared prepared = geos.Prepare(*square);
    const Geometry inside = geos.Point(5, 5), outside = geos.Point(11, 5);
    EXPECT_TRUE(geos.Intersects(prepared, *inside));
    EXPECT_FALSE(geos.Intersects(prepared, *outside));
    EXPECT_TRUE(geos.Contains(prepared, *geos.Rectangle({1, 1, 2, 2})));
    // right reaches past x 10, so the square holds only part of it.
    EXPECT_FALSE(geos.Contains(prepared, *right));

    // A bow tie is not valid; repaired, it keeps its area.
    const Geometry bowTie = geos.FromShape(Shape(ShapeKind::kPolygon, {{{0, 0, 4, 4, 4, 0, 0, 4, 0, 0}}}));
    ASSERT_TRUE(bowTie);
    EXPECT_FALSE(geos.IsValid(*bowTie));
    const Geometry repaired = geos.MakeValid(*bowTie);
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(geos.IsValid(*repaired));
    EXPECT_DOUBLE_EQ(geos.Area(*repaired), 8);
    // A ring that does not close is refused, not a crash.
    EXPECT_FALSE(geos.FromShape(Shape(ShapeKind::kPolygon, {{{0, 0, 4, 0, 4, 4, 0, 4}}})));
}

}  // namespace
}  // namespace keelson::tiles
