// Stored geometry read back into coordinate lists.
#include "db/geometry_codec.h"

#include "bytes/byte_cursor.h"

namespace keelson {
namespace {

// Marker bytes the SpatiaLite blob must carry: kBlobStart first, kMbrEnd after the skipped header
// bytes, kEntity before each member of a multi-shape and kBlobEnd last. Any other byte in those
// places refuses the blob.
constexpr unsigned char kBlobStart = 0x00;
constexpr unsigned char kMbrEnd = 0x7C;
constexpr unsigned char kEntity = 0x69;
constexpr unsigned char kBlobEnd = 0xFE;

// Every point must fit in what is left: a count beyond the bytes is refused
// before anything is reserved for it.
bool CountFits(const ByteCursor& cursor, uint32_t count, size_t bytesEach) {
    // Divides instead of multiplying, so a huge count cannot overflow. With 100 bytes left and 16
    // bytes per XY point, at most 6 points pass. A zero size lets every count through.
    return bytesEach == 0 || count <= cursor.remaining() / bytesEach;
}

// Layout of one stored point: its byte order, and whether Z and M follow X and Y. PointBytes gives
// 16 for XY, 24 for XYZ or XYM and 32 for XYZM.
struct Layout {
    bool little = true;
    bool z = false;
    bool m = false;
    size_t PointBytes() const { return 8 * (2 + (z ? 1 : 0) + (m ? 1 : 0)); }
};

// Reads every stored ordinate so the cursor stays in step with the bytes. It keeps X, Y and, when
// the shape has Z, the third value; M is read and dropped.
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

bool ReadPath(ByteCursor& cursor, const Layout& layout, RowGeometry& out) {
    uint32_t count = 0;
    if (!cursor.ReadUint32(layout.little, count) || !CountFits(cursor, count, layout.PointBytes())) return false;
    const size_t dims = out.Dimensions();
    // When a stored point has no M and exactly the ordinates kept, the doubles go straight into
    // coords. Otherwise each point goes through ReadPoint, which drops M.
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
    // A polygon with no rings is refused. Each ring needs at least its 4-byte point count, so more
    // rings than the remaining bytes divided by 4 fail before any ring is read.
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

// A multi kind's member kind is three codes lower, so multi code 6 gives 3. Both decoders call
// this only for codes 4 to 6.
ShapeKind MemberKind(ShapeKind kind) { return static_cast<ShapeKind>(static_cast<int>(kind) - 3); }

bool KindOf(uint32_t code, ShapeKind& kind) {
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
    // Code 1003 gives Z without M and kind code 3. Code 3005 gives Z and M with kind code 5. A
    // thousands digit above 3 is refused, and so is a remainder outside 1 to 6.
    const uint32_t dims = code / 1000;
    if (dims > 3) return false;
    layout.z = dims == 1 || dims == 3;
    layout.m = dims == 2 || dims == 3;
    return KindOf(code % 1000, kind);
}

// ISO codes (1001, 2001, 3001) and EWKB flags.
bool WkbType(uint32_t code, ShapeKind& kind, Layout& layout, bool& hasSrid) {
    constexpr uint32_t kZFlag = 0x80000000U, kMFlag = 0x40000000U, kSridFlag = 0x20000000U;
    // EWKB flags and ISO thousands both switch on Z and M. 0xA0000001 sets Z and the SRID flag
    // with code 1; 1003 sets Z with code 3.
    layout.z = (code & kZFlag) != 0;
    layout.m = (code & kMFlag) != 0;
    hasSrid = (code & kSridFlag) != 0;
    code &= ~(kZFlag | kMFlag | kSridFlag);
    const uint32_t iso = code / 1000;
    if (iso > 3) return false;
    if (iso == 1 || iso == 3) layout.z = true;
    if (iso == 2 || iso == 3) layout.m = true;
    return KindOf(code % 1000, kind);
}

}  // namespace

bool DecodeSpatiaLiteBlob(const unsigned char* bytes, size_t size, RowGeometry& out) {
    out.Clear();
    ByteCursor cursor(bytes, static_cast<int64_t>(size));
    unsigned char start = 0, order = 0, mbrEnd = 0;
    uint32_t srid = 0, code = 0;
    Layout layout;
    // The header is read in this order: start marker, byte order, SRID, 32 skipped bytes, the
    // kMbrEnd marker, then the class code. Byte order 0 means big-endian and 1 little-endian; any
    // other value is refused.
    if (!cursor.ReadByte(start) || start != kBlobStart || !cursor.ReadByte(order) || order > 1) return false;
    layout.little = order == 1;
    if (!cursor.ReadUint32(layout.little, srid) || !cursor.Skip(32) || !cursor.ReadByte(mbrEnd) ||
        mbrEnd != kMbrEnd || !cursor.ReadUint32(layout.little, code)) {
        return false;
    }
    ShapeKind kind{};
    if (!BlobClass(code, kind, layout)) return false;
    out.kind = kind;
    out.hasZ = layout.z;
    out.srid = static_cast<int32_t>(srid);
    // Codes 1 to 3 are one simple body. Higher codes carry a member count followed by that many
    // tagged members.
    if (static_cast<int>(kind) <= 3) {
        if (!ReadSimple(cursor, kind, layout, out)) return false;
    } else {
        uint32_t members = 0;
        // Each member takes at least 5 bytes, its kEntity byte and its class code, and that bounds
        // the count before the loop runs.
        if (!cursor.ReadUint32(layout.little, members) || !CountFits(cursor, members, 5)) return false;
        for (uint32_t i = 0; i < members; ++i) {
            unsigned char entity = 0;
            uint32_t memberCode = 0;
            ShapeKind memberKind{};
            Layout memberLayout = layout;
            // Each member must carry kEntity and be the member kind of the multi with the same Z
            // and M, so the parent layout reads it. A single bad member refuses the whole blob.
            if (!cursor.ReadByte(entity) || entity != kEntity || !cursor.ReadUint32(layout.little, memberCode) ||
                !BlobClass(memberCode, memberKind, memberLayout) || memberKind != MemberKind(kind) ||
                memberLayout.z != layout.z || memberLayout.m != layout.m ||
                !ReadSimple(cursor, memberKind, layout, out)) {
                return false;
            }
        }
    }
    unsigned char end = 0;
    if (!cursor.ReadByte(end) || end != kBlobEnd || !cursor.empty()) return false;
    return Finish(out);
}

namespace {

// With expected null, reads a top-level shape and sets kind, hasZ and SRID on out. With expected
// set, reads one member that must be that kind and match out's Z; its SRID is read and ignored.
// Each member has its own byte order, and since the expected kind is simple the recursion goes
// only one level deep.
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
    // Set here so that input without the SRID flag leaves the SRID at 0.
    out.srid = 0;
    ByteCursor cursor(bytes, static_cast<int64_t>(size));
    if (!ReadWkb(cursor, out, nullptr) || !cursor.empty()) return false;
    return Finish(out);
}

}  // namespace keelson
