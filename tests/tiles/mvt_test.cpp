// MVT geometry commands and layer messages, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiles/mvt.h"

namespace keelson::tiles {
namespace {

// Unlike the other helpers, polygon boundaries come from the caller as polygonEnds rather than
// from EndPolygon: {1, 2} puts ring 0 in one polygon and ring 1 in the next.
RowGeometry Shape(ShapeKind kind, const std::vector<std::vector<std::pair<double, double>>>& paths,
                  std::vector<uint32_t> polygonEnds = {}) {
    RowGeometry shape;
    shape.kind = kind;
    for (const auto& path : paths) {
        for (const auto& [x, y] : path) shape.AddPoint(x, y);
        if (kind != ShapeKind::kPoint && kind != ShapeKind::kMultiPoint) shape.EndPath();
    }
    shape.polygonEnds = std::move(polygonEnds);
    return shape;
}

std::vector<uint32_t> Commands(const RowGeometry& shape) {
    MvtGeometry geometry;
    // A failed walk is reported, but its commands are still returned.
    EXPECT_TRUE(WalkShape(shape, geometry));
    return geometry.Commands();
}

// Command integer: the id sits in the low three bits and the count above them; MoveTo is 1, LineTo
// 2 and ClosePath 7, so Cmd(2, 3) = 2 | 24 = 26.
uint32_t Cmd(uint32_t id, uint32_t count) { return id | (count << 3); }
// Zigzag: v >> 31 is all ones for negatives, so 0, -1, 1, -2 map to 0, 1, 2, 3, and Zz(-5) = 9.
uint32_t Zz(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

TEST(MvtGeometry, CommandsOfEachShape) {
    struct Case {
        const char* what;
        RowGeometry shape;
        std::vector<uint32_t> commands;
    };
    // Coordinates are rounded and written as deltas from a cursor that carries across parts and
    // rings: the multi-point's third point rounds to (5,7), a repeat of the first, so only two
    // points remain, the second written as (3 - 5, 2 - 7) = (-2, -5).
    const std::vector<Case> cases = {
        {"point, rounded", Shape(ShapeKind::kPoint, {{{25.4, 17.6}}}), {Cmd(1, 1), Zz(25), Zz(18)}},
        {"multi-point, repeat dropped", Shape(ShapeKind::kMultiPoint, {{{5, 7}, {3, 2}, {5.2, 6.9}}}),
         {Cmd(1, 2), Zz(5), Zz(7), Zz(-2), Zz(-5)}},
        {"line, repeated point dropped", Shape(ShapeKind::kLineString, {{{2, 2}, {2, 10}, {2.2, 10.1}, {10, 10}}}),
         {Cmd(1, 1), Zz(2), Zz(2), Cmd(2, 2), Zz(0), Zz(8), Zz(8), Zz(0)}},
        {"multi-line, cursor carried over", Shape(ShapeKind::kMultiLineString, {{{0, 0}, {4, 0}}, {{4, 4}, {0, 4}}}),
         {Cmd(1, 1), Zz(0), Zz(0), Cmd(2, 1), Zz(4), Zz(0), Cmd(1, 1), Zz(0), Zz(4), Cmd(2, 1), Zz(-4), Zz(0)}},
        {"line of one distinct point: nothing", Shape(ShapeKind::kLineString, {{{1, 1}, {1.2, 0.9}}}), {}},
        // Clockwise with y down already: kept as it is, the closing point left to ClosePath.
        {"exterior ring", Shape(ShapeKind::kPolygon, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}),
         {Cmd(1, 1), Zz(0), Zz(0), Cmd(2, 3), Zz(10), Zz(0), Zz(0), Zz(10), Zz(-10), Zz(0), Cmd(7, 1)}},
        // Counter-clockwise exterior and clockwise hole: both turned, first point kept.
        {"polygon with a hole, both turned",
         Shape(ShapeKind::kPolygon, {{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, {{2, 2}, {4, 2}, {4, 4}, {2, 2}}}),
         {Cmd(1, 1), Zz(0), Zz(0), Cmd(2, 3), Zz(10), Zz(0), Zz(0), Zz(10), Zz(-10), Zz(0), Cmd(7, 1),
          // The cursor is where the exterior ring's last LineTo left it.
          Cmd(1, 1), Zz(2), Zz(-8), Cmd(2, 2), Zz(2), Zz(2), Zz(0), Zz(-2), Cmd(7, 1)}},
        {"ring without area: nothing", Shape(ShapeKind::kPolygon, {{{0, 0}, {5, 5}, {10, 10}, {0, 0}}}), {}},
        {"exterior too small to round: its hole goes too",
         Shape(ShapeKind::kPolygon, {{{0, 0}, {0.2, 0}, {0.2, 0.2}, {0, 0}}, {{0, 0}, {0.1, 0}, {0.1, 0.1}, {0, 0}}}),
         {}},
        {"second polygon of a multi-polygon kept after a dropped one",
         Shape(ShapeKind::kMultiPolygon, {{{0, 0}, {0.1, 0}, {0, 0.1}, {0, 0}}, {{0, 0}, {3, 0}, {3, 3}, {0, 0}}},
               {1, 2}),
         {Cmd(1, 1), Zz(0), Zz(0), Cmd(2, 2), Zz(3), Zz(0), Zz(0), Zz(3), Cmd(7, 1)}},
    };
    for (const Case& c : cases) EXPECT_EQ(Commands(c.shape), c.commands) << c.what;
}

TEST(MvtGeometry, TypeFollowsTheShape) {
    MvtGeometry geometry;
    // One MvtGeometry is reused; each walk sets the type from the shape's kind even when there is
    // no geometry to write.
    for (const auto& [kind, type] : std::vector<std::pair<ShapeKind, MvtType>>{
             {ShapeKind::kMultiPoint, MvtType::kPoint},
             {ShapeKind::kMultiLineString, MvtType::kLineString},
             {ShapeKind::kMultiPolygon, MvtType::kPolygon}}) {
        RowGeometry empty;
        empty.kind = kind;
        ASSERT_TRUE(WalkShape(empty, geometry));
        EXPECT_EQ(geometry.Type(), type);
        EXPECT_TRUE(geometry.Commands().empty());
    }
}

std::string Hex(const std::string& bytes) {
    // Two lowercase digits per byte, high half first, so the expected message can be written out
    // as hex.
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST(MvtLayer, MessageWithSharedKeysAndValues) {
    MvtGeometry point;
    ASSERT_TRUE(WalkShape(Shape(ShapeKind::kPoint, {{{1, 2}}}), point));
    MvtLayer layer("L");
    for (int i = 0; i < 2; ++i) {
        layer.BeginFeature(point);
        MvtValue value;
        // The kind is left as constructed; the expected bytes write it as a signed integer value,
        // tag 0x30 with zigzag 1.
        value.integer = -1;
        layer.Property("a", value);
        // The same value object, now text, keeps key "b" shared across features, but its text
        // differs, so the second feature gets a new value index.
        value.kind = MvtValue::Kind::kText;
        value.text = i == 0 ? "x" : "y";
        layer.Property("b", value);
        layer.EndFeature();
    }
    std::string tile;
    layer.AppendTo(tile);
    // Feature: tags (key, value) packed, type point, MoveTo(1) 1 2; the second's text is value 2.
    const std::string first = "120d" "1204" "00000101" "1801" "2203" "090204";
    const std::string second = "120d" "1204" "00000102" "1801" "2203" "090204";
    const std::string body = "7802" "0a014c" + first + second +
                             "1a0161" "1a0162"                          // keys a, b
                             "22023001" "22030a0178" "22030a0179"       // values sint -1, "x", "y"
                             "288020";                                  // extent 4096
    // 0x1a is the tile's layer field and 0x3a = 58 is the body's length: 2 for the version, 3 for
    // the name, 15 for each feature, 6 for the keys, 14 for the values and 3 for the extent.
    EXPECT_EQ(Hex(tile), "1a3a" + body);
    EXPECT_EQ(layer.Features(), 2u);
}

}  // namespace
}  // namespace keelson::tiles
