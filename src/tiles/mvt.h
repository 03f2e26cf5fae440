// Mapbox Vector Tile 2.1 encoding: the protocol buffer messages of a tile
// (layers, features, keys, values) and a feature's geometry commands, which
// are a ShapeEncoder over a shape in tile units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layers/row_geometry.h"

namespace keelson::tiles {

enum class MvtType : uint32_t { kUnknown = 0, kPoint = 1, kLineString = 2, kPolygon = 3 };

// The command stream of one feature. Coordinates are rounded to whole
// units; repeated points are dropped; a line needs two distinct points, a
// ring three and an area; exterior rings are written with positive area by
// the surveyor's formula in tile coordinates (clockwise with y down), interior
// rings opposite, each closed by ClosePath. The interior rings of a dropped
// exterior ring go with it.
class MvtGeometry final : public ShapeEncoder {
public:
    void BeginShape(const RowGeometry& shape, uint32_t members) override;
    void BeginMember(ShapeKind, uint32_t) override {}
    void Point(const double* xyz) override;
    void Path(const double* coords, uint32_t points, PathRole role) override;
    void EndShape() override;

    MvtType Type() const { return type_; }
    // Empty when nothing of the shape was left to draw.
    const std::vector<uint32_t>& Commands() const { return commands_; }

private:
    struct IntPoint {
        int32_t x, y;
        bool operator==(const IntPoint& other) const { return x == other.x && y == other.y; }
    };
    void Command(uint32_t id, uint32_t count) { commands_.push_back((id & 0x7) | (count << 3)); }
    void MoveCursor(const IntPoint& to);

    MvtType type_ = MvtType::kUnknown;
    size_t dimensions_ = 2;
    std::vector<uint32_t> commands_;
    std::vector<IntPoint> points_;  // a multi-point's points, or the path being written
    IntPoint cursor_{0, 0};
    bool exteriorKept_ = false;
};

// A property value: integer, double or text.
struct MvtValue {
    enum class Kind { kInt, kDouble, kText } kind = Kind::kInt;
    int64_t integer = 0;
    double number = 0;
    std::string_view text;
};

// One layer: its features added one at a time, keys and values shared.
class MvtLayer {
public:
    explicit MvtLayer(std::string name) : name_(std::move(name)) {}

    // A feature with the geometry's commands; its properties follow.
    void BeginFeature(const MvtGeometry& geometry);
    void Property(std::string_view key, const MvtValue& value);
    void EndFeature();

    bool Empty() const { return features_ == 0; }
    size_t Features() const { return features_; }
    const std::string& Name() const { return name_; }
    // The layer message as field 3 of a tile.
    void AppendTo(std::string& tile) const;

private:
    std::string name_;
    std::string body_;  // the feature messages written so far
    size_t features_ = 0;
    std::unordered_map<std::string, uint32_t> keys_;
    std::vector<std::string_view> keyOrder_;
    std::unordered_map<std::string, uint32_t> values_;  // by their encoded message
    std::vector<const std::string*> valueOrder_;
    // The feature being written.
    MvtType type_ = MvtType::kUnknown;
    std::vector<uint32_t> geometry_;
    std::vector<uint32_t> tags_;
};

}  // namespace keelson::tiles
