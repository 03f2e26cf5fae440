// The Web-Mercator tile grid and the tiled depth and land layers.
#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "db/geometry.h"
#include "layers/geometry_codec.h"
#include "db_fixture.h"

namespace keelson::testing {
namespace {

// The usual slippy-map tile of a point, rows counted from the north.
TileIndex SlippyTile(double lon, double lat, int level) {
    // n is the number of tiles along each axis, 2^level, and the row comes from the Mercator y of
    // the latitude. At level 10 the point (0, 0) gives column floor(180 / 360 * 1024) = 512 and
    // row floor(1 / 2 * 1024) = 512.
    const double n = std::ldexp(1.0, level);
    const double phi = lat * M_PI / 180;
    TileIndex tile;
    tile.column = static_cast<int32_t>(std::floor((lon + 180) / 360 * n));
    tile.row = static_cast<int32_t>(std::floor((1 - std::asinh(std::tan(phi)) / M_PI) / 2 * n));
    tile.level = level;
    return tile;
}

// Longitude 180 maps to column 1024 rather than wrapping to 0. Latitudes at or past ±85.06 stop at
// row 1024 in the north and row 0 in the south instead of running further; rows here grow
// northward.
TEST(LonLatToTileTest, TheGridOfLevel10) {
    struct Case {
        double lon, lat;
        int32_t column, row;
    };
    const std::vector<Case> cases = {
        {0, 0, 512, 512},
        {-180, 0, 0, 512},
        {180, 0, 1024, 512},  // one beyond the last column
        {0, 85.06, 512, 1024},  // at or beyond the northern limit: one beyond the last row
        {0, 89.9, 512, 1024},
        {0, -85.06, 512, 0},
        {0, -90, 512, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lon) + "," + std::to_string(c.lat));
        const TileIndex tile = LonLatToTile(c.lon, c.lat, 10);
        EXPECT_EQ(tile.column, c.column);
        EXPECT_EQ(tile.row, c.row);
        EXPECT_EQ(tile.level, 10);
    }
}

// Away from tile edges the grid is the usual one, its rows counted from the
// south.
TEST(LonLatToTileTest, AgreesWithTheUsualTilesAwayFromEdges) {
    // Points well inside their tiles at each tested level, so small differences between the two
    // formulas cannot move a point across a tile edge.
    const std::vector<std::pair<double, double>> points = {
        {-71.0589, 42.3601}, {-76.48, 38.97}, {-152.4, 57.8}, {151.21, -33.87}, {2.35, 48.86}, {-0.1, -0.1}};
    for (int level : {4, 10, 14}) {
        for (const auto& [lon, lat] : points) {
            SCOPED_TRACE(std::to_string(level) + ": " + std::to_string(lon) + "," + std::to_string(lat));
            const TileIndex ours = LonLatToTile(lon, lat, level);
            const TileIndex usual = SlippyTile(lon, lat, level);
            EXPECT_EQ(ours.column, usual.column);
            // Rows are mirrored: at level 4 a usual row 5 is row 16 - 1 - 5 = 10 here.
            EXPECT_EQ(ours.row, (1 << level) - 1 - usual.row);
        }
    }
}

// Adds Ask, which hands encoded geometries to SpatiaLite as bound blobs so that pieces can be
// checked with its own functions.
class TiledTest : public DbTest {
protected:
    // SpatiaLite's answer to a question about an encoded geometry.
    std::string Ask(const std::string& sql, const RowGeometry& a, const RowGeometry* b = nullptr) {
        // Both blobs are encoded before binding and live until the function returns. SQLITE_STATIC
        // makes SQLite read them in place during the step, so they must outlive it.
        const std::vector<unsigned char> first = EncodeSpatiaLiteBlob(a);
        std::vector<unsigned char> second;
        if (b != nullptr) second = EncodeSpatiaLiteBlob(*b);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(handler.Connection(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        sqlite3_bind_blob(stmt, 1, first.data(), static_cast<int>(first.size()), SQLITE_STATIC);
        if (b != nullptr) sqlite3_bind_blob(stmt, 2, second.data(), static_cast<int>(second.size()), SQLITE_STATIC);
        // "none" stands for no row or a NULL result, so a failed question cannot match "1" or a
        // number.
        std::string answer = "none";
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return answer;
    }
};

TEST_F(TiledTest, AnAreaInsideOneTileIsOnePieceEqualToIt) {
    Bind();
    // A triangle 0.2 degrees wide and 0.03 high. At level 10 a tile is 360 / 1024 ≈ 0.35 degrees
    // wide, and both ends fall in column floor((-71.3 + 180) / 360 * 1024) = 309, so the area lies
    // in one tile.
    fixture.Edge(1, {{-71.3, 42.35}, {-71.1, 42.35}, {-71.1, 42.38}, {-71.3, 42.35}});
    const AreaFeature& area = fixture.Area("DEPARE", 1, {{1, 1}});
    const std::vector<TilePiece> pieces = handler.TileArea(area);
    ASSERT_EQ(pieces.size(), 1u);
    const TileIndex tile = LonLatToTile(-71.2, 42.36, 10);
    EXPECT_EQ(pieces[0].column, tile.column);
    EXPECT_EQ(pieces[0].row, tile.row);
    EXPECT_EQ(pieces[0].level, 10);
    RowGeometry whole;
    // AreaToPolygon builds the whole area as one polygon, the reference each piece is compared
    // with.
    ASSERT_TRUE(handler.AreaToPolygon(area, whole));
    EXPECT_EQ(Ask("SELECT ST_Equals(?1, ?2)", pieces[0].geometry, &whole), "1");
    EXPECT_EQ(Ask("SELECT SRID(?1)", pieces[0].geometry), "4326");
}

// An L around the point (0, 0), where four tiles meet: the tile it misses
// gives no piece.
TEST_F(TiledTest, AnAreaAcrossTileEdgesIsOnePiecePerTileItOverlaps) {
    Bind();
    // A square of side 0.2 centred on (0, 0), with everything east and north of (-0.02, -0.02) cut
    // away. The cut-away corner holds all of the area's share of column 512, row 512, which
    // therefore gets no piece.
    fixture.Edge(1, {{-0.1, -0.1}, {0.1, -0.1}, {0.1, -0.02}, {-0.02, -0.02}, {-0.02, 0.1},
                     {-0.1, 0.1}, {-0.1, -0.1}});
    const AreaFeature& area = fixture.Area("DEPARE", 1, {{1, 1}});
    const std::vector<TilePiece> pieces = handler.TileArea(area);
    ASSERT_EQ(pieces.size(), 3u);
    // By column, then by row.
    EXPECT_EQ(std::make_pair(pieces[0].column, pieces[0].row), std::make_pair(511, 511));
    EXPECT_EQ(std::make_pair(pieces[1].column, pieces[1].row), std::make_pair(511, 512));
    EXPECT_EQ(std::make_pair(pieces[2].column, pieces[2].row), std::make_pair(512, 511));
    RowGeometry whole;
    ASSERT_TRUE(handler.AreaToPolygon(area, whole));
    double total = 0;
    for (const TilePiece& piece : pieces) {
        EXPECT_EQ(Ask("SELECT GeometryType(?1)", piece.geometry), "POLYGON");
        // Every piece must lie within the area, and the pieces' areas must add up to the whole
        // (0.04 - 0.0144 = 0.0256), so nothing is lost or counted twice.
        EXPECT_EQ(Ask("SELECT ST_Within(?1, ?2)", piece.geometry, &whole), "1");
        total += std::stod(Ask("SELECT ST_Area(?1)", piece.geometry));
    }
    EXPECT_NEAR(total, std::stod(Ask("SELECT ST_Area(?1)", whole)), 1e-12);
}

TEST_F(TiledTest, AreasWithoutRingsOrOffTheGlobeGiveNoPieces) {
    Bind();
    // A ring at longitude 1000 is off the globe. Area 1 has no rings at all and area 2 uses this
    // ring, and neither may give a piece.
    fixture.Edge(1, {{1000, 1000}, {1001, 1000}, {1001, 1001}, {1000, 1000}});
    EXPECT_TRUE(handler.TileArea(fixture.Area("DEPARE", 1, {})).empty());
    EXPECT_TRUE(handler.TileArea(fixture.Area("DEPARE", 2, {{1, 1}})).empty());
}

// Real depth areas cut at level 10: the pieces of each area add up to it, and
// the writer keeps every piece, also where a cut leaves several polygons of
// one area in the same tile.
TEST_F(TiledTest, RealDepthAreasAreCutIntoPiecesThatAddUpToThem) {
    // Loading prints to stderr, captured here only to keep the test quiet. Edges are completed
    // from their connected nodes before coordinates are scaled, and only then is the chart bound.
    const std::string cell = RealCell("US4MD81M/US4MD81M.000");
    Chart chart;
    ::testing::internal::CaptureStderr();
    chart.LoadCodeNameSystem(KEELSON_GDAL_DATA_DIR);
    ASSERT_EQ(chart.S57Load(cell), 0);
    for (auto& entry : chart.edges) entry.second.CompleteEdge(chart.connectedNodes);
    chart.ScaleCoordinates();
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStdout();
    handler.BindChart(chart);
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();

    // Features are grouped by object class code; the cell must hold depth areas for the test to
    // mean anything.
    const auto depthAreas = chart.areaFeatures.find(42);  // DEPARE
    ASSERT_NE(depthAreas, chart.areaFeatures.end());
    size_t areasAcrossTiles = 0;
    size_t allPieces = 0;
    size_t tilesWithSeveralPieces = 0;
    for (const AreaFeature& area : depthAreas->second) {
        SCOPED_TRACE("DEPARE " + std::to_string(area.rcid));
        RowGeometry whole;
        ASSERT_TRUE(handler.AreaToPolygon(area, whole));
        const double wholeArea = std::stod(Ask("SELECT ST_Area(?1)", whole));
        const std::vector<TilePiece> pieces = handler.TileArea(area);
        ASSERT_FALSE(pieces.empty());
        std::set<std::tuple<int32_t, int32_t, int32_t>> keys;
        std::set<std::pair<int32_t, int32_t>> tiles;
        double total = 0;
        for (const TilePiece& piece : pieces) {
            // Within one area each (column, row, piece) key must be new; the piece number tells
            // apart several polygons of the area that fall in the same tile.
            EXPECT_TRUE(keys.insert({piece.column, piece.row, piece.piece}).second);
            // A second insert of the same tile means a cut left more than one polygon there.
            if (!tiles.insert({piece.column, piece.row}).second) ++tilesWithSeveralPieces;
            total += std::stod(Ask("SELECT ST_Area(?1)", piece.geometry));
        }
        // The tolerance is relative, one billionth of the area, with a floor of 1e-15 from the
        // 1e-6 lower bound, so that a tiny area is not held to exact equality.
        EXPECT_NEAR(total, wholeArea, 1e-9 * std::max(wholeArea, 1e-6));
        if (tiles.size() > 1) ++areasAcrossTiles;
        allPieces += pieces.size();
    }
    // These two guards make sure the cell exercises both pieces across tiles and several pieces in
    // one tile; without them the sums above could pass on trivial data.
    EXPECT_GT(areasAcrossTiles, 0u) << "no depth area of the cell crosses a level-10 tile edge";
    EXPECT_GT(tilesWithSeveralPieces, 0u) << "no cut leaves two polygons in one tile";

    handler.ProcessAreaDEPARETiled();
    // One row per piece, so pieces sharing a tile are all written and none replaces another.
    EXPECT_EQ(Count("AREA_DEPARE_TILED_10"), static_cast<int64_t>(allPieces));
}

TEST_F(TiledTest, TheTiledWritersCreateTheirTablesAndWriteOneRowPerPiece) {
    Bind();
    // The L-shaped depth area from above, spread over three tiles. Edge 2's triangle lies in one
    // tile and serves both a deleted depth area and a land area with a national name.
    fixture.Edge(1, {{-0.1, -0.1}, {0.1, -0.1}, {0.1, -0.02}, {-0.02, -0.02}, {-0.02, 0.1},
                     {-0.1, 0.1}, {-0.1, -0.1}});
    fixture.Edge(2, {{-71.3, 42.35}, {-71.1, 42.35}, {-71.1, 42.38}, {-71.3, 42.35}});
    fixture.Area("DEPARE", 1, {{1, 1}}, {{"DRVAL1", "5"}, {"DRVAL2", "10"}});
    // ruin 2 marks the area deleted, so it must give no rows.
    fixture.Area("DEPARE", 2, {{2, 1}}).ruin = 2;
    // The national name is given as UCS-2 and must read back as the same name in NOBJNM.
    fixture.Area("LNDARE", 3, {{2, 1}}, {{"OBJNAM", "Isle"}})
        .nationalAttributes.push_back({AttributeCode("NOBJNM"), Ucs2(u"\u00cele")});
    // Running both writers twice must still give one set of rows, so a second pass replaces the
    // chart's pieces rather than adding to them.
    for (int pass = 0; pass < 2; ++pass) {
        handler.ProcessAreaDEPARETiled();
        handler.ProcessAreaLNDARETiled();
    }
    const std::string uid = std::to_string(handler.ChartUid());
    // DRVAL values come back as "5.0" and "10.0" because the columns are DOUBLE. Rows in PK_UID
    // order follow TileArea's order, by column and then by row.
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT CHARTID, RCID, OBJL, DRVAL1, DRVAL2, TILE_LEVEL, TILE_X, "
                                    "TILE_Y, GeometryType(Geometry) FROM AREA_DEPARE_TILED_10 ORDER BY PK_UID"),
              (std::vector<std::vector<std::string>>{
                  {uid, "1", "42", "5.0", "10.0", "10", "511", "511", "POLYGON"},
                  {uid, "1", "42", "5.0", "10.0", "10", "511", "512", "POLYGON"},
                  {uid, "1", "42", "5.0", "10.0", "10", "512", "511", "POLYGON"},
              }));
    const TileIndex tile = LonLatToTile(-71.2, 42.36, 10);
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT CHARTID, RCID, OBJL, OBJNAM, NOBJNM, TILE_LEVEL, TILE_X, "
                                    "TILE_Y FROM AREA_LNDARE_TILED_10"),
              (std::vector<std::vector<std::string>>{{uid, "3", "71", "Isle", "\u00cele", "10",
                                                      std::to_string(tile.column), std::to_string(tile.row)}}));

    // geometry_columns is queried with lower-case names; each tiled table must be registered with
    // SRID 4326, two dimensions and its spatial index enabled.
    for (const char* table : {"area_depare_tiled_10", "area_lndare_tiled_10"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(QueryRows(handler.Connection(), std::string("SELECT geometry_type, coord_dimension, srid, "
                                                    "spatial_index_enabled FROM geometry_columns WHERE "
                                                    "f_table_name = '") + table + "'"),
                  (std::vector<std::vector<std::string>>{{"3", "2", "4326", "1"}}));
        const auto index = QueryRows(handler.Connection(), std::string("PRAGMA index_info(idx_") + table + "_TILE)");
        std::vector<std::string> columns;
        for (const auto& row : index) columns.push_back(row[2]);
        EXPECT_EQ(columns, (std::vector<std::string>{"CHARTID", "RCID", "TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE"}));
    }
    // The exact column list, each as "name type", including TILE_PIECE and the POLYGON geometry
    // column.
    const auto columns = QueryRows(handler.Connection(), "PRAGMA table_info(AREA_DEPARE_TILED_10)");
    std::vector<std::string> names;
    for (const auto& row : columns) names.push_back(row[1] + " " + row[2]);
    EXPECT_EQ(names, (std::vector<std::string>{"PK_UID INTEGER", "CHARTID INTEGER", "RCID INTEGER",
                                               "OBJL INTEGER", "DRVAL1 DOUBLE", "DRVAL2 DOUBLE",
                                               "TILE_LEVEL INTEGER", "TILE_X INTEGER", "TILE_Y INTEGER",
                                               "TILE_PIECE INTEGER", "Geometry POLYGON"}));
}

}  // namespace
}  // namespace keelson::testing
