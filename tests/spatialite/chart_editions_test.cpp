// CHART_EDITION beside the registry, and a chart's rows removed from every
// layer table with their R*Tree entries, whether SpatiaLite's triggers keep
// the R*Tree or not.
#include <set>

#include "db/chart_editions.h"
#include "spatialite/chart_tables.h"
#include "db/db_fixture.h"

namespace keelson::testing {
namespace {

using ChartEditionsTest = DbTest;

// A chart with a row in every layer table, the tiled ones included; its
// positions shifted by `offset` degrees.
void FillEveryLayer(ChartFixture& fixture, double offset) {
    // Each coordinate below is shifted by the same offset, so with 0.0 for the first chart and 1.0
    // for the second the two charts' geometries fall a whole degree apart and never share a point.
    const double o = offset;
    // Edge 1 is a closed ring of side 0.01 degrees that starts and ends at (o, o). With o = 1.0 it
    // runs from (1, 1) through (1.01, 1) and (1.01, 1.01) back to (1, 1).
    fixture.Edge(1, {{o, o}, {o + 0.01, o}, {o + 0.01, o + 0.01}, {o, o + 0.01}, {o, o}});
    // Edge 2 is an open two-point segment, the one the COALNE line below names by its id.
    fixture.Edge(2, {{o, o}, {o + 0.02, o + 0.02}});
    // Every area gets the same non-empty list, while an empty list gives a NULL geometry elsewhere
    // in these tests, so each area carries a geometry that the R*Tree check later has to see.
    // DEPARE and LNDARE also feed their tiled tables.
    fixture.Area("DEPARE", 10, {{1, 1}}, {{"DRVAL1", "0"}, {"DRVAL2", "5"}});
    fixture.Area("LNDARE", 11, {{1, 1}}, {{"OBJNAM", "Isle"}});
    fixture.Area("DRGARE", 12, {{1, 1}}, {{"DRVAL1", "3"}});
    fixture.Area("OBSTRN", 13, {{1, 1}});
    fixture.Area("SEAARE", 14, {{1, 1}});  // fill
    fixture.Area("RESARE", 15, {{1, 1}});  // boundary and marker
    fixture.Line("COALNE", 16, {2});
    // Node 20 lies inside the ring of edge 1 and is the position of the WRECKS point.
    fixture.Node(20, {o + 0.005, o + 0.005});
    // Node 21 also carries two three-value positions, which the SOUNDG point below uses to give
    // POINT_SOUNDG_10 its rows.
    fixture.Node(21, {o, o}, {{o + 0.001, o + 0.001, 4.5}, {o + 0.002, o + 0.002, 7.0}});
    fixture.Point("WRECKS", 17, 20);
    fixture.Point("SOUNDG", 18, 21);
}

// Lists the twelve tables FillEveryLayer reaches, in the order the writers run. The vector is a
// function-local static, so callers can hold the reference it returns.
const std::vector<std::string>& EveryLayerTable() {
    static const std::vector<std::string> tables = {
        "AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10", "LINE_COMMON_ML_10",
        "POINT_COMMON_ICON_10", "POINT_SOUNDG_10", "AREA_DEPARE_10", "AREA_LNDARE_10",
        "AREA_DRGARE_10", "AREA_OBSTRN_10", "AREA_DEPARE_TILED_10", "AREA_LNDARE_TILED_10",
    };
    return tables;
}

// The table's PK_UIDs with a geometry, and those its R*Tree holds.
std::pair<std::set<std::string>, std::set<std::string>> IndexedKeys(sqlite3* db, const std::string& table) {
    // Only rows with a non-NULL Geometry are collected, because SpatiaLite's R*Tree holds entries
    // only for non-NULL geometries.
    std::set<std::string> rows, indexed;
    for (const auto& row : QueryRows(db, "SELECT PK_UID FROM " + table + " WHERE Geometry IS NOT NULL")) {
        rows.insert(row[0]);
    }
    // SpatiaLite names the R*Tree of column Geometry idx_<table>_Geometry, and its pkid holds the
    // row's PK_UID. That makes the two sets directly comparable.
    for (const auto& row : QueryRows(db, "SELECT pkid FROM idx_" + table + "_Geometry")) indexed.insert(row[0]);
    return {rows, indexed};
}

// Runs the same removal twice. The first run keeps SpatiaLite's triggers. The second drops them
// after both charts are written, so RemoveChartRows must clear the R*Tree entries itself rather
// than rely on the triggers.
TEST_F(ChartEditionsTest, AChartsRowsGoFromEveryLayerTableWithTheirSpatialIndexEntries) {
    struct Case {
        const char* name;
        bool dropTriggers;  // as while a chart is written with SpatiaLite's triggers switched off
    };
    for (const Case& c : {Case{"SpatiaLite's triggers", false}, Case{"no triggers", true}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the template, so the second case sees none of the
        // first case's charts or dropped triggers.
        std::filesystem::remove(dbPath);
        std::filesystem::copy_file(TemplateDatabase(true), dbPath);
        DBHandler_Spatialite db;
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(db.InitDB(dbPath));
        // Two charts are written so that removing the first can be checked against the second
        // staying unchanged.
        ChartFixture first("FIRST.000"), second("SECOND.000");
        FillEveryLayer(first, 0.0);
        FillEveryLayer(second, 1.0);
        // The identifiers are kept in writing order: uids[0] is FIRST.000, which gets removed, and
        // uids[1] is SECOND.000, which stays.
        int32_t uids[2] = {};
        int i = 0;
        for (ChartFixture* chart : {&first, &second}) {
            // Each chart is bound first, and then every writer runs in turn, so every table in
            // EveryLayerTable gets rows for both charts.
            db.BindChart(chart->chart);
            db.PrepareChartTables();
            db.ProcessAreaCommonA();
            db.ProcessAreaCommonL();
            db.ProcessAreaCommonM();
            db.ProcessAreaCustomize();
            db.ProcessLineCommonML();
            db.ProcessPointCommonIcon();
            db.ProcessPointSOUNDG();
            db.ProcessAreaDEPARETiled();
            db.ProcessAreaLNDARETiled();
            uids[i++] = db.ChartUid();
        }
        // Flushing before the capture ends keeps the writers' buffered output out of the real
        // stdout.
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        const std::string kept = std::to_string(uids[1]);
        std::map<std::string, std::vector<std::vector<std::string>>> keptRows;
        for (const std::string& table : EveryLayerTable()) {
            for (int32_t uid : uids) {
                // This is a precondition: if a table had no rows for either chart, the removal
                // checks below would pass without proving anything.
                ASSERT_GT(QueryInt(db.Connection(), "SELECT count(*) FROM " + table + " WHERE CHARTID = " + std::to_string(uid)),
                          0)
                    << table;
            }
            // SELECT * includes PK_UID, so the later comparison also proves the kept rows were not
            // deleted and inserted again.
            keptRows[table] = QueryRows(db.Connection(), "SELECT * FROM " + table + " WHERE CHARTID = " + kept);
            // Triggers are dropped only after both charts are written, so the R*Tree already holds
            // both charts' entries. The names come from sqlite_master and are quoted for DROP
            // TRIGGER.
            if (c.dropTriggers) {
                for (const auto& trigger :
                     QueryRows(db.Connection(), "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '" +
                                          table + "'")) {
                    ASSERT_EQ(sqlite3_exec(db.Connection(), ("DROP TRIGGER \"" + trigger[0] + "\"").c_str(), nullptr, nullptr,
                                           nullptr),
                              SQLITE_OK);
                }
            }
        }
        // The expected tables are the same twelve as EveryLayerTable, here sorted by name.
        EXPECT_EQ(ChartLayerTables(db.Connection()), (std::vector<std::string>{
                                               "AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10",
                                               "AREA_DEPARE_10", "AREA_DEPARE_TILED_10", "AREA_DRGARE_10",
                                               "AREA_LNDARE_10", "AREA_LNDARE_TILED_10", "AREA_OBSTRN_10",
                                               "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10", "POINT_SOUNDG_10"}));

        ASSERT_TRUE(RemoveChartRows(db.Connection(), uids[0]));
        for (const std::string& table : EveryLayerTable()) {
            SCOPED_TRACE(table);
            EXPECT_EQ(QueryInt(db.Connection(), "SELECT count(*) FROM " + table + " WHERE CHARTID = " +
                                          std::to_string(uids[0])),
                      0);
            EXPECT_EQ(QueryRows(db.Connection(), "SELECT * FROM " + table + " WHERE CHARTID = " + kept), keptRows[table]);
            // A non-empty rows set keeps the equality from passing between two empty sets. Equal
            // sets mean no entry of the removed chart is left behind and no entry of the kept
            // chart was lost.
            const auto [rows, indexed] = IndexedKeys(db.Connection(), table);
            EXPECT_FALSE(rows.empty());
            EXPECT_EQ(indexed, rows);
        }
        // The registry row stays: the chart keeps its identifier for its new rows.
        EXPECT_EQ(QueryInt(db.Connection(), "SELECT count(*) FROM CHART_FILE_NAME"), 2);
        // The database is closed before the next case deletes and replaces its file.
        db.CloseDB();
    }
}

TEST_F(ChartEditionsTest, TheEditionRowIsWrittenReadAndRemovedWithTheChart) {
    StoredChart stored;
    // No registry yet: no such chart, and no error.
    ASSERT_TRUE(LookUpChart(handler.Connection(), IdentityOf("", "A.000"), stored));
    EXPECT_FALSE(stored.registered);
    EXPECT_FALSE(ChartEditionTableExists(handler.Connection()));

    ChartFixture other("B.000");
    // Renaming the fixture's chart makes IdentityOf("", "A.000") find it.
    fixture.chart.fileName = "A.000";
    ::testing::internal::CaptureStdout();
    // B.000 is registered first, so A.000 is not the registry's only row, and the later
    // RemoveChart must leave B.000 in place.
    handler.BindChart(other.chart);
    handler.BindChart(fixture.chart);
    ::testing::internal::GetCapturedStdout();
    // ChartUid follows the last BindChart, so this is A.000's identifier.
    const int32_t uid = handler.ChartUid();
    // Registered without an edition row (converted before editions were kept).
    ASSERT_TRUE(LookUpChart(handler.Connection(), IdentityOf("", "A.000"), stored));
    EXPECT_TRUE(stored.registered);
    EXPECT_EQ(stored.chartUid, uid);
    EXPECT_FALSE(stored.edition);

    ChartEdition edition;
    edition.edition = 4;
    edition.update = 5;
    edition.baseUpdate = 0;
    edition.baseIssueDate = "20240101";
    edition.updateIssueDate = "20240301";
    edition.applicationDate = "20240101";
    edition.files = {"/c/A.000", "/c/A.001", "/c/A.002"};
    // One identity per file. The row below shows the first value of each pair written in decimal
    // to one column and the second written as eight uppercase hex digits to the next. The {0, 0}
    // pair comes out as "0" and "00000000".
    edition.identities = {{1054018, 0xB904F9BEu}, {2172, 0x5555AD03u}, {0, 0}};
    edition.complete = false;
    // The expected row lists columns in this order: the identifier, the three numbers, the three
    // dates, the newline-joined files, sizes and hex values, and then complete as 0.
    ASSERT_TRUE(WriteChartEdition(handler.Connection(), uid, edition));
    ASSERT_TRUE(LookUpChart(handler.Connection(), IdentityOf("", "A.000"), stored));
    ASSERT_TRUE(stored.edition);
    EXPECT_EQ(*stored.edition, edition);
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT * FROM CHART_EDITION"),
              (std::vector<std::vector<std::string>>{{std::to_string(uid), "4", "5", "0", "20240101", "20240301",
                                                      "20240101", "/c/A.000\n/c/A.001\n/c/A.002",
                                                      "1054018\n2172\n0", "B904F9BE\n5555AD03\n00000000", "0"}}));

    // A later state replaces the row; a base cell alone has no update date.
    ChartEdition later;
    // Every other field of later is left at its default. The whole stored edition equals later, so
    // a write replaces every column and merges nothing from the earlier row.
    later.edition = 5;
    later.files = {"/c/A.000"};
    ASSERT_TRUE(WriteChartEdition(handler.Connection(), uid, later));
    ASSERT_TRUE(LookUpChart(handler.Connection(), IdentityOf("", "A.000"), stored));
    EXPECT_EQ(*stored.edition, later);
    // Still one row, because the second write hit the same CHART_UID primary key.
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*) FROM CHART_EDITION"), 1);

    // RemoveChart takes both the registry row and the edition row, and leaves the other chart's
    // registry row.
    ASSERT_TRUE(RemoveChart(handler.Connection(), uid));
    ASSERT_TRUE(LookUpChart(handler.Connection(), IdentityOf("", "A.000"), stored));
    EXPECT_FALSE(stored.registered);
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*) FROM CHART_EDITION"), 0);
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT CHART_NAME FROM CHART_FILE_NAME"),
              (std::vector<std::vector<std::string>>{{"B.000"}}));
}

// A table written before file lengths, CRCs and completeness were kept:
// its rows read as not knowing their files' bytes, and the next row written
// adds the columns.
TEST_F(ChartEditionsTest, AnEditionTableOfTheEarlierLayoutIsReadAndCompleted) {
    ::testing::internal::CaptureStdout();
    handler.BindChart(fixture.chart);
    ::testing::internal::GetCapturedStdout();
    const int32_t uid = handler.ChartUid();
    // The table is built by hand in the older layout, with FILES but no FILE_SIZES, FILE_CRCS or
    // COMPLETE columns.
    ASSERT_EQ(sqlite3_exec(handler.Connection(),
                           ("CREATE TABLE CHART_EDITION (CHART_UID INTEGER NOT NULL PRIMARY KEY, EDTN INTEGER,"
                            " UPDN INTEGER, BASE_UPDN INTEGER, BASE_ISDT TEXT, UPDN_ISDT TEXT, UADT TEXT, FILES TEXT);"
                            "INSERT INTO CHART_EDITION VALUES (" +
                            std::to_string(uid) + ", 4, 2, 0, '20240101', '20240201', '20240101', '/c/A.000\n/c/A.001\n/c/A.002')")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    StoredChart stored;
    ASSERT_TRUE(LookUpChart(handler.Connection(), IdentityOf("", fixture.chart.fileName), stored));
    // A row without the newer columns reads with no identities and with complete true.
    ASSERT_TRUE(stored.edition);
    EXPECT_EQ(stored.edition->update, 2);
    EXPECT_EQ(stored.edition->files.size(), 3u);
    EXPECT_TRUE(stored.edition->identities.empty());
    EXPECT_TRUE(stored.edition->complete);

    ChartEdition edition = *stored.edition;
    edition.update = 3;
    edition.files.push_back("/c/A.003");
    // Four identities match the four files. 0xFFFFFFFF checks that the top of the 32-bit range is
    // written as FFFFFFFF.
    edition.identities = {{1, 1}, {2, 2}, {3, 3}, {4, 0xFFFFFFFFu}};
    ASSERT_TRUE(WriteChartEdition(handler.Connection(), uid, edition));
    ASSERT_TRUE(LookUpChart(handler.Connection(), IdentityOf("", fixture.chart.fileName), stored));
    EXPECT_EQ(*stored.edition, edition);
    // The added columns now exist. COMPLETE is 1 because complete was carried over from the row as
    // it was read.
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT FILE_SIZES, FILE_CRCS, COMPLETE FROM CHART_EDITION"),
              (std::vector<std::vector<std::string>>{{"1\n2\n3\n4", "00000001\n00000002\n00000003\nFFFFFFFF", "1"}}));

    // Lines that do not match FILES tell nothing.
    ASSERT_EQ(sqlite3_exec(handler.Connection(), "UPDATE CHART_EDITION SET FILE_SIZES = '1\n2'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // FILE_SIZES now has two lines against four files while FILE_CRCS still has four, and the
    // mismatch in one column is enough to drop every identity.
    ASSERT_TRUE(LookUpChart(handler.Connection(), IdentityOf("", fixture.chart.fileName), stored));
    EXPECT_TRUE(stored.edition->identities.empty());
}

TEST_F(ChartEditionsTest, ADatabaseThatRefusesTheEditionRowIsReported) {
    ::testing::internal::CaptureStdout();
    handler.BindChart(fixture.chart);
    ::testing::internal::GetCapturedStdout();
    // The table must exist before a trigger can be attached to it. RAISE(ABORT) then makes any
    // insert into CHART_EDITION fail.
    ASSERT_EQ(sqlite3_exec(handler.Connection(),
                           "CREATE TABLE CHART_EDITION (CHART_UID INTEGER NOT NULL PRIMARY KEY, EDTN INTEGER,"
                           " UPDN INTEGER, BASE_UPDN INTEGER, BASE_ISDT TEXT, UPDN_ISDT TEXT, UADT TEXT, FILES TEXT);"
                           "CREATE TRIGGER refuse BEFORE INSERT ON CHART_EDITION"
                           " BEGIN SELECT RAISE(ABORT, 'editions closed'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(WriteChartEdition(handler.Connection(), handler.ChartUid(), ChartEdition{}));
    // The failure is reported as exactly one line: the table name, "SQL error:", and the message
    // the trigger raised.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "CHART_EDITION SQL error: editions closed\n");
}

}  // namespace
}  // namespace keelson::testing
