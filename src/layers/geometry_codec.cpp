// Stored geometry read back into coordinate lists.
#include "layers/geometry_codec.h"

#include <cfloat>
#include <cstring>

#include "bytes/byte_cursor.h"

namespace keelson {
namespace {

// Fixed marker bytes of a SpatiaLite BLOB-Geometry, checked when decoding and written when
// encoding.
constexpr unsigned char kBlobStart = 0x00;
constexpr unsigned char kMbrEnd = 0x7C;
constexpr unsigned char kEntity = 0x69;
constexpr unsigned char kBlobEnd = 0xFE;

// Every point must fit in what is left: a count beyond the bytes is refused
// before anything is reserved for it.
bool CountFits(const ByteCursor& cursor, uint32_t count, size_t bytesEach) {
    // Dividing instead of multiplying keeps the test from overflowing: with 16-byte points and 100
    // bytes left, at most 6 points fit.
    return bytesEach == 0 || count <= cursor.remaining() / bytesEach;
}

// How a stored shape lays out its points: the byte order, and whether each point carries Z and M.
// XYZM gives 32 bytes a point.
struct Layout {
    bool little = true;
    bool z = false;
    bool m = false;
    size_t PointBytes() const { return 8 * (2 + (z ? 1 : 0) + (m ? 1 : 0)); }
};

// Every stored ordinate is read, so the cursor moves past the whole point. Only x, y and, when out
// has Z, z are kept; M is dropped.
bool ReadPoint(ByteCursor& cursor, const Layout& layout, RowGeometry& out) {
    double values[4] = {0, 0, 0, 0};
    const size_t count = 2 + (layout.z ? 1 : 0) + (layout.m ? 1 : 0);
    if (!cursor.ReadDoubles(layout.little, values, count)) return false;
    if (out.hasZ) {
        out.AddPoint(values[0], values[1], values[2]);
    } else {
        out.AddPoint(values[0], values[1]);
    }
    return true;
}

// Reads a point count, checked against the bytes left, then the points; the path is closed with
// EndPath either way.
bool ReadPath(ByteCursor& cursor, const Layout& layout, RowGeometry& out) {
    uint32_t count = 0;
    if (!cursor.ReadUint32(layout.little, count) || !CountFits(cursor, count, layout.PointBytes())) return false;
    const size_t dims = out.Dimensions();
    // When each stored point has exactly the ordinates that out keeps, they are read straight into
    // coords; otherwise they are read point by point so M can be dropped.
    if (!layout.m && (layout.z ? 3u : 2u) == dims) {
        // The stored points are the kept ones: read them in one go.
        const size_t at = out.coords.size();
        out.coords.resize(at + count * dims);
        if (!cursor.ReadDoubles(layout.little, out.coords.data() + at, count * dims)) return false;
    } else {
        out.coords.reserve(out.coords.size() + count * dims);
        for (uint32_t i = 0; i < count; ++i) {
            if (!ReadPoint(cursor, layout, out)) return false;
        }
    }
    out.EndPath();
    return true;
}

bool ReadRings(ByteCursor& cursor, const Layout& layout, RowGeometry& out) {
    uint32_t rings = 0;
    // A polygon needs at least one ring, and each ring needs at least its 4-byte count.
    if (!cursor.ReadUint32(layout.little, rings) || rings == 0 || !CountFits(cursor, rings, 4)) return false;
    for (uint32_t i = 0; i < rings; ++i) {
        if (!ReadPath(cursor, layout, out)) return false;
    }
    out.EndPolygon();
    return true;
}

// The body of a simple shape (point, linestring, polygon).
bool ReadSimple(ByteCursor& cursor, ShapeKind kind, const Layout& layout, RowGeometry& out) {
    switch (kind) {
        case ShapeKind::kPoint:
            return ReadPoint(cursor, layout, out);
        case ShapeKind::kLineString:
            return ReadPath(cursor, layout, out);
        case ShapeKind::kPolygon:
            return ReadRings(cursor, layout, out);
        default:
            return false;
    }
}

// A multi-shape code is its member's code plus 3, so code 6 gives 3.
ShapeKind MemberKind(ShapeKind kind) { return static_cast<ShapeKind>(static_cast<int>(kind) - 3); }

bool KindOf(uint32_t code, ShapeKind& kind) {
    // Only codes 1 to 6 name a shape; code 7 and anything beyond are refused.
    if (code < 1 || code > 6) return false;
    kind = static_cast<ShapeKind>(code);
    return true;
}

bool Finish(RowGeometry& out) {
    // A polygon's single polygonEnds entry is implied.
    if (out.kind == ShapeKind::kPolygon) out.polygonEnds.clear();
    return WellFormed(out);
}

// SpatiaLite class codes: 1-7 XY, +1000 XYZ, +2000 XYM, +3000 XYZM.
bool BlobClass(uint32_t code, ShapeKind& kind, Layout& layout) {
    // 1003 gives dims 1, so Z without M, and kind 3. 3002 gives Z and M with kind 2. 4001 is
    // refused.
    const uint32_t dims = code / 1000;
    if (dims > 3) return false;
    layout.z = dims == 1 || dims == 3;
    layout.m = dims == 2 || dims == 3;
    return KindOf(code % 1000, kind);
}

// ISO codes (1001, 2001, 3001) and EWKB flags.
bool WkbType(uint32_t code, ShapeKind& kind, Layout& layout, bool& hasSrid) {
    constexpr uint32_t kZFlag = 0x80000000U, kMFlag = 0x40000000U, kSridFlag = 0x20000000U;
    layout.z = (code & kZFlag) != 0;
    layout.m = (code & kMFlag) != 0;
    hasSrid = (code & kSridFlag) != 0;
    // The flags are cleared before the thousands are read: 0x80000002 is a Z linestring and 3003
    // an XYZM polygon.
    code &= ~(kZFlag | kMFlag | kSridFlag);
    const uint32_t iso = code / 1000;
    if (iso > 3) return false;
    if (iso == 1 || iso == 3) layout.z = true;
    if (iso == 2 || iso == 3) layout.m = true;
    return KindOf(code % 1000, kind);
}

}  // namespace

// Checks the start marker and byte order, reads the class and body, then requires the end marker
// with nothing after it. out is cleared first, so after a failure it may hold part of a shape.
bool DecodeSpatiaLiteBlob(const unsigned char* bytes, size_t size, RowGeometry& out) {
    out.Clear();
    ByteCursor cursor(bytes, static_cast<int64_t>(size));
    unsigned char start = 0, order = 0, mbrEnd = 0;
    uint32_t srid = 0, code = 0;
    Layout layout;
    if (!cursor.ReadByte(start) || start != kBlobStart || !cursor.ReadByte(order) || order > 1) return false;
    layout.little = order == 1;
    // The 32 MBR bytes are skipped without being read, because the coordinates come from the body.
    if (!cursor.ReadUint32(layout.little, srid) || !cursor.Skip(32) || !cursor.ReadByte(mbrEnd) ||
        mbrEnd != kMbrEnd || !cursor.ReadUint32(layout.little, code)) {
        return false;
    }
    ShapeKind kind{};
    if (!BlobClass(code, kind, layout)) return false;
    out.kind = kind;
    out.hasZ = layout.z;
    out.srid = static_cast<int32_t>(srid);
    if (static_cast<int>(kind) <= 3) {
        if (!ReadSimple(cursor, kind, layout, out)) return false;
    } else {
        uint32_t members = 0;
        // Each member takes at least its entity byte and its class, which is 5 bytes.
        if (!cursor.ReadUint32(layout.little, members) || !CountFits(cursor, members, 5)) return false;
        for (uint32_t i = 0; i < members; ++i) {
            unsigned char entity = 0;
            uint32_t memberCode = 0;
            ShapeKind memberKind{};
            // A copy, so BlobClass can report the member's dimensions for comparison. Members must
            // repeat the collection's member kind and Z/M, and they are read with the outer byte
            // order.
            Layout memberLayout = layout;
            if (!cursor.ReadByte(entity) || entity != kEntity || !cursor.ReadUint32(layout.little, memberCode) ||
                !BlobClass(memberCode, memberKind, memberLayout) || memberKind != MemberKind(kind) ||
                memberLayout.z != layout.z || memberLayout.m != layout.m ||
                !ReadSimple(cursor, memberKind, layout, out)) {
                return false;
            }
        }
    }
    unsigned char end = 0;
    // Any byte after the end marker makes the blob invalid.
    if (!cursor.ReadByte(end) || end != kBlobEnd || !cursor.empty()) return false;
    return Finish(out);
}

namespace {

// With `expected` null, reads a whole geometry and sets out's kind, Z and SRID. For a member, it
// only checks the kind and Z against the outer shape and appends the body, ignoring any member
// SRID.
bool ReadWkb(ByteCursor& cursor, RowGeometry& out, const ShapeKind* expected) {
    unsigned char order = 0;
    uint32_t code = 0;
    Layout layout;
    if (!cursor.ReadByte(order) || order > 1) return false;
    layout.little = order == 1;
    bool hasSrid = false;
    ShapeKind kind{};
    if (!cursor.ReadUint32(layout.little, code) || !WkbType(code, kind, layout, hasSrid)) return false;
    uint32_t srid = 0;
    if (hasSrid && !cursor.ReadUint32(layout.little, srid)) return false;
    if (expected != nullptr) {
        if (kind != *expected || layout.z != out.hasZ) return false;
        return ReadSimple(cursor, kind, layout, out);
    }
    out.kind = kind;
    out.hasZ = layout.z;
    if (hasSrid) out.srid = static_cast<int32_t>(srid);
    if (static_cast<int>(kind) <= 3) return ReadSimple(cursor, kind, layout, out);
    uint32_t members = 0;
    // Each member WKB holds at least its order byte and its type, which is 5 bytes.
    if (!cursor.ReadUint32(layout.little, members) || !CountFits(cursor, members, 5)) return false;
    const ShapeKind member = MemberKind(kind);
    for (uint32_t i = 0; i < members; ++i) {
        if (!ReadWkb(cursor, out, &member)) return false;
    }
    return true;
}

}  // namespace

bool DecodeWkb(const unsigned char* bytes, size_t size, RowGeometry& out) {
    out.Clear();
    // Zeroed here because ReadWkb sets srid only when the SRID flag is present.
    out.srid = 0;
    ByteCursor cursor(bytes, static_cast<int64_t>(size));
    if (!ReadWkb(cursor, out, nullptr) || !cursor.empty()) return false;
    return Finish(out);
}

namespace {

constexpr unsigned char kLittleEndian = 0x01;
// The start byte, the order byte and the 4-byte SRID put the MBR at offset 6.
constexpr size_t kMbrAt = 6;

// Codes above 3 are the multi-shapes.
bool IsMulti(ShapeKind kind) { return static_cast<int>(kind) > 3; }

// Appends little-endian bytes; on a little-endian machine a plain copy.
template <class Bits>
void PutLittleEndian(unsigned char* out, Bits bits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On a little-endian host the bytes in memory are already in the right order.
    std::memcpy(out, &bits, sizeof bits);
#else
    for (size_t i = 0; i < sizeof bits; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
#endif
}

uint64_t BitsOf(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// BLOB-Geometry: start 0x00, byte order, SRID, MBR (min x, min y, max x,
// max y), 0x7C, class, the body, end 0xFE; the members of a multi-shape each
// start with 0x69 and their class. Classes: the WKB code, +1000 with Z.
class BlobEncoder final : public ShapeEncoder {
public:
    // Writes the header with a 32-byte hole for the MBR, which EndShape fills once every point has
    // widened it. The reserve is an estimate, not a limit.
    void BeginShape(const RowGeometry& shape, uint32_t members) override {
        z_ = shape.hasZ;
        dims_ = shape.Dimensions();
        bytes_.clear();
        bytes_.reserve(kHeader + 1 + 8 * shape.coords.size() + 4 * (shape.pathEnds.size() + 2) +
                       9 * (IsMulti(shape.kind) ? members : 0));
        bytes_.push_back(kBlobStart);
        bytes_.push_back(kLittleEndian);
        Int(static_cast<uint32_t>(shape.srid));
        bytes_.resize(bytes_.size() + 32);  // the MBR, known at the end
        bytes_.push_back(kMbrEnd);
        Int(Class(shape.kind));
        // `members` is the member count of a multi-shape, or the ring count of a polygon.
        if (IsMulti(shape.kind) || shape.kind == ShapeKind::kPolygon) Int(members);
    }
    void BeginMember(ShapeKind kind, uint32_t rings) override {
        bytes_.push_back(kEntity);
        Int(Class(kind));
        if (kind == ShapeKind::kPolygon) Int(rings);
    }
    // Each ordinate is written, then the point's x and y widen the MBR.
    void Point(const double* xyz) override {
        for (size_t d = 0; d < dims_; ++d) Double(xyz[d]);
        Widen(xyz[0], xyz[1]);
    }
    void Path(const double* coords, uint32_t points, PathRole role) override {
        Int(points);
        const size_t values = points * dims_;
        const size_t at = bytes_.size();
        // Resized once and filled in place, instead of resizing once per value.
        bytes_.resize(at + 8 * values);
        for (size_t i = 0; i < values; ++i) PutLittleEndian(bytes_.data() + at + 8 * i, BitsOf(coords[i]));
        // SpatiaLite's MBR leaves interior rings out.
        if (role == PathRole::kInterior) return;
        for (size_t i = 0; i < values; i += dims_) Widen(coords[i], coords[i + 1]);
    }
    // The MBR is written into the hole at offset 6 only now, after every point has been seen.
    void EndShape() override {
        bytes_.push_back(kBlobEnd);
        const double mbr[4] = {minX_, minY_, maxX_, maxY_};
        for (int i = 0; i < 4; ++i) PutLittleEndian(bytes_.data() + kMbrAt + 8 * i, BitsOf(mbr[i]));
    }

    // Moves the buffer out to the caller.
    std::vector<unsigned char> Take() { return std::move(bytes_); }

private:
    // 1 start + 1 order + 4 SRID + 32 MBR + 1 marker + 4 class = 43.
    static constexpr size_t kHeader = 43;  // up to and with the class
    // A Z polygon is class 1003; no M class is ever written.
    uint32_t Class(ShapeKind kind) const { return static_cast<uint32_t>(kind) + (z_ ? 1000 : 0); }
    void Int(uint32_t value) {
        const size_t at = bytes_.size();
        bytes_.resize(at + 4);
        PutLittleEndian(bytes_.data() + at, value);
    }
    void Double(double value) {
        const size_t at = bytes_.size();
        bytes_.resize(at + 8);
        PutLittleEndian(bytes_.data() + at, BitsOf(value));
    }
    // The comparisons of gaiaMbrGeometry, from its starting values.
    void Widen(double x, double y) {
        if (x < minX_) minX_ = x;
        if (y < minY_) minY_ = y;
        if (x > maxX_) maxX_ = x;
        if (y > maxY_) maxY_ = y;
    }

    std::vector<unsigned char> bytes_;
    bool z_ = false;
    size_t dims_ = 2;
    double minX_ = DBL_MAX, minY_ = DBL_MAX, maxX_ = -DBL_MAX, maxY_ = -DBL_MAX;
};

// EWKB as hex text: little-endian, the type with PostGIS's SRID flag (and Z
// flag) on the outer shape, members of a multi-shape without SRID.
class EwkbHexEncoder final : public ShapeEncoder {
public:
    // The reserve counts two hex digits per byte; the 13 is the order byte, type, SRID and count.
    void BeginShape(const RowGeometry& shape, uint32_t members) override {
        z_ = shape.hasZ;
        dims_ = shape.Dimensions();
        text_.clear();
        text_.reserve(2 * (13 + 8 * shape.coords.size() + 4 * (shape.pathEnds.size() + 1) +
                           9 * (IsMulti(shape.kind) ? members : 0)));
        const int32_t srid = shape.srid;
        Header(shape.kind, &srid);
        if (IsMulti(shape.kind) || shape.kind == ShapeKind::kPolygon) Int(members);
    }
    void BeginMember(ShapeKind kind, uint32_t rings) override {
        Header(kind, nullptr);
        if (kind == ShapeKind::kPolygon) Int(rings);
    }
    void Point(const double* xyz) override {
        for (size_t d = 0; d < dims_; ++d) Bytes(BitsOf(xyz[d]));
    }
    // The ring role has no effect on EWKB output.
    void Path(const double* coords, uint32_t points, PathRole) override {
        Int(points);
        for (size_t i = 0; i < points * dims_; ++i) Bytes(BitsOf(coords[i]));
    }
    void EndShape() override {}

    std::string Take() { return std::move(text_); }

private:
    static constexpr uint32_t kEwkbZ = 0x80000000U;
    static constexpr uint32_t kEwkbSrid = 0x20000000U;

    // A Z point with an SRID gets type 0xA0000001, written after the order byte as 01 then
    // 010000A0.
    void Header(ShapeKind kind, const int32_t* srid) {
        Byte(kLittleEndian);
        uint32_t type = static_cast<uint32_t>(kind);
        if (z_) type |= kEwkbZ;
        if (srid != nullptr) type |= kEwkbSrid;
        Int(type);
        if (srid != nullptr) Int(static_cast<uint32_t>(*srid));
    }
    void Int(uint32_t value) { Bytes(value); }
    template <class Bits>
    void Bytes(Bits bits) {
        unsigned char bytes[sizeof bits];
        PutLittleEndian(bytes, bits);
        for (const unsigned char byte : bytes) Byte(byte);
    }
    // Two upper-case hex digits per byte, high nibble first: 0xA0 becomes A0.
    void Byte(unsigned char byte) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        text_ += kHex[byte >> 4];
        text_ += kHex[byte & 0x0F];
    }

    std::string text_;
    bool z_ = false;
    size_t dims_ = 2;
};

}  // namespace

std::vector<unsigned char> EncodeSpatiaLiteBlob(const RowGeometry& shape) {
    BlobEncoder encoder;
    // An empty shape, or a walk that fails, gives an empty vector.
    if (shape.Empty() || !WalkShape(shape, encoder)) return {};
    return encoder.Take();
}

std::string EncodeEwkbHex(const RowGeometry& shape) {
    EwkbHexEncoder encoder;
    // An empty string stands for an empty shape or one the walk rejected.
    if (shape.Empty() || !WalkShape(shape, encoder)) return {};
    return encoder.Take();
}

}  // namespace keelson
