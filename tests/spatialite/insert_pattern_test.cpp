// The insert pattern shared by every writer: one transaction, one statement,
// no duplicates, and a clean connection whatever happens inside a writer.
#include <stdexcept>
#include <string>

#include "layers/geometry_codec.h"
#include "spatialite/layer_insert.h"
#include "db/db_fixture.h"
#include "portrayal/area_rules.h"

namespace keelson::testing {
namespace {

using InsertPatternTest = DbTest;

// Holds the text between the INSERT target and kRcidTail. The statement is left open after FROM so
// that LayerInsert can complete the duplicate check with the table and the tail. The tail brings
// an eighth parameter, bound below to the row's RCID.
constexpr const char* kAreaAColumns =
    " (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, FillType, Geometry)"
    "         SELECT ?, ?, ?, ?, ?, ?, ?"
    "         WHERE NOT EXISTS (SELECT 1 FROM ";

// The connection is outside any transaction, runs triggers again and holds
// no statement of the writers (SpatiaLite's R*Tree tables keep statements of
// their own).
void ExpectCleanConnection(sqlite3* db) {
    // A non-zero autocommit means no transaction is left open.
    EXPECT_NE(sqlite3_get_autocommit(db), 0);
    int triggers = -1;
    // Passing -1 only reads the setting. A writer that switched triggers off must have switched
    // them back on.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggers);
    EXPECT_EQ(triggers, 1);
    // Walks every statement the connection still holds. SpatiaLite's own statements may remain,
    // but none may be a writer's INSERT, and none may be left mid-step.
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db, stmt)) {
        EXPECT_EQ(std::string(sqlite3_sql(stmt)).find("INSERT INTO"), std::string::npos)
            << sqlite3_sql(stmt);
        EXPECT_EQ(sqlite3_stmt_busy(stmt), 0) << sqlite3_sql(stmt);
    }
}

TEST_F(InsertPatternTest, AnExceptionInsideAWriterLeavesACleanConnection) {
    Bind();
    try {
        LayerInsert insert(handler.Connection(), "AREA_COMMON_A_10", kAreaAColumns, std::to_string(handler.ChartUid()),
                           kRcidTail);
        ASSERT_TRUE(insert);
        LayerRow& row = insert.Row();
        row.BindInt(1, handler.ChartUid());
        row.BindInt(2, 1);
        fixture.Edge(1, {{-70, 42}, {-69, 42}, {-69, 43}, {-70, 42}});
        RowGeometry square;
        ASSERT_TRUE(handler.AreaToPolygon(fixture.Area("BUAARE", 1, {{1, 1}}), square));
        // The geometry goes through the insert rather than the row, and lands in the seventh
        // placeholder, Geometry.
        insert.BindGeometry(7, EncodeSpatiaLiteBlob(square));
        row.BindInt(8, 1);
        insert.Step();
        // The throw comes after one successful step, so the writer's cleanup must run during
        // unwinding and keep that row.
        throw std::invalid_argument("invalid stod argument");
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid stod argument");
    }
    ExpectCleanConnection(handler.Connection());
    // The row stepped before the exception is kept, with its box.
    EXPECT_EQ(Count("AREA_COMMON_A_10"), 1);
    // The row also has its R*Tree entry, so SpatiaLite's triggers were on when it was stepped.
    EXPECT_EQ(Count("idx_AREA_COMMON_A_10_Geometry"), 1);

    fixture.Area("BUAARE", 2, {});
    // The chart now holds RCIDs 1 and 2. RCID 1 is already in the table and is skipped by the NOT
    // EXISTS check, so the count rises from 1 to 2, not 3.
    handler.ProcessAreaCommonA();
    EXPECT_EQ(Count("AREA_COMMON_A_10"), 2);
    ExpectCleanConnection(handler.Connection());

    // sqlite3_close returns SQLITE_BUSY while statements remain unfinalized, so SQLITE_OK also
    // shows that nothing was leaked.
    EXPECT_EQ(handler.CloseConnection(), SQLITE_OK);
}

TEST_F(InsertPatternTest, AStatementThatDoesNotPrepareIsReportedAndWritesNothing) {
    Bind();
    ::testing::internal::CaptureStdout();
    {
        LayerInsert insert(handler.Connection(), "NO_SUCH_TABLE_10", kAreaAColumns, std::to_string(handler.ChartUid()),
                           kRcidTail);
        // The insert sits in its own block so that its destructor runs before the capture ends.
        EXPECT_FALSE(insert);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "INSERT SQL error: no such table: NO_SUCH_TABLE_10\n");
    ExpectCleanConnection(handler.Connection());
}

TEST_F(InsertPatternTest, AFailedRowIsReportedAndTheOthersAreWritten) {
    Bind();
    // RAISE(ABORT) fails only the step for RCID 2. The writer reports it once and carries on with
    // RCID 3.
    ASSERT_EQ(sqlite3_exec(handler.Connection(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON AREA_COMMON_A_10 "
                           "WHEN NEW.RCID = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int32_t rcid : {1, 2, 3}) fixture.Area("BUAARE", rcid, {});
    ::testing::internal::CaptureStdout();
    handler.ProcessAreaCommonA();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "sqlite3_step() error: refused\n");
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT group_concat(RCID) FROM AREA_COMMON_A_10")[0][0], "1,3");
    ExpectCleanConnection(handler.Connection());
}

TEST_F(InsertPatternTest, RowsOfTheAreaFillAndBoundaryLayers) {
    Bind();
    fixture.Edge(1, {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    // BUAARE takes part in both layers, SEAARE only in the fill layer,
    // DEPARE in neither.
    fixture.Area("BUAARE", 11, {{1, 1}}, {{"OBJNAM", "Hull"}})
        .nationalAttributes.push_back({AttributeCode("NOBJNM"), Ucs2(u"K\u00f6ln")});
    fixture.Area("SEAARE", 12, {{1, 1}});
    fixture.Area("DEPARE", 13, {{1, 1}});
    // A ruin value of 2 leaves RCID 14 out of both tables.
    fixture.Area("BUAARE", 14, {{1, 1}}).ruin = 2;  // deleted by an update
    fixture.Area("BUAARE", 15, {});                  // no ring: NULL geometry
    // Area features are grouped by class code. Results below show 13 for BUAARE and 119 for
    // SEAARE, and a copy under 9999 with RCID 16 gives no row at all.
    AreaFeature unknown = fixture.chart.areaFeatures[13].front();
    unknown.rcid = 16;
    unknown.objl = 9999;  // a class the catalogue does not list
    fixture.chart.areaFeatures[9999].push_back(unknown);
    const AreaFeature& town = fixture.chart.areaFeatures[13][0];

    // The second pass writes nothing new, because every RCID is already present for this chart.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        handler.ProcessAreaCommonA();
        handler.ProcessAreaCommonL();
        ExpectCleanConnection(handler.Connection());
    }
    const std::string uid = std::to_string(handler.ChartUid());
    // Rows come in class order (13 before 119) and in feature order within a class. Absent names
    // read back as empty text, not NULL, and a feature without a ring still gets a row, with a
    // NULL geometry.
    EXPECT_EQ(QueryRows(handler.Connection(),
                        "SELECT CHARTID, RCID, OBJL, OBJNAM, NOBJNM, typeof(NOBJNM), FillType, "
                        "GeometryType(Geometry), SRID(Geometry) FROM AREA_COMMON_A_10 ORDER BY PK_UID"),
              (std::vector<std::vector<std::string>>{
                  {uid, "11", "13", "Hull", "K\u00f6ln", "text",
                   std::to_string(AreaFillType(handler, town, "BUAARE")), "POLYGON", "4326"},
                  {uid, "15", "13", "", "", "text",
                   std::to_string(AreaFillType(handler, fixture.chart.areaFeatures[13][2], "BUAARE")),
                   "NULL", "NULL"},
                  {uid, "12", "119", "", "", "text",
                   std::to_string(AreaFillType(handler, fixture.chart.areaFeatures[119][0], "SEAARE")),
                   "POLYGON", "4326"},
              }));
    // The boundary layer has no SEAARE row, and its geometry is the ring itself as a linestring.
    EXPECT_EQ(QueryRows(handler.Connection(),
                        "SELECT RCID, OBJNAM, LineType, AsText(Geometry) FROM AREA_COMMON_L_10 "
                        "ORDER BY PK_UID"),
              (std::vector<std::vector<std::string>>{
                  {"11", "Hull", std::to_string(AreaLineType(handler, town, "BUAARE")),
                   "LINESTRING(0 0, 1 0, 1 1, 0 0)"},
                  {"15", "", std::to_string(AreaLineType(handler, fixture.chart.areaFeatures[13][2], "BUAARE")),
                   "NULL"},
              }));
}

// The test is answered from the layer's own rows when it held none of the
// chart before, and by SQLite when it did: the same rows either way.
TEST_F(InsertPatternTest, ARecordGivenTwiceInAChartIsWrittenOnce) {
    Bind();
    fixture.Edge(1, {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    fixture.Area("BUAARE", 11, {{1, 1}}, {{"OBJNAM", "first"}});
    fixture.Area("BUAARE", 11, {{1, 1}}, {{"OBJNAM", "second"}});
    fixture.Area("BUAARE", 12, {{1, 1}});
    // In the first call, RCID 11 appears twice and the first occurrence, "first", is kept. The
    // second call repeats 11 and 12 and adds 13 twice; only 13 is new, and "third" wins.
    handler.ProcessAreaCommonA();
    fixture.Area("BUAARE", 13, {{1, 1}}, {{"OBJNAM", "third"}});
    fixture.Area("BUAARE", 13, {{1, 1}}, {{"OBJNAM", "fourth"}});
    handler.ProcessAreaCommonA();
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT group_concat(RCID || ':' || OBJNAM) FROM "
                                    "(SELECT RCID, OBJNAM FROM AREA_COMMON_A_10 ORDER BY PK_UID)")[0][0],
              "11:first,12:,13:third");
    // Three rows give exactly three R*Tree entries, so a skipped duplicate leaves no index entry.
    EXPECT_EQ(Count("idx_AREA_COMMON_A_10_Geometry"), 3);
}

TEST_F(InsertPatternTest, ChartsAreToldApartByTheirIdentifier) {
    Bind();
    fixture.Edge(1, {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    fixture.Area("BUAARE", 11, {{1, 1}});
    handler.ProcessAreaCommonA();
    ChartFixture other("OTHER.000");
    other.Edge(1, {{5, 5}, {6, 5}, {6, 6}, {5, 5}});
    other.Area("BUAARE", 11, {{1, 1}});
    // Binding OTHER.000 registers a second identifier, so the same RCID 11 is written again under
    // a different CHARTID.
    handler.BindChart(other.chart);
    handler.ProcessAreaCommonA();
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT count(DISTINCT CHARTID), count(*) FROM AREA_COMMON_A_10")[0],
              (std::vector<std::string>{"2", "2"}));
}

}  // namespace
}  // namespace keelson::testing
