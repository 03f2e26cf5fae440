// Protocol buffer encoding of vector tiles, written by hand: varints,
// zigzag integers and length-delimited fields are all the format needs.
#include "tiles/mvt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tiles/tile_grid.h"

namespace keelson::tiles {
namespace {

// Command ids of the geometry encoding; a command integer holds the id in its low three bits and
// the repeat count above them, so MoveTo once is 9 and ClosePath once is 15.
constexpr uint32_t kMoveTo = 1, kLineTo = 2, kClosePath = 7;
constexpr int kVarint = 0, kFixed64 = 1, kLengthDelimited = 2;

// Base-128 varint, low seven bits first, with the high bit set on every byte that has another
// after it: 300 gives 0xAC then 0x02.
void Varint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// A field key is the field number shifted past the three wire-type bits: field 3,
// length-delimited, gives 26.
void Key(std::string& out, uint32_t field, int wireType) { Varint(out, (uint64_t{field} << 3) | static_cast<uint32_t>(wireType)); }

void Bytes(std::string& out, uint32_t field, std::string_view bytes) {
    Key(out, field, kLengthDelimited);
    Varint(out, bytes.size());
    out.append(bytes.data(), bytes.size());
}

void VarintField(std::string& out, uint32_t field, uint64_t value) {
    Key(out, field, kVarint);
    Varint(out, value);
}

// The varints go into a scratch string first because their byte length must be written before
// them; an empty list writes no field at all, so a feature without tags has no tags field.
void Packed(std::string& out, uint32_t field, const std::vector<uint32_t>& values) {
    if (values.empty()) return;
    std::string packed;
    packed.reserve(values.size() * 2);
    for (const uint32_t value : values) Varint(packed, value);
    Bytes(out, field, packed);
}

// Zigzag maps signed to unsigned so that small magnitudes stay short: 0, -1, 1, -2 become 0, 1, 2,
// 3; the arithmetic right shift is all ones for a negative value.
uint32_t ZigZag(int32_t value) { return (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31); }
uint64_t ZigZag64(int64_t value) { return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63); }

// Whole tile units; the clipping keeps every coordinate near the tile, and
// this bound keeps a stray one from overflowing.
int32_t Round(double value) {
    // The bound is 2^28. A NaN fails the first test and lands on the lower bound, and the clamp
    // keeps MoveCursor's differences well inside int32.
    constexpr double kLimit = 1 << 28;
    if (!(value > -kLimit)) return static_cast<int32_t>(-kLimit);
    if (!(value < kLimit)) return static_cast<int32_t>(kLimit);
    return static_cast<int32_t>(std::lround(value));
}

}  // namespace

// Resets all per-shape state, the cursor included, because every delta is relative to the point
// written before it in the same feature, starting from the origin.
void MvtGeometry::BeginShape(const RowGeometry& shape, uint32_t) {
    commands_.clear();
    points_.clear();
    cursor_ = {0, 0};
    exteriorKept_ = false;
    dimensions_ = shape.Dimensions();
    switch (shape.kind) {
        case ShapeKind::kPoint:
        case ShapeKind::kMultiPoint:
            type_ = MvtType::kPoint;
            break;
        case ShapeKind::kLineString:
        case ShapeKind::kMultiLineString:
            type_ = MvtType::kLineString;
            break;
        case ShapeKind::kPolygon:
        case ShapeKind::kMultiPolygon:
            type_ = MvtType::kPolygon;
            break;
    }
}

// Writes the zigzagged delta from the last point written: going from (10,10) to (7,12) gives -3
// and 2, encoded as 5 and 4.
void MvtGeometry::MoveCursor(const IntPoint& to) {
    commands_.push_back(ZigZag(to.x - cursor_.x));
    commands_.push_back(ZigZag(to.y - cursor_.y));
    cursor_ = to;
}

// Points are only collected here, which is why duplicates can be dropped first; EndShape writes
// them all under a single MoveTo.
void MvtGeometry::Point(const double* xyz) {
    const IntPoint point{Round(xyz[0]), Round(xyz[1])};
    // A multi-point's repeats say nothing more.
    for (const IntPoint& seen : points_) {
        if (seen == point) return;
    }
    points_.push_back(point);
}

// Rounds the path into points_ and drops any point equal to the one before it, so a path whose
// points collapse together can fall below its minimum and be skipped.
void MvtGeometry::Path(const double* coords, uint32_t count, PathRole role) {
    points_.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const IntPoint point{Round(coords[i * dimensions_]), Round(coords[i * dimensions_ + 1])};
        if (points_.empty() || !(points_.back() == point)) points_.push_back(point);
    }
    if (role == PathRole::kLine) {
        if (points_.size() < 2) return;
        Command(kMoveTo, 1);
        MoveCursor(points_[0]);
        Command(kLineTo, static_cast<uint32_t>(points_.size() - 1));
        for (size_t i = 1; i < points_.size(); ++i) MoveCursor(points_[i]);
        return;
    }
    // An interior ring follows its exterior; when that exterior was dropped, the flag is false and
    // the hole is skipped too.
    if (role == PathRole::kInterior && !exteriorKept_) return;
    // Cleared before the exterior's own checks, so an exterior that fails them leaves its holes
    // unwritten.
    if (role == PathRole::kExterior) exteriorKept_ = false;
    // The closing point is ClosePath's.
    while (points_.size() > 1 && points_.back() == points_.front()) points_.pop_back();
    if (points_.size() < 3) return;
    // Twice the signed area by the shoelace sum around the ring, in 64 bits because products of
    // coordinates near 2^28 overflow int32: the square (0,0),(10,0),(10,10),(0,10) gives 200.
    int64_t twiceArea = 0;
    for (size_t i = 0; i < points_.size(); ++i) {
        const IntPoint& a = points_[i];
        const IntPoint& b = points_[(i + 1) % points_.size()];
        twiceArea += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
    }
    // A ring whose points are all collinear has no area and is dropped.
    if (twiceArea == 0) return;
    // Exterior rings must come out positive and interior rings negative; reversing every point but
    // the first flips the sign, so the square above becomes (0,0),(0,10),(10,10),(10,0) with -200.
    const bool wantPositive = role == PathRole::kExterior;
    if ((twiceArea > 0) != wantPositive) {
        // Reversed, keeping the first point first.
        std::reverse(points_.begin() + 1, points_.end());
    }
    if (role == PathRole::kExterior) exteriorKept_ = true;
    // One MoveTo to the first point, one LineTo carrying the remaining count, then ClosePath,
    // which returns to the first point without a coordinate of its own.
    Command(kMoveTo, 1);
    MoveCursor(points_[0]);
    Command(kLineTo, static_cast<uint32_t>(points_.size() - 1));
    for (size_t i = 1; i < points_.size(); ++i) MoveCursor(points_[i]);
    Command(kClosePath, 1);
}

// Only point shapes have anything left to write here; lines and rings were written as each path
// arrived.
void MvtGeometry::EndShape() {
    if (type_ != MvtType::kPoint || points_.empty()) return;
    Command(kMoveTo, static_cast<uint32_t>(points_.size()));
    // Copied: MoveCursor appends to commands_, not to points_.
    for (const IntPoint& point : points_) MoveCursor(point);
    points_.clear();
}

// Copies the command vector, so the same MvtGeometry can take the next shape before EndFeature is
// called.
void MvtLayer::BeginFeature(const MvtGeometry& geometry) {
    type_ = geometry.Type();
    geometry_ = geometry.Commands();
    tags_.clear();
}

// Keys and values are interned: each distinct one gets the next index in first-seen order, and a
// feature's tags are pairs of these indexes. keyOrder_ views the map's own key string, whose
// address does not change when the map rehashes.
void MvtLayer::Property(std::string_view key, const MvtValue& value) {
    auto [keyAt, newKey] = keys_.try_emplace(std::string(key), static_cast<uint32_t>(keys_.size()));
    if (newKey) keyOrder_.push_back(keyAt->first);
    // The Value message: string 1, double 3, int 4, sint 6.
    std::string encoded;
    switch (value.kind) {
        case MvtValue::Kind::kText:
            Bytes(encoded, 1, value.text);
            break;
        case MvtValue::Kind::kDouble: {
            Key(encoded, 3, kFixed64);
            uint64_t bits = 0;
            // The double's bits are written least significant byte first, as fixed64 requires,
            // whatever the host's byte order.
            std::memcpy(&bits, &value.number, sizeof bits);
            for (int i = 0; i < 8; ++i) encoded += static_cast<char>((bits >> (8 * i)) & 0xFF);
            break;
        }
        case MvtValue::Kind::kInt:
            // Non-negative integers use the plain int field; negative ones use sint with zigzag,
            // because a negative value in the int field takes ten bytes.
            if (value.integer >= 0) {
                VarintField(encoded, 4, static_cast<uint64_t>(value.integer));
            } else {
                VarintField(encoded, 6, ZigZag64(value.integer));
            }
            break;
    }
    // Values are deduplicated by their encoded message, so the integer 5 and the double 5 stay two
    // separate entries.
    auto [valueAt, newValue] = values_.try_emplace(std::move(encoded), static_cast<uint32_t>(values_.size()));
    if (newValue) valueOrder_.push_back(&valueAt->first);
    tags_.push_back(keyAt->second);
    tags_.push_back(valueAt->second);
}

// Feature fields are tags 2, type 3 and geometry 4; the whole feature then becomes field 2 of the
// layer body.
void MvtLayer::EndFeature() {
    std::string feature;
    Packed(feature, 2, tags_);
    VarintField(feature, 3, static_cast<uint32_t>(type_));
    Packed(feature, 4, geometry_);
    Bytes(body_, 2, feature);
    ++features_;
}

// Layer fields are version 15 set to 2, name 1, the features, then keys 3 and values 4 in index
// order so that the tag indexes match, and extent 5.
void MvtLayer::AppendTo(std::string& tile) const {
    std::string layer;
    VarintField(layer, 15, 2);
    Bytes(layer, 1, name_);
    layer += body_;
    for (const std::string_view key : keyOrder_) Bytes(layer, 3, key);
    for (const std::string* value : valueOrder_) Bytes(layer, 4, *value);
    VarintField(layer, 5, kExtent);
    Bytes(tile, 3, layer);
}

}  // namespace keelson::tiles
