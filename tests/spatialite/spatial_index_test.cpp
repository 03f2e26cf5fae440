// The layers' spatial indexes filled once per layer instead of by
// SpatiaLite's triggers row by row: the database must end up as the triggers
// would have left it, and a table with a trigger of anyone else keeps every
// trigger firing.
#include <filesystem>
#include <string>
#include <vector>

#include "spatialite/layer_insert.h"
#include "spatialite/spatial_index.h"
#include "db/db_fixture.h"

namespace keelson::testing {
namespace {

const char* const kLayerTables[] = {
    "AREA_COMMON_A_10",     "AREA_COMMON_L_10", "AREA_COMMON_M_10", "LINE_COMMON_ML_10",
    "POINT_COMMON_ICON_10", "POINT_SOUNDG_10",  "AREA_DEPARE_10",   "AREA_LNDARE_10",
    "AREA_DRGARE_10",       "AREA_OBSTRN_10",
};

bool TriggersEnabled(sqlite3* db) {
    int enabled = -1;
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &enabled);
    return enabled == 1;
}

// A small cell and a large one.
std::vector<std::string> Cells() { return {RealCell("US5BOSCD/US5BOSCD.000"), RealCell("US4MD81M/US4MD81M.000")}; }

class SpatialIndexTest : public DbTest {
protected:
    // The rows of `tables` (PK_UID kept) copied into a database made at
    // `referencePath` with the same tables, every trigger on: the R*Trees
    // must hold the same boxes, bit for bit, one per row with a geometry.
    void ExpectBoxesAsSpatiaLiteMakesThem(const std::string& referencePath, const std::vector<std::string>& tables) {
        std::filesystem::copy_file(TemplateDatabase(true), referencePath);
        DBHandler_Spatialite reference;
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(reference.InitDB(referencePath));
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(sqlite3_exec(reference.Connection(), ("ATTACH '" + dbPath + "' AS bulk").c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
        for (const std::string& t : tables) {
            SCOPED_TRACE(t);
            const std::string index = "idx_" + t + "_Geometry";
            ASSERT_EQ(sqlite3_exec(reference.Connection(), ("INSERT INTO main." + t + " SELECT * FROM bulk." + t).c_str(),
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(reference.Connection());
            EXPECT_EQ(QueryInt(reference.Connection(), "SELECT count(*) FROM bulk." + index),
                      QueryInt(reference.Connection(), "SELECT count(*) FROM bulk." + t + " WHERE Geometry IS NOT NULL"));
            EXPECT_EQ(QueryInt(reference.Connection(), "SELECT count(*) FROM (SELECT * FROM bulk." + index +
                                                 " EXCEPT SELECT * FROM main." + index + ")"),
                      0);
            EXPECT_EQ(QueryInt(reference.Connection(), "SELECT count(*) FROM (SELECT * FROM main." + index +
                                                 " EXCEPT SELECT * FROM bulk." + index + ")"),
                      0);
        }
        reference.CloseDB();
    }

    // Areas of the fill layer, each a small square of its own.
    void Squares(const std::vector<int32_t>& rcids) {
        for (int32_t rcid : rcids) {
            const double x = -70 - rcid * 0.01;
            fixture.Edge(rcid, {{x, 42}, {x + 0.005, 42}, {x + 0.005, 42.005}, {x, 42}});
            fixture.Area("BUAARE", rcid, {{rcid, 1}});
        }
    }
};

TEST_F(SpatialIndexTest, TheDatabaseIsWhatSpatiaLitesTriggersWouldHaveMade) {
    // Two charts, the second added to the rows and boxes of the first.
    const std::vector<std::string> cells = Cells();
    std::vector<Chart> charts(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const std::string out = ConvertCell(handler, charts[i], cells[i]);
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        EXPECT_TRUE(TriggersEnabled(handler.Connection()));
    }

    ExpectBoxesAsSpatiaLiteMakesThem(dir.File("reference.sqlite"),
                                     std::vector<std::string>(std::begin(kLayerTables), std::end(kLayerTables)));

    const std::string frame = "BuildMbr(-71.06, 42.33, -70.96, 42.40)";  // Boston harbour
    int64_t framed = 0;
    for (const char* table : kLayerTables) {
        SCOPED_TRACE(table);
        const std::string t = table;
        EXPECT_EQ(QueryInt(handler.Connection(), "SELECT CheckSpatialIndex('" + t + "', 'Geometry')"), 1);

        // Every geometry is of the type and SRID the table declares.
        EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*) FROM " + t +
                                           " JOIN geometry_columns ON f_table_name = lower('" + t +
                                           "') WHERE Geometry IS NOT NULL AND "
                                           "GeometryConstraints(Geometry, geometry_type, srid) <> 1"),
                  0);

        // A query through the index finds what a scan of the whole table finds.
        const std::string scan = "SELECT group_concat(PK_UID) FROM (SELECT PK_UID FROM " + t +
                                 " WHERE MbrIntersects(Geometry, " + frame + ")";
        const auto all = QueryRows(handler.Connection(), scan + " ORDER BY PK_UID)");
        const auto indexed = QueryRows(
            handler.Connection(), scan + " AND PK_UID IN (SELECT ROWID FROM SpatialIndex WHERE f_table_name = '" + t +
                            "' AND search_frame = " + frame + ") ORDER BY PK_UID)");
        EXPECT_EQ(indexed, all);
        framed += QueryInt(handler.Connection(), "SELECT count(*) FROM " + t + " WHERE MbrIntersects(Geometry, " + frame + ")");

        // The last insert is recorded, as the trigger records it.
        if (Count(t) > 0) {
            const std::string times = "FROM geometry_columns_time WHERE f_table_name = lower('" + t + "')";
            EXPECT_NE(QueryText(handler.Connection(), "SELECT last_insert " + times),
                      QueryText(handler.Connection(), "SELECT last_update " + times));
        }
    }
    EXPECT_GT(framed, 100);  // the frame holds rows of several layers
}

TEST_F(SpatialIndexTest, BoxesAreRoundedAsTheTriggerRoundsThem) {
    // The trigger's box goes through "%1.12f" before the R*Tree rounds it
    // outwards to float: an edge a hair off a float value lands on it, where
    // the raw double would be rounded out to the next float.
    Bind();
    const double off[] = {1e-13, -1e-13, 3e-13, 0};
    int32_t rcid = 1;
    for (double a : off) {
        for (double b : off) {
            fixture.Edge(rcid, {{-70 + a, 42 + b}, {-69.5 + b, 42 + a}, {-69.5 + b, 42.5 - a}, {-70 + a, 42 + b}});
            fixture.Area("BUAARE", rcid, {{rcid, 1}});
            ++rcid;
        }
    }
    handler.ProcessAreaCommonA();
    EXPECT_EQ(Count("idx_AREA_COMMON_A_10_Geometry"), 16);
    ExpectBoxesAsSpatiaLiteMakesThem(dir.File("reference.sqlite"), {"AREA_COMMON_A_10"});
}

TEST_F(SpatialIndexTest, ATableWithATriggerOfItsOwnKeepsEveryTriggerFiring) {
    Bind();
    ASSERT_EQ(sqlite3_exec(handler.Connection(),
                           "CREATE TABLE audit (rcid INTEGER);"
                           "CREATE TRIGGER audit_insert AFTER INSERT ON AREA_COMMON_A_10 "
                           "BEGIN INSERT INTO audit VALUES (NEW.RCID); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    bool rtree = false;
    bool insertTime = false;
    EXPECT_FALSE(OnlySpatiaLiteTriggers(handler.Connection(), "AREA_COMMON_A_10", "geometry", &rtree, &insertTime));
    EXPECT_TRUE(OnlySpatiaLiteTriggers(handler.Connection(), "AREA_COMMON_L_10", "geometry", &rtree, &insertTime));
    EXPECT_TRUE(rtree && insertTime);

    Squares({1, 2, 3});
    handler.ProcessAreaCommonA();
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT group_concat(rcid) FROM audit")[0][0], "1,2,3");
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*) FROM idx_AREA_COMMON_A_10_Geometry"), 3);
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT CheckSpatialIndex('AREA_COMMON_A_10', 'Geometry')"), 1);
    EXPECT_TRUE(TriggersEnabled(handler.Connection()));
}

TEST_F(SpatialIndexTest, AnIndexThatCannotTakeTheBoxesLosesTheLayerWithOneReport) {
    Bind();
    ASSERT_EQ(sqlite3_exec(handler.Connection(), "DROP TABLE idx_AREA_COMMON_A_10_Geometry", nullptr, nullptr, nullptr),
              SQLITE_OK);
    Squares({1, 2, 3});
    ::testing::internal::CaptureStdout();
    handler.ProcessAreaCommonA();
    handler.ProcessAreaCommonL();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "spatial index SQL error: no such table: idx_AREA_COMMON_A_10_geometry; rows of "
              "AREA_COMMON_A_10 for chart TEST0001.000 rolled back\n");
    EXPECT_EQ(Count("AREA_COMMON_A_10"), 0);  // no row without its box
    EXPECT_EQ(Count("AREA_COMMON_L_10"), 3);
    EXPECT_EQ(Count("idx_AREA_COMMON_L_10_Geometry"), 3);
    EXPECT_TRUE(TriggersEnabled(handler.Connection()));
    EXPECT_NE(sqlite3_get_autocommit(handler.Connection()), 0);
}

TEST_F(SpatialIndexTest, RowsAlreadyThereKeepTheirBoxesAndOnlyNewRowsGetOne) {
    Bind();
    // A row another writer added, with SpatiaLite's triggers, and a stale box
    // under the rowid the next row will take (the trigger replaces it).
    ASSERT_EQ(sqlite3_exec(handler.Connection(),
                           "INSERT INTO AREA_COMMON_A_10 (PK_UID, CHARTID, RCID, Geometry) VALUES "
                           "(7, 99, 1, BuildMbr(1, 2, 3, 4, 4326));"
                           "INSERT INTO idx_AREA_COMMON_A_10_Geometry VALUES (8, 10, 11, 10, 11)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    Squares({1, 2});
    handler.ProcessAreaCommonA();
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT pkid, xmin, xmax, ymin, ymax FROM idx_AREA_COMMON_A_10_Geometry "
                                    "WHERE pkid IN (7, 8) ORDER BY pkid"),
              (std::vector<std::vector<std::string>>{{"7", "1.0", "3.0", "2.0", "4.0"},
                                                     {"8", "-70.0100021362305", "-70.004997253418", "42.0",
                                                      "42.0050010681152"}}));
    EXPECT_EQ(Count("idx_AREA_COMMON_A_10_Geometry"), 3);
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT CheckSpatialIndex('AREA_COMMON_A_10', 'Geometry')"), 1);
}

}  // namespace
}  // namespace keelson::testing
