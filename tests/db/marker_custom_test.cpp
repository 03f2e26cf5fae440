// The area marker layer and the depth, land, dredged and obstruction layers,
// with the numeric conversion that can end a chart.
#include <stdexcept>

#include "db_fixture.h"
#include "portrayal/area_rules.h"

namespace keelson::testing {
namespace {

using MarkerLayerTest = DbTest;

TEST_F(MarkerLayerTest, LabelsOrientationsNamesAndCentroids) {
    Bind();
    fixture.Edge(1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    struct Case {
        const char* acronym;
        Attrs attributes;
        const char* label;
        const char* orient;  // as SQLite prints it
    };
    const std::vector<Case> cases = {
        // Opening bridges show the closed, else the open clearance.
        {"BRIDGE", {{"CATBRG", "3"}, {"VERCCL", "12"}, {"VERCOP", "30"}, {"OBJNAM", "Swing"}}, "clr cl 12", "NULL"},
        {"BRIDGE", {{"CATBRG", "2"}, {"VERCOP", "30"}, {"OBJNAM", "Swing"}}, "clr op 30", "NULL"},
        {"BRIDGE", {{"CATBRG", "8"}, {"OBJNAM", "Swing"}}, "Swing", "NULL"},
        {"BRIDGE", {{"CATBRG", "4"}, {"VERCLR", "9"}}, "", "NULL"},
        // Any other bridge without a name shows its fixed clearance.
        {"BRIDGE", {{"CATBRG", "1"}, {"VERCLR", "15"}}, "clr 15", "NULL"},
        {"BRIDGE", {{"CATBRG", "1"}}, "clr ", "NULL"},
        {"BRIDGE", {{"CATBRG", "1"}, {"VERCLR", "15"}, {"OBJNAM", "Fixed"}}, "Fixed", "NULL"},
        {"BRIDGE", {{"CATBRG", "2,3"}, {"VERCCL", "12"}, {"VERCLR", "5"}}, "clr 5", "NULL"},
        {"BRIDGE", {{"VERCLR", "7"}}, "clr 7", "NULL"},
        // Oriented classes; the others leave ORIENT NULL.
        {"FAIRWY", {{"OBJNAM", "Channel"}}, "Channel", "0.0"},
        {"FAIRWY", {{"ORIENT", "090"}}, "", "90.0"},
        {"TSSLPT", {{"ORIENT", " 45.5 deg"}}, "", "45.5"},
        {"DWRTPT", {{"ORIENT", "10"}}, "", "10.0"},
        {"RECTRC", {{"ORIENT", "1e2"}}, "", "100.0"},
        {"TWRTPT", {{"ORIENT", "-5"}}, "", "-5.0"},
        {"TS_FEB", {{"ORIENT", "270"}}, "", "270.0"},
        {"ACHARE", {{"ORIENT", "270"}, {"OBJNAM", "Anchorage"}}, "Anchorage", "NULL"},
    };
    uint32_t rcid = 0;
    // Every area uses the square from edge 1, whose corners are (0 0) and (4 4), so every marker
    // is expected at the centroid POINT(2 2).
    for (const Case& c : cases) fixture.Area(c.acronym, ++rcid, {{1, 1}}, c.attributes);
    fixture.Area("BUAARE", 100, {{1, 1}});  // not a marker class
    fixture.Area("ACHARE", 101, {});         // no ring: no centroid

    // Called twice, still one row per feature, so rerunning the marker writer adds nothing.
    handler.ProcessAreaCommonM();
    handler.ProcessAreaCommonM();

    const auto rows = QueryRows(handler.Connection(),
                                "SELECT RCID, OBJNAM, ORIENT, MarkerName1, MarkerName2, AsText(Geometry) "
                                "FROM AREA_COMMON_M_10");
    // One extra row is expected: the ringless ACHARE 101. BUAARE 100 is not a marker class and
    // writes none. The query has no ORDER BY, so rows are keyed by RCID below.
    ASSERT_EQ(rows.size(), cases.size() + 1);
    std::map<std::string, std::vector<std::string>> byRcid;
    for (const auto& row : rows) byRcid[row[0]] = row;
    rcid = 0;
    for (const Case& c : cases) {
        ++rcid;
        SCOPED_TRACE(rcid);
        const auto& row = byRcid[std::to_string(rcid)];
        ASSERT_EQ(row.size(), 6u);
        const AreaFeature* area = nullptr;
        for (const AreaFeature& candidate : fixture.chart.areaFeatures[ClassCode(c.acronym)]) {
            if (candidate.rcid == rcid) area = &candidate;
        }
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(row[1], c.label);
        EXPECT_EQ(row[2], c.orient);
        // The marker names are compared with the same helper functions the writer uses, not with
        // fixed strings.
        EXPECT_EQ(row[3], AreaMarkerName1(handler, *area, c.acronym));
        EXPECT_EQ(row[4], AreaMarkerName2(handler, *area, c.acronym));
        EXPECT_EQ(row[5], "POINT(2 2)");
    }
    // With no ring there is no centroid, so the row is kept with a NULL geometry.
    EXPECT_EQ(byRcid["101"][5], "NULL");
}

// A text that is no number ends the writer with the conversion error; the
// connection stays usable for the next writer, the next chart and the close.
TEST_F(MarkerLayerTest, AnOrientationThatIsNoNumberEndsTheChartCleanly) {
    Bind();
    fixture.Edge(1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    fixture.Area("FAIRWY", 1, {{1, 1}}, {{"ORIENT", "90"}});
    // "north" has no leading number, so `std::stod` throws `std::invalid_argument`. "1e999"
    // overflows a double, so `std::stod` throws `std::out_of_range`. The messages checked are the
    // standard library's own texts.
    fixture.Area("FAIRWY", 2, {{1, 1}}, {{"ORIENT", "north"}});
    fixture.Area("FAIRWY", 3, {{1, 1}}, {{"ORIENT", "1e999"}});
    try {
        handler.ProcessAreaCommonM();
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid stod argument");
    }
    // A nonzero autocommit means no transaction is left open after the throw.
    EXPECT_NE(sqlite3_get_autocommit(handler.Connection()), 0);
    // The row stepped before the error is kept.
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT RCID FROM AREA_COMMON_M_10"),
              (std::vector<std::vector<std::string>>{{"1"}}));

    fixture.chart.areaFeatures[ClassCode("FAIRWY")].erase(
        fixture.chart.areaFeatures[ClassCode("FAIRWY")].begin() + 1);
    try {
        handler.ProcessAreaCommonM();
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "stod argument out of range");
    }

    ChartFixture next("NEXT.000");
    next.Edge(1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    next.Area("FAIRWY", 1, {{1, 1}});
    handler.BindChart(next.chart);
    handler.ProcessAreaCommonM();
    EXPECT_EQ(Count("AREA_COMMON_M_10"), 2);
    // `sqlite3_close` returns `SQLITE_BUSY` while prepared statements remain unfinalized, so
    // `SQLITE_OK` shows that every writer, including the two that threw, released its statements.
    EXPECT_EQ(handler.CloseConnection(), SQLITE_OK);
}

using CustomAreaTest = DbTest;

TEST_F(CustomAreaTest, DepthAndDredgedAreasStoreTheirDepthRange) {
    Bind();
    fixture.Edge(1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    struct Case {
        const char* acronym;
        Attrs attributes;
        const char* drval1;
        const char* drval2;
    };
    // A missing DRVAL1 or DRVAL2 is stored as -10.0, and a value with a leading space such as "
    // 2.5" still parses.
    const std::vector<Case> cases = {
        {"DEPARE", {{"DRVAL1", "5"}, {"DRVAL2", "10"}}, "5.0", "10.0"},
        {"DEPARE", {}, "-10.0", "-10.0"},
        {"DEPARE", {{"DRVAL1", "0"}, {"DRVAL2", " 2.5"}}, "0.0", "2.5"},
        {"DRGARE", {{"DRVAL1", "7.3"}}, "7.3", "-10.0"},
    };
    uint32_t rcid = 0;
    for (const Case& c : cases) fixture.Area(c.acronym, ++rcid, {{1, 1}}, c.attributes);
    // The deleted DEPARE 99 has no expected row.
    fixture.Area("DEPARE", 99, {{1, 1}}).ruin = 2;

    // Two passes, and each table keeps one row per feature.
    handler.ProcessAreaCustomize();
    handler.ProcessAreaCustomize();

    const std::string uid = std::to_string(handler.ChartUid());
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT CHARTID, RCID, OBJL, DRVAL1, DRVAL2, AsText(Geometry) "
                                    "FROM AREA_DEPARE_10 ORDER BY PK_UID"),
              (std::vector<std::vector<std::string>>{
                  {uid, "1", "42", "5.0", "10.0", "POLYGON((0 0, 4 0, 4 4, 0 4, 0 0))"},
                  {uid, "2", "42", "-10.0", "-10.0", "POLYGON((0 0, 4 0, 4 4, 0 4, 0 0))"},
                  {uid, "3", "42", "0.0", "2.5", "POLYGON((0 0, 4 0, 4 4, 0 4, 0 0))"},
              }));
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT RCID, OBJL, DRVAL1, DRVAL2 FROM AREA_DRGARE_10"),
              (std::vector<std::vector<std::string>>{{"4", "46", "7.3", "-10.0"}}));
    // No LNDARE or OBSTRN features were added, so those tables are created but empty.
    EXPECT_EQ(Count("AREA_LNDARE_10"), 0);
    EXPECT_EQ(Count("AREA_OBSTRN_10"), 0);
}

TEST_F(CustomAreaTest, ADepthThatIsNoNumberEndsTheChart) {
    Bind();
    fixture.Area("DEPARE", 1, {}, {{"DRVAL1", "deep"}});
    fixture.Area("LNDARE", 2, {});
    // The throw comes before the DEPARE row is stepped, so its table stays empty. The writer stops
    // there, so the LNDARE feature queued after it is never written.
    EXPECT_THROW(handler.ProcessAreaCustomize(), std::invalid_argument);
    EXPECT_NE(sqlite3_get_autocommit(handler.Connection()), 0);
    EXPECT_EQ(Count("AREA_DEPARE_10"), 0);
    EXPECT_EQ(Count("AREA_LNDARE_10"), 0);  // the later layers are not reached
}

TEST_F(CustomAreaTest, LandAreasCarryTheirNames) {
    Bind();
    fixture.Edge(1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    fixture.Area("LNDARE", 1, {{1, 1}}, {{"OBJNAM", "Isle"}})
        .nationalAttributes.push_back({AttributeCode("NOBJNM"), Ucs2(u"\u00cele")});
    // A land area without rings is still written, with empty names and a NULL geometry.
    fixture.Area("LNDARE", 2, {});
    handler.ProcessAreaLNDARE();
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT RCID, OBJL, OBJNAM, NOBJNM, GeometryType(Geometry) "
                                    "FROM AREA_LNDARE_10 ORDER BY PK_UID"),
              (std::vector<std::vector<std::string>>{{"1", "71", "Isle", "\u00cele", "POLYGON"},
                                                    {"2", "71", "", "", "NULL"}}));
}

TEST_F(CustomAreaTest, ObstructionFillCode) {
    Bind();
    fixture.Edge(1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    struct Case {
        Attrs attributes;
        int fillType;
    };
    // CATOBS 6 gives 1 whatever WATLEV is, and CATOBS 7, 9 or 10, or WATLEV 7 alone, gives 0.
    // Otherwise WATLEV decides: 1 or 2 gives 3, 4 gives 4, and 3, 5 or nothing gives 2.
    const std::vector<Case> cases = {
        {{{"CATOBS", "6"}, {"WATLEV", "3"}}, 1},  // foul area, whatever the water level
        {{{"CATOBS", "6"}, {"WATLEV", "7"}}, 1},
        {{{"CATOBS", "7"}}, 0},
        {{{"CATOBS", "9"}, {"WATLEV", "4"}}, 0},
        {{{"CATOBS", "10"}}, 0},
        {{{"WATLEV", "7"}}, 0},
        {{}, 2},
        {{{"CATOBS", "1"}}, 2},
        {{{"WATLEV", "1"}}, 3},
        {{{"WATLEV", "2"}}, 3},
        {{{"WATLEV", "3"}}, 2},
        {{{"WATLEV", "4"}}, 4},
        {{{"WATLEV", "5"}}, 2},
        {{{"WATLEV", "1,4"}}, 3},                     // the list's first value counts
        {{{"WATLEV", " 4"}}, 4},
        {{{"CATOBS", "6,7"}, {"WATLEV", "2"}}, 3},    // a list matches no CATOBS row
        {{{"CATOBS", "06"}, {"WATLEV", "4"}}, 4},
    };
    int32_t rcid = 0;
    // The OBJNAM column is expected empty for every case, since none sets a name.
    for (const Case& c : cases) fixture.Area("OBSTRN", ++rcid, {{1, 1}}, c.attributes);
    handler.ProcessAreaOBSTRN();
    const auto rows = QueryRows(handler.Connection(), "SELECT RCID, FILLTYPE, OBJNAM, GeometryType(Geometry) "
                                            "FROM AREA_OBSTRN_10 ORDER BY PK_UID");
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(i + 1),
                                                     std::to_string(cases[i].fillType), "", "POLYGON"}));
    }
}

}  // namespace
}  // namespace keelson::testing
