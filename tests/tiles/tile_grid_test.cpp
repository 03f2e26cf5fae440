// The tile grid, display scales and chart ranges.
#include <gtest/gtest.h>

#include <cmath>

#include "tiles/tile_grid.h"

namespace keelson::tiles {
namespace {

TEST(TileGrid, DisplayScaleOfAZoom) {
    // 40075016.686 m / (512 px · 2^z) per pixel of 0.28 mm, at the equator and at 60 degrees.
    EXPECT_NEAR(DisplayScale(0, 0), 279541132.0, 1.0);
    EXPECT_NEAR(DisplayScale(14, 0), 279541132.0 / 16384, 0.01);
    EXPECT_NEAR(DisplayScale(14, 60), 279541132.0 / 16384 / 2, 0.01);
}

TEST(TileGrid, ChartScaleAndRange) {
    struct Case {
        std::optional<int64_t> cscl, intu, scale;
    };
    for (const Case& c : std::vector<Case>{{80000, 4, 80000},
                                           {std::nullopt, 1, 3000000},
                                           {0, 2, 700000},
                                           {-5, 3, 180000},
                                           {std::nullopt, 4, 45000},
                                           {std::nullopt, 5, 12000},
                                           {std::nullopt, 6, 4000},
                                           {std::nullopt, 7, std::nullopt},
                                           {std::nullopt, std::nullopt, std::nullopt}}) {
        EXPECT_EQ(ChartScale(c.cscl, c.intu), c.scale);
    }
    // Inside the range (its ends included) the distance is 0; past either
    // end it is the ratio's logarithm, and past the large end overscale.
    struct Distance {
        double display, distance;
        bool overscale;
    };
    for (const Distance& d : std::vector<Distance>{{375, 0, false},
                                                   {48000, 0, false},
                                                   {12000, 0, false},
                                                   {187.5, std::log(2.0), true},
                                                   {96000, std::log(2.0), false},
                                                   {374.9, std::log(375 / 374.9), true}}) {
        const RangeDistance range = DistanceFromRange(12000, d.display);
        EXPECT_NEAR(range.distance, d.distance, 1e-12) << d.display;
        EXPECT_EQ(range.overscale, d.overscale) << d.display;
    }
}

TEST(TileGrid, FloorZoomIsWhereTheLongerSideSpansSixteenPixels) {
    // 0.1 degree of longitude is 0.142 px at zoom 0 and 18.2 px at zoom 7;
    // at 60 N a degree of latitude spans twice the pixels of one of longitude.
    struct Case {
        LonLatBox box;
        int floor;
    };
    for (const Case& c : std::vector<Case>{{{0, 0, 0.1, 0.001}, 7},
                                           {{0, 0, 0.001, 0.1}, 7},
                                           {{0, 59.95, 0.001, 60.05}, 6},
                                           {{-180, -80, 180, 80}, 0},
                                           {{10, 10, 10, 10}, kMaxZoom}}) {
        EXPECT_EQ(FloorZoom(c.box), c.floor) << c.box.west << " " << c.box.south;
    }
}

TEST(TileGrid, ChartZoomsByLatitude) {
    // 1:12,000 at 39 N: drawn from zoom 13 (26,500) to 19 (414); 12 is 53,000 and 20 is 207.
    const auto harbour = ChartZooms(12000, 38.9, 39.0);
    ASSERT_TRUE(harbour);
    EXPECT_EQ(harbour->min, 13);
    EXPECT_EQ(harbour->max, 19);
    // Across the equator the widest cosine is 1.
    const auto across = ChartZooms(12000, -1, 1);
    ASSERT_TRUE(across);
    EXPECT_EQ(across->max, 19);
    // 1:10,000,000,000: even zoom 0 (1:280,000,000) shows it enlarged more than 32 times.
    EXPECT_FALSE(ChartZooms(10'000'000'000, 0, 1));
}

TEST(TileGrid, BoundsProjectionAndSpansAgree) {
    const TileAddress tile{14, 4712, 6263};
    const TileProjection projection(tile);
    const LonLatBox bounds = TileBounds(tile);
    EXPECT_NEAR(projection.X(bounds.west), 0, 1e-6);
    EXPECT_NEAR(projection.X(bounds.east), kExtent, 1e-6);
    EXPECT_NEAR(projection.Y(bounds.north), 0, 1e-6);
    EXPECT_NEAR(projection.Y(bounds.south), kExtent, 1e-6);
    const LonLatBox buffered = TileBounds(tile, kBuffer);
    EXPECT_NEAR(projection.X(buffered.west), -kBuffer, 1e-6);
    EXPECT_NEAR(projection.Y(buffered.south), kExtent + kBuffer, 1e-6);
    const double centre = CentreLatitude(tile);
    EXPECT_NEAR(projection.Y(centre), kExtent / 2.0, 1e-6);
    // The tile's own box, shrunk a little, spans the tile alone.
    const LonLatBox inner{bounds.west + 1e-9, bounds.south + 1e-9, bounds.east - 1e-9, bounds.north - 1e-9};
    const TileSpan span = TilesMeeting(14, inner);
    EXPECT_EQ(span.minX, 4712);
    EXPECT_EQ(span.maxX, 4712);
    EXPECT_EQ(span.minY, 6263);
    EXPECT_EQ(span.maxY, 6263);
    // The world at zoom 2, clamped to the grid.
    const TileSpan world = TilesMeeting(2, {-180, -90, 180, 90});
    EXPECT_EQ(world.minX, 0);
    EXPECT_EQ(world.maxX, 3);
    EXPECT_EQ(world.minY, 0);
    EXPECT_EQ(world.maxY, 3);
}

TEST(TileGrid, ValidTiles) {
    EXPECT_TRUE(ValidTile(0, 0, 0));
    EXPECT_TRUE(ValidTile(kMaxZoom, (int64_t{1} << kMaxZoom) - 1, 0));
    for (const auto& [z, x, y] : std::vector<std::tuple<int, int64_t, int64_t>>{
             {-1, 0, 0}, {kMaxZoom + 1, 0, 0}, {0, 1, 0}, {3, 0, 8}, {3, -1, 0}}) {
        EXPECT_FALSE(ValidTile(z, x, y)) << z << "/" << x << "/" << y;
    }
}

}  // namespace
}  // namespace keelson::tiles
