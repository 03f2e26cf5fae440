// Clipping lines and rings to a box, and simplification.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tiles/clip.h"

namespace keelson::tiles {
namespace {

using Path = std::vector<std::pair<double, double>>;

// One path makes a LineString and several make a MultiLineString; each path is closed off with
// EndPath so its end is recorded.
RowGeometry Lines(const std::vector<Path>& paths) {
    RowGeometry shape;
    shape.kind = paths.size() == 1 ? ShapeKind::kLineString : ShapeKind::kMultiLineString;
    for (const Path& path : paths) {
        for (const auto& [x, y] : path) shape.AddPoint(x, y);
        shape.EndPath();
    }
    return shape;
}

// Every ring goes into a single polygon and EndPolygon is never called, so polygonEnds starts
// empty; the clip test checks that ClipPolygons sets it for the rings it keeps.
RowGeometry Polygon(const std::vector<Path>& rings) {
    RowGeometry shape = Lines(rings);
    shape.kind = ShapeKind::kPolygon;
    return shape;
}

// pathEnds holds running point counts, each the exclusive end of its path, and coords interleaves
// x and y, so point i sits at 2i and 2i+1; for pathEnds {2, 5}, path one is points 0 and 1 and
// path two is points 2 to 4.
std::vector<Path> PathsOf(const RowGeometry& shape) {
    std::vector<Path> paths;
    uint32_t begin = 0;
    for (const uint32_t end : shape.pathEnds) {
        Path path;
        for (uint32_t i = begin; i < end; ++i) path.emplace_back(shape.coords[2 * i], shape.coords[2 * i + 1]);
        paths.push_back(path);
        begin = end;
    }
    return paths;
}

// Shoelace sum over consecutive pairs with no wrap-around term, so the ring must repeat its first
// point last; the square (1,1) (4,1) (4,4) (1,4) (1,1) gives -3 + 12 + 12 - 3 = 18, positive
// because it runs counter-clockwise with y up.
double TwiceArea(const Path& ring) {
    double area = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) area += ring[i].first * ring[i + 1].second - ring[i + 1].first * ring[i].second;
    return area;
}

const Box kBox{0, 0, 10, 10};

TEST(ClipLines, PartsInsideTheBox) {
    struct Case {
        const char* what;
        Path line;
        std::vector<Path> parts;
    };
    const std::vector<Case> cases = {
        {"inside", {{1, 1}, {5, 5}}, {{{1, 1}, {5, 5}}}},
        {"outside", {{-5, -5}, {-1, 20}}, {}},
        {"crossing", {{-5, 5}, {15, 5}}, {{{0, 5}, {10, 5}}}},
        {"leaving and coming back: two parts", {{2, 2}, {2, 20}, {8, 20}, {8, 2}}, {{{2, 2}, {2, 10}}, {{8, 10}, {8, 2}}}},
        {"along an edge", {{0, -5}, {0, 15}}, {{{0, 0}, {0, 10}}}},
        {"through a corner only", {{-5, 5}, {5, 15}}, {}},
        {"in, bend outside the box, in again at the same point", {{5, 5}, {10, 5}, {12, 5}, {10, 5}, {5, 6}},
         {{{5, 5}, {10, 5}}, {{10, 5}, {5, 6}}}},
    };
    for (const Case& c : cases) {
        const RowGeometry clipped = ClipLines(Lines({c.line}), kBox);
        // In every case the result is a MultiLineString, even with one part or none.
        EXPECT_EQ(clipped.kind, ShapeKind::kMultiLineString);
        std::vector<Path> parts = PathsOf(clipped);
        // A corner touch gives a part of one repeated point at most: not a line.
        EXPECT_EQ(parts, c.parts) << c.what;
    }
}

TEST(ClipPolygons, RingsCutByEachEdge) {
    struct Case {
        const char* what;
        std::vector<Path> rings;
        size_t ringsLeft;
        double area;  // of the exterior ring left, twice, signed as given
    };
    const std::vector<Case> cases = {
        {"inside", {{{1, 1}, {4, 1}, {4, 4}, {1, 4}, {1, 1}}}, 1, 18},
        {"outside", {{{20, 20}, {30, 20}, {30, 30}, {20, 20}}}, 0, 0},
        {"around the whole box: the box", {{{-5, -5}, {15, -5}, {15, 15}, {-5, 15}, {-5, -5}}}, 1, 200},
        {"half over the edge", {{{5, 2}, {15, 2}, {15, 4}, {5, 4}, {5, 2}}}, 1, 20},
        {"hole outside the box goes, exterior stays",
         {{{-5, -5}, {15, -5}, {15, 15}, {-5, 15}, {-5, -5}}, {{12, 12}, {13, 12}, {13, 13}, {12, 12}}}, 1, 200},
        {"exterior outside: its hole inside the box goes with it",
         {{{20, 20}, {30, 20}, {30, 30}, {20, 20}}, {{2, 2}, {3, 2}, {3, 3}, {2, 2}}}, 0, 0},
    };
    for (const Case& c : cases) {
        const RowGeometry clipped = ClipPolygons(Polygon(c.rings), kBox);
        const std::vector<Path> rings = PathsOf(clipped);
        ASSERT_EQ(rings.size(), c.ringsLeft) << c.what;
        if (rings.empty()) {
            EXPECT_TRUE(clipped.polygonEnds.empty()) << c.what;
            continue;
        }
        // All rings left belong to one polygon, so the only polygon end is the ring count.
        EXPECT_EQ(clipped.polygonEnds, std::vector<uint32_t>{static_cast<uint32_t>(rings.size())}) << c.what;
        EXPECT_EQ(rings.front().front(), rings.front().back()) << c.what << ": ring not closed";
        // Only the exterior's area is checked: the half-over ring 5..15 by 2..4 is cut to 5..10,
        // which is 5 by 2, so twice its area is 20.
        EXPECT_DOUBLE_EQ(TwiceArea(rings.front()), c.area) << c.what;
        for (const Path& ring : rings) {
            for (const auto& [x, y] : ring) EXPECT_TRUE(kBox.Contains(x, y)) << c.what;
        }
    }
}

TEST(Simplify, KeepsEndsAndWhatLeavesTheTolerance) {
    // A line with a wiggle of 0.5 (dropped) and a corner of 5 (kept, with the
    // point 2.6 off the line to it).
    RowGeometry line = Lines({{{0, 0}, {2, 0.5}, {4, 0}, {6, 5}, {8, 0}}});
    Simplify(line, 1.0);
    EXPECT_EQ(PathsOf(line), (std::vector<Path>{{{0, 0}, {4, 0}, {6, 5}, {8, 0}}}));
    // A ring smaller than the tolerance keeps every point.
    RowGeometry speck = Polygon({{{0, 0}, {1, 0}, {1, 1}, {0.5, 1.5}, {0, 1}, {0, 0}}});
    Simplify(speck, 2.0);
    EXPECT_EQ(PathsOf(speck).front().size(), 6u);
    // Every dropped point stays within the tolerance of what is kept.
    RowGeometry circle;
    circle.kind = ShapeKind::kLineString;
    // 361 points at one-degree steps around a radius-100 circle; the first and last coincide, and
    // the shape stays a LineString.
    for (int i = 0; i <= 360; ++i) circle.AddPoint(100 * std::cos(i * M_PI / 180), 100 * std::sin(i * M_PI / 180));
    circle.EndPath();
    const RowGeometry original = circle;
    Simplify(circle, 2.0);
    const Path kept = PathsOf(circle).front();
    const Path all = PathsOf(original).front();
    // Of the 361 points, fewer than 40 may remain.
    EXPECT_LT(kept.size(), 40u);
    EXPECT_EQ(kept.front(), all.front());
    EXPECT_EQ(kept.back(), all.back());
    // Each original point's distance to the nearest kept segment comes from projecting it onto the
    // segment, with t clamped to 0..1 so the foot stays between the segment's ends.
    for (const auto& [x, y] : all) {
        double nearest = 1e9;
        for (size_t i = 0; i + 1 < kept.size(); ++i) {
            const double ax = kept[i].first, ay = kept[i].second, bx = kept[i + 1].first, by = kept[i + 1].second;
            const double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
                                            ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)), 0.0, 1.0);
            nearest = std::min(nearest, std::hypot(ax + t * (bx - ax) - x, ay + t * (by - ay) - y));
        }
        EXPECT_LE(nearest, 2.0);
    }
}

}  // namespace
}  // namespace keelson::tiles
