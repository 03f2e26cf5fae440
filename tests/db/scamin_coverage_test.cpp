// What a chart service needs besides the layers: each row's SCAMIN, and one
// CHART_COVERAGE row per chart with where the chart has data.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "db/numeric.h"
#include "db_fixture.h"

namespace keelson::testing {
namespace {

// PositiveInteger takes text with blanks only around the digits, accepts plain decimal digits with
// no sign, and needs a value from 1 up to the int64 maximum. Any other text gives no value: zero,
// a leading plus, a decimal point, a comma, an inner blank, or a value one past the maximum.
TEST(ScaminValue, OnlyAPositiveIntegerIsTaken) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    const std::vector<Case> cases = {
        {"22000", 22000},
        {"1", 1},
        {" 12000 ", 12000},  // blanks around the digits
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0", std::nullopt},
        {"-5000", std::nullopt},
        {"+5000", std::nullopt},
        {"1.5", std::nullopt},
        {"12000,22000", std::nullopt},
        {"12 000", std::nullopt},
        {"9223372036854775808", std::nullopt},  // beyond int64
        {"99999999999999999999999", std::nullopt},
    };
    // The text is streamed in quotes so that a failing case with blanks or an empty string shows
    // where it begins and ends.
    for (const Case& c : cases) EXPECT_EQ(PositiveInteger(c.text), c.value) << "'" << c.text << "'";
}

using ScaminTest = DbTest;

// Every level layer carries its feature's SCAMIN; a sounding row its SOUNDG
// feature's.
TEST_F(ScaminTest, EveryLevelLayerCarriesTheFeaturesValue) {
    Bind();
    // Edge 1 is a closed unit square ring that every area below uses. Node 5 is the position of
    // the two point features. Node 6 carries two soundings, each of which becomes its own
    // POINT_SOUNDG_10 row (RCIDs 140000 and 140001 below), both with feature 14's SCAMIN.
    fixture.Edge(1, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
    fixture.Node(5, {0.5, 0.5});
    fixture.Node(6, {0, 0}, {{0.25, 0.25, 3}, {0.75, 0.75, 4}});
    // "0" parses as a number but is not positive, so features given these attributes must land
    // with a NULL SCAMIN, the same as features given none.
    const Attrs large = {{"SCAMIN", "22000"}};
    const Attrs none = {};
    const Attrs unusable = {{"SCAMIN", "0"}};
    // One feature with a value and one without (or with one that is no
    // positive integer) per layer.
    fixture.Area("BUAARE", 1, {{1, 1}}, large);  // A and L (DRGARE: L; OBSTRN: L and M)
    fixture.Area("BUAARE", 2, {{1, 1}}, none);
    // RESARE goes to both the L and M common tables, so its 90000 and the NULL of feature 4 are
    // expected in each.
    fixture.Area("RESARE", 3, {{1, 1}}, {{"SCAMIN", "90000"}});  // L and M
    fixture.Area("RESARE", 4, {{1, 1}}, unusable);
    fixture.Area("DEPARE", 5, {{1, 1}}, {{"DRVAL1", "0"}, {"SCAMIN", "45000"}});
    // The second depth area has a depth but no SCAMIN, giving the NULL row of AREA_DEPARE_10.
    fixture.Area("DEPARE", 6, {{1, 1}}, {{"DRVAL1", "5"}});
    fixture.Area("LNDARE", 7, {{1, 1}}, {{"SCAMIN", "1499999"}});
    fixture.Area("DRGARE", 8, {{1, 1}}, {{"SCAMIN", "12000"}});
    fixture.Area("OBSTRN", 9, {{1, 1}}, {{"SCAMIN", "8000"}});
    fixture.Line("COALNE", 10, {1}, {{"SCAMIN", "260000"}});
    fixture.Line("COALNE", 11, {1}, {{"SCAMIN", "1.5"}});
    fixture.Point("LIGHTS", 12, 5, {{"SCAMIN", "30000"}});
    fixture.Point("WRECKS", 13, 5, none);
    fixture.Point("SOUNDG", 14, 6, {{"SCAMIN", "16000"}});

    // The seven passes together write the ten tables checked below; each feature shows up only in
    // the layers its class belongs to, so LNDARE 7 appears only in AREA_LNDARE_10.
    handler.ProcessAreaCommonA();
    handler.ProcessAreaCommonL();
    handler.ProcessAreaCommonM();
    handler.ProcessAreaCustomize();
    handler.ProcessLineCommonML();
    handler.ProcessPointCommonIcon();
    handler.ProcessPointSOUNDG();

    using Rows = std::vector<std::vector<std::string>>;
    // Rows are RCID and SCAMIN as text, with "NULL" for an SQL NULL. A feature that goes into
    // several layers, such as OBSTRN 9 in L, M and its own table, carries its one value into each.
    const std::vector<std::pair<const char*, Rows>> expected = {
        {"AREA_COMMON_A_10", {{"1", "22000"}, {"2", "NULL"}}},
        {"AREA_COMMON_L_10",
         {{"1", "22000"}, {"2", "NULL"}, {"3", "90000"}, {"4", "NULL"}, {"8", "12000"}, {"9", "8000"}}},
        {"AREA_COMMON_M_10", {{"3", "90000"}, {"4", "NULL"}, {"9", "8000"}}},
        {"AREA_DEPARE_10", {{"5", "45000"}, {"6", "NULL"}}},
        {"AREA_LNDARE_10", {{"7", "1499999"}}},
        {"AREA_DRGARE_10", {{"8", "12000"}}},
        {"AREA_OBSTRN_10", {{"9", "8000"}}},
        {"LINE_COMMON_ML_10", {{"10", "260000"}, {"11", "NULL"}}},
        {"POINT_COMMON_ICON_10", {{"12", "30000"}, {"13", "NULL"}}},
        {"POINT_SOUNDG_10", {{"140000", "16000"}, {"140001", "16000"}}},
    };
    for (const auto& [table, rows] : expected) {
        EXPECT_EQ(QueryRows(handler.Connection(), std::string("SELECT RCID, SCAMIN FROM ") + table + " ORDER BY RCID"), rows)
            << table;
        // typeof catches a value stored as text or real: "22000" stored as text would read back
        // the same in the row comparison above, so only this count shows that the column holds
        // integers.
        EXPECT_EQ(QueryInt(handler.Connection(), std::string("SELECT count(*) FROM ") + table +
                                           " WHERE typeof(SCAMIN) NOT IN ('integer', 'null')"),
                  0)
            << table;
    }
}

// A database whose layer tables were made before SCAMIN existed (and that has
// no CHART_COVERAGE) gains the column after each table's Geometry and the
// table; its rows stay as they were, and new rows carry the value.
TEST_F(ScaminTest, TablesMadeBeforeTheColumnGainIt) {
    // The ten layer tables that carry SCAMIN; each loses the column so that the schema looks as it
    // did before SCAMIN existed.
    const char* const tables[] = {"AREA_COMMON_A_10", "AREA_COMMON_L_10",     "AREA_COMMON_M_10",
                                  "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10", "POINT_SOUNDG_10",
                                  "AREA_DEPARE_10",    "AREA_LNDARE_10",       "AREA_DRGARE_10",
                                  "AREA_OBSTRN_10"};
    for (const char* table : tables) {
        ASSERT_EQ(sqlite3_exec(handler.Connection(), (std::string("ALTER TABLE ") + table + " DROP COLUMN SCAMIN").c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(handler.Connection());
    }
    // CHART_COVERAGE is removed in full: its spatial index is disabled, its R*Tree table dropped,
    // its geometry registration discarded, then the table dropped, so Bind has to create it from
    // nothing. The inserted row lists no SCAMIN because the column is gone; its triangle has area
    // 0.5.
    ASSERT_EQ(sqlite3_exec(handler.Connection(),
                           "SELECT DisableSpatialIndex('CHART_COVERAGE', 'Geometry');"
                           "DROP TABLE idx_CHART_COVERAGE_Geometry;"
                           "SELECT DiscardGeometryColumn('CHART_COVERAGE', 'Geometry');"
                           "DROP TABLE CHART_COVERAGE;"
                           "INSERT INTO AREA_COMMON_A_10 (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, FillType, Geometry)"
                           " VALUES (77, 1, 13, 'old', '', 0, GeomFromText('POLYGON((0 0, 1 0, 1 1, 0 0))', 4326))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(handler.Connection());

    // Bind must add SCAMIN to each table as its last column, directly after Geometry, and recreate
    // CHART_COVERAGE with its geometry registration.
    Bind();
    for (const char* table : tables) {
        const auto columns = QueryRows(handler.Connection(), std::string("PRAGMA table_info(") + table + ")");
        ASSERT_GE(columns.size(), 2u);
        EXPECT_EQ(columns[columns.size() - 2][1], "Geometry") << table;
        EXPECT_EQ(columns.back()[1], "SCAMIN") << table;
        EXPECT_EQ(columns.back()[2], "INTEGER") << table;
    }
    // geometry_columns holds the table name in lower case, so the registration is looked up as
    // 'chart_coverage'; exactly one row with this type code and two dimensions must exist.
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT geometry_type, coord_dimension FROM geometry_columns"
                                    " WHERE f_table_name = 'chart_coverage'"),
              (std::vector<std::vector<std::string>>{{"6", "2"}}));

    fixture.Edge(1, {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    fixture.Area("BUAARE", 2, {{1, 1}}, {{"SCAMIN", "22000"}});
    handler.ProcessAreaCommonA();
    // The old row keeps CHARTID 77, its name and a NULL SCAMIN, while the row written after the
    // migration carries the chart's uid and 22000.
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT CHARTID, RCID, OBJNAM, SCAMIN, ST_Area(Geometry) FROM AREA_COMMON_A_10"
                                    " ORDER BY RCID"),
              (std::vector<std::vector<std::string>>{{"77", "1", "old", "NULL", "0.5"},
                                                     {std::to_string(handler.ChartUid()), "2", "", "22000", "0.5"}}));
}

using CoverageTest = DbTest;

// Every field is the text QueryRows returns, so "NULL" stands for an SQL NULL and numbers compare
// as SQLite prints them.
struct CoverageRow {
    std::string cscl, intu, source, type, area, box;
};

// Returns the one CHART_COVERAGE row of a chart. The area is rounded to 9 decimals so that
// floating noise from the union does not change its text, and the box reads "minX minY maxX maxY".
// Zero rows or more than one is a test failure, and all fields are then empty.
CoverageRow Coverage(sqlite3* db, int32_t uid) {
    const auto rows = QueryRows(db,
                                "SELECT CSCL, INTU, SOURCE, GeometryType(Geometry), round(ST_Area(Geometry), 9),"
                                " MbrMinX(Geometry) || ' ' || MbrMinY(Geometry) || ' ' || MbrMaxX(Geometry) || ' ' ||"
                                " MbrMaxY(Geometry) FROM CHART_COVERAGE WHERE CHARTID = " + std::to_string(uid));
    if (rows.size() != 1) {
        ADD_FAILURE() << rows.size() << " CHART_COVERAGE rows for chart " << uid;
        return {};
    }
    const auto& r = rows.front();
    return {r[0], r[1], r[2], r[3], r[4], r[5]};
}

// The M_COVR areas with CATCOV 1, united; the box around the data without
// them; the compilation scale and purpose beside them.
TEST_F(CoverageTest, CoverageAreasUnitedOrTheExtentOfTheData) {
    struct Case {
        const char* name;
        std::function<void(ChartFixture&)> build;
        CoverageRow expected;
    };
    // Squares on edges of their own (closed rings): 1 and 2 overlap by half,
    // 3 lies apart.
    const auto squares = [](ChartFixture& f) {
        // Squares 1 and 2 have area 4 each and share a 1 by 2 strip, so their union is 6; square 3
        // adds 1 for 7. Edge 4 runs from -5 to 20 on both axes (area 625), encloses every other
        // edge and serves the CATCOV 2 area.
        f.Edge(1, {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}});
        f.Edge(2, {{1, 0}, {3, 0}, {3, 2}, {1, 2}, {1, 0}});
        f.Edge(3, {{10, 10}, {11, 10}, {11, 11}, {10, 11}, {10, 10}});
        f.Edge(4, {{-5, -5}, {20, -5}, {20, 20}, {-5, 20}, {-5, -5}});
    };
    const std::vector<Case> cases = {
        {"two overlapping areas and one apart, a CATCOV 2 area left out",
         [&](ChartFixture& f) {
             squares(f);
             f.Area("M_COVR", 1, {{1, 1}}, {{"CATCOV", "1"}});
             f.Area("M_COVR", 2, {{2, 1}}, {{"CATCOV", "1"}});
             f.Area("M_COVR", 3, {{3, 1}}, {{"CATCOV", "1"}});
             f.Area("M_COVR", 4, {{4, 1}}, {{"CATCOV", "2"}});
         },
         {"12000", "5", "M_COVR", "MULTIPOLYGON", "7.0", "0.0 0.0 11.0 11.0"}},
        {"one area is a MULTIPOLYGON of one",
         [&](ChartFixture& f) {
             squares(f);
             f.Area("M_COVR", 1, {{1, 1}}, {{"CATCOV", "1"}});
             // ruin 2 removes area 2, so only square 1 remains: area 4 and box 0 0 2 2, still
             // written as a MULTIPOLYGON.
             f.Area("M_COVR", 2, {{2, 1}}, {{"CATCOV", "1"}}).ruin = 2;  // deleted by an update
         },
         {"12000", "5", "M_COVR", "MULTIPOLYGON", "4.0", "0.0 0.0 2.0 2.0"}},
        {"no CATCOV 1 area: the box around every position, soundings included",
         [&](ChartFixture& f) {
             squares(f);
             f.Area("M_COVR", 4, {{4, 1}}, {{"CATCOV", "2"}});
             // The soundings at x -6 and 25 widen edge 4's box from -5..20 to -6..25 across, while
             // their y values stay inside it: 31 by 25 gives 775.
             f.Node(9, {0, 0}, {{-6, 1, 3}, {25, 2, 4}});
         },
         {"12000", "5", "EXTENT", "MULTIPOLYGON", "775.0", "-6.0 -5.0 25.0 20.0"}},
        {"no compilation scale or purpose",
         [&](ChartFixture& f) {
             squares(f);
             // Zero scale and zero purpose are stored as NULL; with no M_COVR area at all the
             // extent is edge 4's 25 by 25 square.
             f.chart.dspm.cscl = 0;
             f.chart.dsid.intu = 0;
         },
         {"NULL", "NULL", "EXTENT", "MULTIPOLYGON", "625.0", "-5.0 -5.0 20.0 20.0"}},
        {"coordinates that could not be scaled: no geometry",
         [&](ChartFixture& f) {
             squares(f);
             f.Area("M_COVR", 1, {{1, 1}}, {{"CATCOV", "1"}});
             // With unscaled coordinates the row still carries scale and purpose but names EXTENT
             // as its source and has no geometry, although a CATCOV 1 area exists.
             f.chart.coordinatesScaled = false;
         },
         {"12000", "5", "EXTENT", "NULL", "NULL", "NULL"}},
        {"one position: no area", [&](ChartFixture& f) { f.Node(9, {3, 4}); },
         {"12000", "5", "EXTENT", "NULL", "NULL", "NULL"}},
    };
    // Each case gets its own cell name and so its own chart uid. All rows stay in one database,
    // which lets the check after the loop match every geometry-bearing row, by CHARTID, against
    // the R*Tree's pkids.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartFixture chart("COVER" + std::to_string(++n) + ".000");
        // Set before build so that a case can override it, as the fourth case does with 0.
        chart.chart.dsid.intu = 5;
        c.build(chart);
        ::testing::internal::CaptureStdout();
        handler.BindChart(chart.chart);
        handler.PrepareChartTables();
        handler.ProcessChartCoverage();
        // A second call must leave one row rather than add another; Coverage fails on a duplicate.
        handler.ProcessChartCoverage();  // a chart that has its row keeps it
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Output from binding, preparing and both coverage passes is captured so that any line
        // containing "error" fails the case.
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        const CoverageRow row = Coverage(handler.Connection(), handler.ChartUid());
        EXPECT_EQ(std::vector<std::string>({row.cscl, row.intu, row.source, row.type, row.area, row.box}),
                  std::vector<std::string>({c.expected.cscl, c.expected.intu, c.expected.source, c.expected.type,
                                            c.expected.area, c.expected.box}));
    }
    // Every row with a geometry has its box in the spatial index.
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT pkid FROM idx_CHART_COVERAGE_Geometry ORDER BY pkid"),
              QueryRows(handler.Connection(), "SELECT CHARTID FROM CHART_COVERAGE WHERE Geometry IS NOT NULL ORDER BY CHARTID"));
}

// An area whose rings make an invalid polygon (a bow tie) still counts, as
// what GEOS makes valid of it; it does not cost the chart its coverage.
TEST_F(CoverageTest, AnInvalidAreaIsRepairedNotDropped) {
    // The bow-tie ring crosses itself at (1, 1). The repaired shape is the two triangles on either
    // side of the crossing, each of area 1, and square 2 adds 1 more.
    fixture.Edge(1, {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}});
    fixture.Edge(2, {{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}});
    fixture.Area("M_COVR", 1, {{1, 1}}, {{"CATCOV", "1"}});
    fixture.Area("M_COVR", 2, {{2, 1}}, {{"CATCOV", "1"}});
    Bind();
    // Only the coverage pass runs here; the row must still come from the two M_COVR areas, not
    // from the extent.
    handler.ProcessChartCoverage();
    const CoverageRow row = Coverage(handler.Connection(), handler.ChartUid());
    EXPECT_EQ(row.source, "M_COVR");
    EXPECT_EQ(row.area, "3.0");  // two triangles of 1 and the square of 1
    EXPECT_EQ(row.box, "0.0 0.0 6.0 6.0");
}

}  // namespace
}  // namespace keelson::testing
