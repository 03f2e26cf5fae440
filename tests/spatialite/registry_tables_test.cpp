// The chart registry and the layer tables.
#include <cctype>
#include <cstdio>

#include "db/db_fixture.h"

namespace keelson::testing {
namespace {

using RegistryTest = DbTest;

// The cases include a name with apostrophes, which must reach the registry and come back
// unchanged. Each name is registered twice, and the second binding must reuse the first one's row
// and identifier.
TEST_F(RegistryTest, OneRowPerNameAndTheSameIdentifierEveryTime) {
    struct Case {
        const char* name;
    };
    const std::vector<Case> cases = {{"US5BOSCD.000"}, {"O'Brien's cell.000"}, {""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartFixture first(c.name);
        ChartFixture second(c.name);
        second.chart.dspm.cscl = 99999;  // the first registration stays
        handler.BindChart(first.chart);
        const int32_t uid = handler.ChartUid();
        EXPECT_GT(uid, 0);
        handler.BindChart(second.chart);
        EXPECT_EQ(handler.ChartUid(), uid);
        // Rebinding switches the bound chart to the second one, even though its identifier comes
        // from the registry row of the first.
        EXPECT_EQ(&handler.BoundChart(), &second.chart);

        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(handler.Connection(),
                                     "SELECT count(*), min(CHART_UID), min(CHART_SCALE), "
                                     "min(CHART_LEVEL) FROM CHART_FILE_NAME WHERE CHART_NAME = ?",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        // SQLITE_STATIC is enough here because each name is a string literal that outlives the
        // statement.
        sqlite3_bind_text(stmt, 1, c.name, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
        EXPECT_EQ(sqlite3_column_int(stmt, 1), uid);
        // 12000 and 10 are the scale and level of the first registration, so the 99999 given to
        // the second chart never reaches the row.
        EXPECT_EQ(sqlite3_column_int(stmt, 2), 12000);
        EXPECT_EQ(sqlite3_column_int(stmt, 3), 10);
        sqlite3_finalize(stmt);
    }
    // Three names give three distinct identifiers, so an identifier is never shared between names.
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(DISTINCT CHART_UID) FROM CHART_FILE_NAME"), 3);
}

// Binding a new chart empties the buoy list gathered for the previous one.
TEST_F(RegistryTest, BindingForgetsThePreviousChartsBuoys) {
    ChartFixture other("OTHER.000");
    handler.BindChart(fixture.chart);
    handler.BuoyFeatures().emplace_back();
    handler.BindChart(other.chart);
    EXPECT_TRUE(handler.BuoyFeatures().empty());
}

// Once the insert is refused, BindChart reports failure and ChartUid becomes -1 rather than
// keeping the first chart's identifier. The error goes to stdout with the "INSERT SQL error: "
// prefix.
TEST_F(RegistryTest, AnIdentifierThatCannotBeReadBackIsNotTakenFromThePreviousChart) {
    handler.BindChart(fixture.chart);
    ASSERT_GT(handler.ChartUid(), 0);
    // A registry that refuses new rows: the next chart gets no identifier.
    ASSERT_EQ(sqlite3_exec(handler.Connection(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON CHART_FILE_NAME "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ChartFixture other("OTHER.000");
    other.Area("BUAARE", 1, {});
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(handler.BindChart(other.chart));
    handler.PrepareChartTables();
    // With no identifier, processing the area layer writes nothing, even though the chart holds
    // one BUAARE area.
    handler.ProcessAreaCommonA();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(handler.ChartUid(), -1);
    EXPECT_NE(out.find("INSERT SQL error: "), std::string::npos) << out;
    EXPECT_EQ(Count("AREA_COMMON_A_10"), 0);
}

struct TableCase {
    const char* table;
    // A null type means the declared type is not checked; only Geometry uses this.
    std::vector<std::pair<const char*, const char*>> columns;  // name, declared type
    // These are the OGC codes SpatiaLite stores: 1 point, 2 linestring, 3 polygon, 5
    // multilinestring, 1001 point with Z.
    int geometryType;  // SpatiaLite geometry_columns code
    // 3 only for soundings, whose points carry a Z value; every other layer is XY.
    int dimension;
};

// Every table is the four lead columns, then its own columns, then SCAMIN and Geometry. For
// example, AREA_DEPARE_10 has eight columns: PK_UID, CHARTID, RCID, OBJL, DRVAL1, DRVAL2, SCAMIN,
// Geometry.
std::vector<TableCase> TableCases() {
    const std::vector<std::pair<const char*, const char*>> lead = {
        {"PK_UID", "INTEGER"}, {"CHARTID", "INTEGER"}, {"RCID", "INTEGER"}, {"OBJL", "INTEGER"}};
    auto with = [&](std::vector<std::pair<const char*, const char*>> own) {
        std::vector<std::pair<const char*, const char*>> all = lead;
        all.insert(all.end(), own.begin(), own.end());
        all.push_back({"SCAMIN", "INTEGER"});
        all.push_back({"Geometry", nullptr});
        return all;
    };
    return {
        {"AREA_COMMON_A_10", with({{"OBJNAM", "TEXT"}, {"NOBJNM", "TEXT"}, {"FillType", "INTEGER"}}), 3, 2},
        {"AREA_COMMON_L_10", with({{"OBJNAM", "TEXT"}, {"NOBJNM", "TEXT"}, {"LineType", "INTEGER"}}), 2, 2},
        {"AREA_COMMON_M_10",
         with({{"OBJNAM", "TEXT"}, {"NOBJNM", "TEXT"}, {"MarkerName1", "TEXT"}, {"MarkerName2", "TEXT"},
               {"ORIENT", "DOUBLE"}}),
         1, 2},
        {"LINE_COMMON_ML_10", with({{"OBJNAM", "TEXT"}, {"NOBJNM", "TEXT"}, {"CATEGORY", "INTEGER"}}), 5, 2},
        {"POINT_COMMON_ICON_10",
         with({{"OBJNAM", "TEXT"}, {"NOBJNM", "TEXT"}, {"CATEGORY", "INTEGER"}, {"CATEGORY_S", "INTEGER"},
               {"VAL1", "DOUBLE"}, {"VAL2", "DOUBLE"}}),
         1, 2},
        {"POINT_SOUNDG_10", with({{"OBJNAM", "TEXT"}, {"NOBJNM", "TEXT"}}), 1001, 3},
        {"AREA_DEPARE_10", with({{"DRVAL1", "DOUBLE"}, {"DRVAL2", "DOUBLE"}}), 3, 2},
        {"AREA_LNDARE_10", with({{"OBJNAM", "TEXT"}, {"NOBJNM", "TEXT"}}), 3, 2},
        {"AREA_DRGARE_10", with({{"DRVAL1", "DOUBLE"}, {"DRVAL2", "DOUBLE"}}), 3, 2},
        {"AREA_OBSTRN_10", with({{"OBJNAM", "TEXT"}, {"NOBJNM", "TEXT"}, {"FILLTYPE", "INTEGER"}}), 3, 2},
    };
}

std::string Lower(std::string text) {
    // tolower gets the char as unsigned char, because passing a negative char value is undefined
    // behaviour.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void ExpectLayerTable(sqlite3* db, const TableCase& c) {
    SCOPED_TRACE(c.table);
    const auto columns = QueryRows(db, std::string("PRAGMA table_info(") + c.table + ")");
    ASSERT_EQ(columns.size(), c.columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i][1], c.columns[i].first);
        if (c.columns[i].second != nullptr) {
            EXPECT_EQ(columns[i][2], c.columns[i].second);
        }
    }
    EXPECT_EQ(columns[0][5], "1");  // PK_UID is the primary key

    // geometry_columns keeps table and column names in lower case, so the lookup lowers the table
    // name and uses 'geometry'.
    const auto registered = QueryRows(
        db, "SELECT geometry_type, coord_dimension, srid, spatial_index_enabled FROM geometry_columns "
            "WHERE f_table_name = '" + Lower(c.table) + "' AND f_geometry_column = 'geometry'");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0][0], std::to_string(c.geometryType));
    EXPECT_EQ(registered[0][1], std::to_string(c.dimension));
    // Every layer is registered with SRID 4326 and with its spatial index enabled.
    EXPECT_EQ(registered[0][2], "4326");
    EXPECT_EQ(registered[0][3], "1");

    EXPECT_EQ(QueryInt(db, std::string("SELECT count(*) FROM sqlite_master WHERE name = 'idx_") +
                               c.table + "_Geometry'"),
              1);
    // index_info lists the indexed columns in key order, with the column name at index 2, so this
    // checks that CHARTID comes before RCID.
    const auto indexed =
        QueryRows(db, std::string("PRAGMA index_info(idx_") + c.table + "_CHARTID_RCID)");
    ASSERT_EQ(indexed.size(), 2u);
    EXPECT_EQ(indexed[0][2], "CHARTID");
    EXPECT_EQ(indexed[1][2], "RCID");
}

class TablesTest : public DbTest {
protected:
    // The tables are absent at the start, so PrepareChartTables must create them itself.
    bool StartWithLayerTables() const override { return false; }
};

TEST_F(TablesTest, TenLayerTablesWithGeometryColumnsAndIndexes) {
    handler.BindChart(fixture.chart);
    ::testing::internal::CaptureStdout();
    handler.PrepareChartTables();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "init chart level tables: 10\n");
    // Made once for the handler: the next chart finds them prepared.
    ::testing::internal::CaptureStdout();
    handler.PrepareChartTables();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    for (const TableCase& c : TableCases()) ExpectLayerTable(handler.Connection(), c);
    // Only level tables are made here; nothing with TILED in its name exists.
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name LIKE '%TILED%'"),
              0);

    // A second call on the same handler does nothing at all.
    ASSERT_EQ(sqlite3_exec(handler.Connection(), "DROP INDEX idx_AREA_DEPARE_10_CHARTID_RCID", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ::testing::internal::CaptureStdout();
    // The dropped index stays missing, which shows the second call runs no per-table checks at
    // all.
    handler.PrepareChartTables();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*) FROM sqlite_master WHERE name = "
                                   "'idx_AREA_DEPARE_10_CHARTID_RCID'"),
              0);
}

// A fresh handler on a file that already has the tables must not fail on them or register them
// twice. It must also restore the dropped record index and keep the row written earlier.
TEST_F(TablesTest, ADatabaseFromAnEarlierRunKeepsItsTablesAndGainsTheRecordIndex) {
    Bind();
    fixture.Area("BUAARE", 7, {});
    handler.ProcessAreaCommonA();
    ASSERT_EQ(sqlite3_exec(handler.Connection(), "DROP INDEX idx_AREA_COMMON_A_10_CHARTID_RCID", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    const int64_t registered = QueryInt(handler.Connection(), "SELECT count(*) FROM geometry_columns");
    handler.CloseDB();

    DBHandler_Spatialite again;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(again.InitDB(dbPath));
    again.BindChart(fixture.chart);
    again.PrepareChartTables();
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    // The new handler still reports all ten tables, because the once-only state belongs to the
    // handler and not to the file.
    EXPECT_NE(out.find("init chart level tables: 10\n"), std::string::npos);
    for (const TableCase& c : TableCases()) ExpectLayerTable(again.Connection(), c);
    // The geometry_columns count is unchanged, so no layer was registered a second time.
    EXPECT_EQ(QueryInt(again.Connection(), "SELECT count(*) FROM geometry_columns"), registered);
    EXPECT_EQ(QueryInt(again.Connection(), "SELECT count(*) FROM AREA_COMMON_A_10"), 1);
}

}  // namespace
}  // namespace keelson::testing
