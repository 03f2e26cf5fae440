// Stored geometry read back: SpatiaLite blobs and EWKB as the writers encode them,
// and WKB/EWKB as PostGIS and OGR write them; nothing is read past the end
// of a cut or damaged blob.
#include <gtest/gtest.h>
#include <ogr_geometry.h>

#include <string>
#include <vector>

#include "layers/geometry_codec.h"

namespace keelson {
namespace {

// Four shapes the writers store.
struct Stored {
    // Label used in failure messages to say which shape failed.
    const char* what;
    RowGeometry shape;
};

// The four shapes are: a 2D point; a 3D point; a multi-linestring of a 2-point path and a 3-point
// path; and a 4 × 4 triangle with a triangular hole.
std::vector<Stored> WritersShapes() {
    std::vector<Stored> shapes;
    RowGeometry point;
    point.AddPoint(-76.5, 38.9);
    shapes.push_back({"point", point});
    RowGeometry sounding;
    // hasZ is set before AddPoint, so that point is stored as three values (x, y, z).
    sounding.hasZ = true;
    sounding.AddPoint(1.5, 2.5, 7.25);
    shapes.push_back({"sounding", sounding});
    RowGeometry lines;
    lines.kind = ShapeKind::kMultiLineString;
    // Coordinates are pushed as a flat x, y list. EndPath then records where the path stops, so
    // the two calls split the list into paths of 2 and 3 points.
    for (const double v : {0.0, 0.0, 1.0, 1.0}) lines.coords.push_back(v);
    lines.EndPath();
    for (const double v : {2.0, 2.0, 3.0, 2.0, 3.0, 3.0}) lines.coords.push_back(v);
    lines.EndPath();
    shapes.push_back({"multi-linestring", lines});
    RowGeometry polygon;
    polygon.kind = ShapeKind::kPolygon;
    for (const double v : {0.0, 0.0, 4.0, 0.0, 0.0, 4.0, 0.0, 0.0}) polygon.coords.push_back(v);
    polygon.EndPath();
    for (const double v : {1.0, 1.0, 2.0, 1.0, 1.0, 2.0, 1.0, 1.0}) polygon.coords.push_back(v);
    polygon.EndPath();
    shapes.push_back({"polygon with a hole", polygon});
    return shapes;
}

// Every field of the decoded shape must match. The stored shapes never set srid, yet 4326 is
// expected after each round trip.
void ExpectShape(const RowGeometry& shape, const Stored& want) {
    EXPECT_EQ(shape.kind, want.shape.kind) << want.what;
    EXPECT_EQ(shape.hasZ, want.shape.hasZ) << want.what;
    EXPECT_EQ(shape.srid, 4326) << want.what;
    EXPECT_EQ(shape.coords, want.shape.coords) << want.what;
    EXPECT_EQ(shape.pathEnds, want.shape.pathEnds) << want.what;
    EXPECT_EQ(shape.polygonEnds, want.shape.polygonEnds) << want.what;
}

// Each pair of hex digits becomes one byte, and a trailing odd digit is dropped. stoi throws on a
// non-hex pair.
std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Each shape is encoded and decoded twice: once as a SpatiaLite blob and once as EWKB.
TEST(GeometryCodec, BlobsAndEwkbOfTheWritersShapesReadBack) {
    for (const Stored& stored : WritersShapes()) {
        const std::vector<unsigned char> blob = EncodeSpatiaLiteBlob(stored.shape);
        RowGeometry shape;
        ASSERT_TRUE(DecodeSpatiaLiteBlob(blob.data(), blob.size(), shape)) << stored.what;
        ExpectShape(shape, stored);
        // EncodeEwkbHex returns hex text. Turning it back into bytes lets DecodeWkb read the same
        // EWKB bytes.
        const std::vector<unsigned char> ewkb = FromHex(EncodeEwkbHex(stored.shape));
        ASSERT_TRUE(DecodeWkb(ewkb.data(), ewkb.size(), shape)) << stored.what;
        ExpectShape(shape, stored);
        // Every shorter blob is refused, and nothing past it is read (ASan).
        for (size_t size = 0; size < blob.size(); ++size) {
            // Every proper prefix must be refused, down to the empty buffer at size 0. Under ASan,
            // any read beyond the cut would fault.
            const std::vector<unsigned char> cut(blob.begin(), blob.begin() + static_cast<long>(size));
            EXPECT_FALSE(DecodeSpatiaLiteBlob(cut.data(), cut.size(), shape)) << stored.what << " cut to " << size;
        }
        for (size_t size = 0; size < ewkb.size(); ++size) {
            const std::vector<unsigned char> cut(ewkb.begin(), ewkb.begin() + static_cast<long>(size));
            EXPECT_FALSE(DecodeWkb(cut.data(), cut.size(), shape)) << stored.what << " cut to " << size;
        }
    }
}

TEST(GeometryCodec, DamagedBlobsAreRefused) {
    const std::vector<Stored> shapes = WritersShapes();
    // shapes[3] is the polygon with a hole, which has two rings, so the ring and point counts
    // checked below exist.
    const std::vector<unsigned char> polygon = EncodeSpatiaLiteBlob(shapes[3].shape);
    struct Damage {
        const char* what;
        size_t at;
        unsigned char value;
    };
    // Offsets: 0 start, 1 byte order, 38 MBR end, 39 class, 43 ring count, 47 first ring's point count.
    for (const Damage& d : std::vector<Damage>{{"start", 0, 0x01},
                                               {"byte order", 1, 0x07},
                                               {"MBR end", 38, 0x00},
                                               {"class", 39, 0x63},
                                               {"no rings", 43, 0x00},
                                               {"huge ring count", 46, 0x7F},
                                               {"huge point count", 50, 0x7F}}) {
        // Each damage is applied to a fresh copy, so exactly one byte differs from a valid blob.
        // Offsets 46 and 50 are the last bytes of the counts starting at 43 and 47. Setting 0x7F
        // there makes a little-endian count enormous, and the decoder must refuse it rather than
        // read on.
        std::vector<unsigned char> bytes = polygon;
        bytes[d.at] = d.value;
        RowGeometry shape;
        EXPECT_FALSE(DecodeSpatiaLiteBlob(bytes.data(), bytes.size(), shape)) << d.what;
    }
    // One extra byte after a valid polygon is also refused, so the decoder requires the blob to
    // end exactly where the geometry ends.
    std::vector<unsigned char> trailing = polygon;
    trailing.push_back(0);
    RowGeometry shape;
    EXPECT_FALSE(DecodeSpatiaLiteBlob(trailing.data(), trailing.size(), shape)) << "a byte after the end";
}

// The WKB here comes from OGR, not from the writers. It covers both byte orders and both ways of
// marking Z.
TEST(GeometryCodec, WkbOfEitherOrderAndIsoTypes) {
    OGRMultiPolygon polygons;
    OGRPolygon square;
    OGRLinearRing ring;
    // A closed square of 4 points. Adding it twice gives a multi-polygon of 2 polygons × 4 points
    // × 2 values = 16 coordinates.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {1, 1}, {0, 0}}) ring.addPoint(x, y);
    square.addRing(&ring);
    polygons.addGeometry(&square);
    polygons.addGeometry(&square);
    // A single point with Z: three coordinates.
    OGRPoint pointZ(1, 2, 3);
    struct Case {
        const char* what;
        const OGRGeometry* geometry;
        OGRwkbByteOrder order;
        OGRwkbVariant variant;
        ShapeKind kind;
        size_t coords;
    };
    // ISO WKB marks Z by adding 1000 to the type code, while the older OGC variant sets a high
    // flag bit. Each byte order is paired with each marking at least once.
    for (const Case& c : std::vector<Case>{
             {"multi-polygon, little-endian", &polygons, wkbNDR, wkbVariantOldOgc, ShapeKind::kMultiPolygon, 16},
             {"multi-polygon, big-endian", &polygons, wkbXDR, wkbVariantIso, ShapeKind::kMultiPolygon, 16},
             {"point Z, ISO", &pointZ, wkbNDR, wkbVariantIso, ShapeKind::kPoint, 3},
             {"point Z, OGC flag", &pointZ, wkbXDR, wkbVariantOldOgc, ShapeKind::kPoint, 3}}) {
        // The buffer is sized by WkbSize, so DecodeWkb gets exactly the bytes OGR wrote.
        std::vector<unsigned char> wkb(c.geometry->WkbSize());
        ASSERT_EQ(c.geometry->exportToWkb(c.order, wkb.data(), c.variant), OGRERR_NONE);
        RowGeometry shape;
        ASSERT_TRUE(DecodeWkb(wkb.data(), wkb.size(), shape)) << c.what;
        EXPECT_EQ(shape.kind, c.kind) << c.what;
        EXPECT_EQ(shape.coords.size(), c.coords) << c.what;
        if (c.kind == ShapeKind::kMultiPolygon) {
            // Polygon ends are counted in paths: each square is one ring, so the ends are 1 and 2.
            EXPECT_EQ(shape.polygonEnds, (std::vector<uint32_t>{1, 2})) << c.what;
            // coords[2] is the x of the second point (1 0). This shows the ring's points arrive in
            // order.
            EXPECT_EQ(shape.coords[2], 1.0) << c.what;
        } else {
            EXPECT_TRUE(shape.hasZ) << c.what;
            EXPECT_EQ(shape.coords, (std::vector<double>{1, 2, 3})) << c.what;
        }
    }
}

}  // namespace
}  // namespace keelson
