// Rings assembled from edges, and the polygon, boundary, centroid and
// multi-linestring conversions, read back through SpatiaLite's SQL functions;
// the blobs and EWKB of every shape against SpatiaLite's own encoders.
#include <ogr_geometry.h>
#include <sqlite3.h>
#include <spatialite/gaiageo.h>

#include "db/geometry.h"
#include "layers/geometry_codec.h"
#include "db_fixture.h"

namespace keelson::testing {
namespace {

// The fixture adds a helper that runs one geometry conversion and lets SpatiaLite itself read the
// encoded result.
class GeometryTest : public DbTest {
protected:
    // Runs one conversion and returns SpatiaLite's reading of the encoded
    // blob: "GeometryType|AsText", or nullopt when the conversion added
    // nothing.
    template <class Fill>
    std::optional<std::string> Convert(Fill fill) {
        RowGeometry shape;
        // A conversion that returns false never reaches SQL; the helper reports that as nullopt.
        if (!fill(shape)) return std::nullopt;
        const std::vector<unsigned char> encoded = EncodeSpatiaLiteBlob(shape);
        sqlite3_stmt* stmt = nullptr;
        // The || concatenation is NULL if any part is NULL. So a blob SpatiaLite cannot read also
        // gives nullopt, not a partial string.
        EXPECT_EQ(sqlite3_prepare_v2(handler.Connection(),
                                     "SELECT GeometryType(?1) || '|' || AsText(?1) || '|' || SRID(?1)",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        // encoded stays alive until after finalize, so SQLITE_STATIC can bind it without a copy.
        sqlite3_bind_blob(stmt, 1, encoded.data(), static_cast<int>(encoded.size()), SQLITE_STATIC);
        std::optional<std::string> text;
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
            text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return text;
    }
};

// A nullopt field means that conversion is expected to return false for the case.
struct AreaCase {
    const char* name;
    std::vector<std::pair<uint32_t, int32_t>> pointers;  // edge, ORNT
    std::optional<std::string> polygon;
    std::optional<std::string> boundary;
    std::optional<std::string> centroid;
};

TEST_F(GeometryTest, AreaConversions) {
    Bind();
    // A 4 x 4 square: closed as one edge, or as two open edges meeting at
    // (4 0) ... (4 4) and (0 0); a closed 2 x 2 square in its middle.
    fixture.Edge(1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    // Edges 2 and 3 both run from (0 0) to (4 4). With edge 3 reversed (ORNT 2), they join into
    // the square. Joined this way, the square's corner (4 4) appears twice in the expected text.
    fixture.Edge(2, {{0, 0}, {4, 0}, {4, 4}});
    fixture.Edge(3, {{0, 0}, {0, 4}, {4, 4}});
    fixture.Edge(4, {{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}});
    // Edge 5 starts at (4 0), which is not where edge 2 ends, so edges 2 and 5 never form a closed
    // ring.
    fixture.Edge(5, {{4, 0}, {4, 4}});
    // An edge with no points. Together with the missing RCID 99, it gives nothing to convert.
    fixture.Edge(6, {});
    // The middle square again, as two open edges.
    fixture.Edge(7, {{1, 1}, {3, 1}, {3, 3}});
    fixture.Edge(8, {{3, 3}, {1, 3}, {1, 1}});

    const std::vector<AreaCase> cases = {
        {"one closed edge", {{1, 1}},
         "POLYGON|POLYGON((0 0, 4 0, 4 4, 0 4, 0 0))|4326",
         "LINESTRING|LINESTRING(0 0, 4 0, 4 4, 0 4, 0 0)|4326",
         "POINT|POINT(2 2)|4326"},
        {"a closed edge reversed", {{1, 2}},
         "POLYGON|POLYGON((0 0, 0 4, 4 4, 4 0, 0 0))|4326",
         "LINESTRING|LINESTRING(0 0, 0 4, 4 4, 4 0, 0 0)|4326",
         "POINT|POINT(2 2)|4326"},
        // The shared node (4 4) occurs twice; the first ring completed is
        // the exterior, the closed edge after it an interior ring.
        {"forward and reverse edges, then a closed edge", {{2, 1}, {3, 2}, {4, 1}},
         "POLYGON|POLYGON((0 0, 4 0, 4 4, 4 4, 0 4, 0 0), (1 1, 3 1, 3 3, 1 3, 1 1))|4326",
         "LINESTRING|LINESTRING(0 0, 4 0, 4 4, 4 4, 0 4, 0 0)|4326",
         "POINT|POINT(2 2)|4326"},
        {"an interior ring of two open edges", {{1, 1}, {7, 1}, {8, 1}},
         "POLYGON|POLYGON((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 3 1, 3 3, 3 3, 1 3, 1 1))|4326",
         "LINESTRING|LINESTRING(0 0, 4 0, 4 4, 0 4, 0 0)|4326",
         "POINT|POINT(2 2)|4326"},
        // Edges that never meet: closed by repeating the first point for the
        // polygon and the boundary; the centroid leaves the open ring out.
        {"edges that never close", {{2, 1}, {5, 1}},
         "POLYGON|POLYGON((0 0, 4 0, 4 4, 4 0, 4 4, 0 0))|4326",
         "LINESTRING|LINESTRING(0 0, 4 0, 4 4, 4 0, 4 4, 0 0)|4326",
         std::nullopt},
        {"no edge found, or an edge without points", {{99, 1}, {6, 1}}, std::nullopt, std::nullopt,
         std::nullopt},
        {"no pointers", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    // The feature RCIDs start at 101, so each case adds a distinct BUAARE feature.
    int32_t rcid = 100;
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The returned reference points into the class's feature vector and is used only within
        // its own iteration.
        const AreaFeature& area = fixture.Area("BUAARE", ++rcid, c.pointers);
        EXPECT_EQ(Convert([&](RowGeometry& g) { return handler.AreaToPolygon(area, g); }), c.polygon);
        EXPECT_EQ(Convert([&](RowGeometry& g) { return handler.AreaToBoundary(area, g); }), c.boundary);
        EXPECT_EQ(Convert([&](RowGeometry& g) { return handler.AreaToCentroid(area, g); }), c.centroid);
    }
}

// Ring order follows when each ring closes, not where its edges sit in the pointer list.
TEST_F(GeometryTest, RingsAreCompletedInPointerOrder) {
    Bind();
    // Edge 1 is a closed square of 5 points. Edges 2 and 3 each have two points and together
    // return to (10 10).
    fixture.Edge(1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    fixture.Edge(2, {{10, 10}, {11, 10}});
    fixture.Edge(3, {{11, 10}, {10, 10}});
    // The open pair closes only after the closed edge: the closed edge is
    // the exterior although it comes second in the list.
    const AreaFeature& area = fixture.Area("BUAARE", 1, {{2, 1}, {1, 1}, {3, 1}});
    // Edge 2 stays open until edge 3 arrives, so the closed edge 1 finishes first and becomes the
    // exterior ring.
    const std::unique_ptr<OGRPolygon> polygon = handler.AssembleRings(area, false);
    ASSERT_NE(polygon->getExteriorRing(), nullptr);
    EXPECT_EQ(polygon->getExteriorRing()->getNumPoints(), 5);
    ASSERT_EQ(polygon->getNumInteriorRings(), 1);
    // The interior ring has 4 points: (10 10), (11 10) from edge 2, then (11 10), (10 10) from
    // edge 3. The shared node is kept twice. getX(0) being 10 shows the ring starts at edge 2's
    // first point.
    EXPECT_EQ(polygon->getInteriorRing(0)->getNumPoints(), 4);
    EXPECT_EQ(polygon->getInteriorRing(0)->getX(0), 10);
}

// A nullopt expected value means LineToMultiLine must return false.
struct LineCase {
    const char* name;
    std::vector<std::pair<uint32_t, int32_t>> pointers;  // edge, ORNT
    std::optional<std::string> expected;
};

TEST_F(GeometryTest, LineConversions) {
    Bind();
    fixture.Edge(1, {{0, 0}, {1, 0}});
    fixture.Edge(2, {{1, 0}, {1, 1}, {2, 2}});
    fixture.Edge(3, {{3, 1}, {2, 2}});
    const std::vector<LineCase> cases = {
        // Each edge in its stored direction; the pointer's ORNT plays no part.
        {"three edges", {{1, 1}, {2, 1}, {3, 2}},
         "MULTILINESTRING|MULTILINESTRING((0 0, 1 0), (1 0, 1 1, 2 2), (3 1, 2 2))|4326"},
        // One edge is one linestring, still declared a multi-linestring.
        {"one edge", {{2, 1}}, "MULTILINESTRING|MULTILINESTRING((1 0, 1 1, 2 2))|4326"},
        {"one edge reversed", {{3, 2}}, "MULTILINESTRING|MULTILINESTRING((3 1, 2 2))|4326"},
        {"a missing edge among others", {{1, 1}, {42, 1}, {3, 1}},
         "MULTILINESTRING|MULTILINESTRING((0 0, 1 0), (3 1, 2 2))|4326"},
        {"only a missing edge", {{42, 1}}, std::nullopt},
        {"no pointers", {}, std::nullopt},
    };
    int32_t rcid = 0;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is created without edges, because Line() always writes ORNT 1. The pointers are
        // then added with each case's own ORNT.
        LineFeature& line = fixture.Line("COALNE", ++rcid, {});
        for (const auto& [edge, ornt] : c.pointers) {
            line.spatialPointers.push_back({130, edge, ornt, 255, 255});
            line.spatialRecordIds.push_back(edge);
        }
        EXPECT_EQ(Convert([&](RowGeometry& g) { return handler.LineToMultiLine(line, g); }), c.expected);
    }
}

using Points = std::vector<Coordinate>;

// Lets a unique_ptr release a SpatiaLite collection through gaiaFreeGeomColl.
struct GaiaDeleter {
    void operator()(gaiaGeomCollPtr collection) const noexcept { gaiaFreeGeomColl(collection); }
};
using Gaia = std::unique_ptr<gaiaGeomColl, GaiaDeleter>;

// The same shape as SpatiaLite's own collection.
Gaia ToGaia(const RowGeometry& shape) {
    // Builds the shape again through SpatiaLite's own API, so its encoders can serve as the
    // reference. The collection gets XYZ storage only when the shape has Z.
    Gaia collection(shape.hasZ ? gaiaAllocGeomCollXYZ() : gaiaAllocGeomColl());
    collection->Srid = shape.srid;
    // dims is the number of values per point and is used as the stride into coords.
    const size_t dims = shape.Dimensions();
    const auto set = [&](double* coords, size_t i, size_t at) {
        if (shape.hasZ) {
            gaiaSetPointXYZ(coords, i, shape.coords[at], shape.coords[at + 1], shape.coords[at + 2]);
        } else {
            gaiaSetPoint(coords, i, shape.coords[at], shape.coords[at + 1]);
        }
    };
    // Path ends are counted in points. For example, with pathEnds {2, 5}, path 1 begins at point 2
    // and holds 3 points.
    const auto begin = [&](size_t path) { return path == 0 ? size_t{0} : size_t{shape.pathEnds[path - 1]}; };
    const auto count = [&](size_t path) { return static_cast<int>(shape.pathEnds[path] - begin(path)); };
    switch (shape.kind) {
        case ShapeKind::kPoint:
        case ShapeKind::kMultiPoint:
            // Points and multi-points have no path ends, so every point in coords is added one by
            // one.
            for (size_t at = 0; at < shape.coords.size(); at += dims) {
                if (shape.hasZ) {
                    gaiaAddPointToGeomCollXYZ(collection.get(), shape.coords[at], shape.coords[at + 1],
                                              shape.coords[at + 2]);
                } else {
                    gaiaAddPointToGeomColl(collection.get(), shape.coords[at], shape.coords[at + 1]);
                }
            }
            break;
        case ShapeKind::kLineString:
        case ShapeKind::kMultiLineString:
            for (size_t path = 0; path < shape.pathEnds.size(); ++path) {
                // Each path becomes one linestring of exactly its own point count.
                gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(collection.get(), count(path));
                for (int i = 0; i < count(path); ++i) set(line->Coords, i, (begin(path) + i) * dims);
            }
            break;
        case ShapeKind::kPolygon:
        case ShapeKind::kMultiPolygon: {
            std::vector<uint32_t> ends = shape.polygonEnds;
            // Polygon ends index paths. A single polygon treats every path as one polygon: the
            // first path is the exterior and the rest are interior rings. In the multipolygon
            // case, ends {1, 3, 4} give polygon 0 as path 0, polygon 1 as paths 1–2 with one hole,
            // and polygon 2 as path 3.
            if (shape.kind == ShapeKind::kPolygon) ends = {static_cast<uint32_t>(shape.pathEnds.size())};
            size_t first = 0;
            for (const uint32_t end : ends) {
                gaiaPolygonPtr polygon = gaiaAddPolygonToGeomColl(collection.get(), count(first),
                                                                  static_cast<int>(end - first - 1));
                for (int i = 0; i < count(first); ++i) set(polygon->Exterior->Coords, i, (begin(first) + i) * dims);
                for (size_t path = first + 1; path < end; ++path) {
                    gaiaRingPtr ring = gaiaAddInteriorRing(polygon, static_cast<int>(path - first - 1), count(path));
                    for (int i = 0; i < count(path); ++i) set(ring->Coords, i, (begin(path) + i) * dims);
                }
                first = end;
            }
            break;
        }
    }
    // Only kinds whose value exceeds 3 get a declared type copied from the kind. The others keep
    // the type SpatiaLite infers from the content.
    if (static_cast<int>(shape.kind) > 3) collection->DeclaredType = static_cast<int>(shape.kind);
    return collection;
}

// SpatiaLite allocates the blob itself. Its bytes are copied into a vector, and the original
// buffer is released with gaiaFree.
std::vector<unsigned char> SpatiaLitesBytes(const Gaia& collection) {
    unsigned char* bytes = nullptr;
    int size = 0;
    gaiaToSpatiaLiteBlobWkb(collection.get(), &bytes, &size);
    std::vector<unsigned char> copy(bytes, bytes + size);
    gaiaFree(bytes);
    return copy;
}

// The EWKB hex accumulates in SpatiaLite's output buffer. WriteOffset gives its length, a null
// buffer yields an empty string, and the reset releases the buffer.
std::string SpatiaLitesEwkb(const Gaia& collection) {
    gaiaOutBuffer hex;
    gaiaOutBufferInitialize(&hex);
    gaiaToEWKB(&hex, collection.get());
    std::string text(hex.Buffer != nullptr ? hex.Buffer : "", static_cast<size_t>(hex.WriteOffset));
    gaiaOutBufferReset(&hex);
    return text;
}

// For point kinds no path end is recorded, so all points form one flat list. For every other kind,
// each vector of points becomes one path.
RowGeometry Shape(ShapeKind kind, const std::vector<Points>& paths, std::vector<uint32_t> polygonEnds = {}) {
    RowGeometry shape;
    shape.kind = kind;
    for (const Points& path : paths) {
        for (const Coordinate& point : path) shape.AddPoint(point.x, point.y);
        if (kind != ShapeKind::kPoint && kind != ShapeKind::kMultiPoint) shape.EndPath();
    }
    shape.polygonEnds = std::move(polygonEnds);
    return shape;
}

// The z value falls as the flat index i grows by 2 per point. Point k gets z − 2k; for z = 7, that
// is 7, then 5.
RowGeometry WithZ(const RowGeometry& flat, double z) {
    RowGeometry shape = flat;
    shape.hasZ = true;
    shape.coords.clear();
    for (size_t i = 0; i < flat.coords.size(); i += 2) shape.AddPoint(flat.coords[i], flat.coords[i + 1], z - i);
    return shape;
}

// SpatiaLite's blob and PostGIS's hex EWKB of every shape, as SpatiaLite's own
// encoders write them.
TEST(BlobEncoding, TheBytesOfSpatiaLitesOwnEncoder) {
    // A closed ring of 4 points whose first and last points are equal.
    const Points square = {{-76.5, 38.9}, {-76.4, 38.9}, {-76.4, 39.0}, {-76.5, 38.9}};
    // An interior ring that reaches out of the exterior: SpatiaLite's MBR is
    // the exterior's alone.
    const Points outside = {{-80, 30}, {-70, 30}, {-70, 40}, {-80, 30}};
    // Awkward doubles (a tiny value, negative zero, and the ±180 and 90 limits) check that
    // coordinates are copied bit for bit.
    const Points line = {{1e-9, -0.0}, {179.999999, -89.5}, {-180, 90}};
    struct Case {
        const char* name;
        RowGeometry shape;
    };
    // The cases include degenerate shapes: a one-point linestring, a zero-length path (0 0)–(0 0),
    // and an unclosed line used as a polygon ring. Both encoders must agree even on these.
    const std::vector<Case> cases = {
        {"point", Shape(ShapeKind::kPoint, {{{-76.123456789, 38.987654321}}})},
        {"point z", WithZ(Shape(ShapeKind::kPoint, {{{-70.25, 42.5}}}), -3.7)},
        {"linestring", Shape(ShapeKind::kLineString, {line})},
        {"linestring of one point", Shape(ShapeKind::kLineString, {{{5, 6}}})},
        {"polygon", Shape(ShapeKind::kPolygon, {square})},
        {"polygon with interior rings", Shape(ShapeKind::kPolygon, {square, outside, square})},
        {"multilinestring of one", Shape(ShapeKind::kMultiLineString, {line})},
        {"multilinestring", Shape(ShapeKind::kMultiLineString, {square, line, {{0, 0}, {0, 0}}})},
        {"multilinestring z", WithZ(Shape(ShapeKind::kMultiLineString, {square, line}), 12.5)},
        {"multipoint", Shape(ShapeKind::kMultiPoint, {{{1, 2}, {3, 4}, {-5, 0.5}}})},
        {"multipoint z", WithZ(Shape(ShapeKind::kMultiPoint, {{{1, 2}, {3, 4}}}), 7)},
        {"multipolygon", Shape(ShapeKind::kMultiPolygon, {outside, square, square, line}, {1, 3, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same SpatiaLite collection feeds both reference encoders. The comparisons require
        // byte-for-byte and character-for-character equality.
        const Gaia collection = ToGaia(c.shape);
        EXPECT_EQ(EncodeSpatiaLiteBlob(c.shape), SpatiaLitesBytes(collection));
        EXPECT_EQ(EncodeEwkbHex(c.shape), SpatiaLitesEwkb(collection));
    }
    // An empty shape stands for NULL.
    EXPECT_TRUE(EncodeSpatiaLiteBlob(RowGeometry{}).empty());
    EXPECT_TRUE(EncodeEwkbHex(RowGeometry{}).empty());
}

}  // namespace
}  // namespace keelson::testing
