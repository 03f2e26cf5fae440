// The point icon layer: positions, display texts, categories and values.
#include <stdexcept>

#include "db_fixture.h"
#include "portrayal/point_rules.h"

namespace keelson::testing {
namespace {

using PointIconTest = DbTest;

TEST_F(PointIconTest, DisplayTextsValuesAndCategories) {
    Bind();
    // Every case points at node 1, so each row must carry the same position and SRID 4326.
    fixture.Node(1, {-70.5, 42.25});
    struct Case {
        const char* acronym;
        Attrs attributes;
        const char* text;
        const char* val1;  // as SQLite prints it; "rule" for the light rule's value
        const char* val2;
    };
    // The display text depends on the class. ANNOTA prefers ANTXT1 over its name, OBSTRN and
    // UWTROC show VALSOU, and a wreck shows "Wk". TS_FEB appends " kn" to CURVEL even when it is
    // empty. SBDARE maps NATSUR 4, 11 and 18 to words but keeps lists, padded codes and 10 as raw
    // text.
    const std::vector<Case> cases = {
        {"BUAARE", {{"OBJNAM", "Town"}}, "Town", "NULL", "NULL"},
        {"ANNOTA", {{"OBJNAM", "Name"}, {"ANTXT1", "Note"}}, "Note", "NULL", "NULL"},
        {"OBSTRN", {{"OBJNAM", "Rock"}, {"VALSOU", "3.5"}}, "3.5", "NULL", "NULL"},
        {"OBSTRN", {{"OBJNAM", "Rock"}}, "", "NULL", "NULL"},
        {"UWTROC", {{"VALSOU", "1.2"}}, "1.2", "NULL", "NULL"},
        {"CURENT", {{"CURVEL", "2"}}, "2", "NULL", "NULL"},
        {"LNDELV", {{"ELEVAT", "120"}}, "120", "NULL", "NULL"},
        {"MAGVAR", {{"VALMAG", "15W"}}, "15W", "NULL", "NULL"},
        {"SBDARE", {{"NATSUR", "4"}}, "sand", "NULL", "NULL"},
        {"SBDARE", {{"NATSUR", "11"}}, "lava", "NULL", "NULL"},
        {"SBDARE", {{"NATSUR", "18"}}, "boulder", "NULL", "NULL"},
        {"SBDARE", {{"NATSUR", "4,1"}}, "4,1", "NULL", "NULL"},
        {"SBDARE", {{"NATSUR", "04"}}, "04", "NULL", "NULL"},
        {"SBDARE", {{"NATSUR", "10"}}, "10", "NULL", "NULL"},
        {"SBDARE", {{"OBJNAM", "Bank"}}, "", "NULL", "NULL"},
        {"WRECKS", {{"OBJNAM", "Titan"}, {"VALSOU", "12.5"}}, "Wk", "12.5", "NULL"},
        {"WRECKS", {{"OBJNAM", "Titan"}}, "Wk", "NULL", "NULL"},
        {"TS_FEB", {{"CURVEL", "2.5"}, {"ORIENT", "45"}}, "2.5 kn", "45.0", "NULL"},
        {"TS_FEB", {}, " kn", "0.0", "NULL"},
        {"RDOCAL", {}, "", "0.0", "NULL"},
        {"RCTLPT", {{"ORIENT", "135.5"}}, "", "135.5", "NULL"},
        {"LIGHTS", {{"OBJNAM", "Light"}}, "Light", "rule", "rule"},
    };
    uint32_t rcid = 0;
    for (const Case& c : cases) fixture.Point(c.acronym, ++rcid, 1, c.attributes);

    // The writer runs twice, but the row count equals the case count, so no duplicates are
    // written.
    handler.ProcessPointCommonIcon();
    handler.ProcessPointCommonIcon();

    const auto rows = QueryRows(handler.Connection(),
                                "SELECT RCID, OBJNAM, CATEGORY, CATEGORY_S, VAL1, VAL2, X(Geometry), "
                                "Y(Geometry), SRID(Geometry) FROM POINT_COMMON_ICON_10");
    ASSERT_EQ(rows.size(), cases.size());
    std::map<std::string, std::vector<std::string>> byRcid;
    for (const auto& row : rows) byRcid[row[0]] = row;
    rcid = 0;
    for (const Case& c : cases) {
        ++rcid;
        SCOPED_TRACE(std::to_string(rcid) + " " + c.acronym);
        const PointFeature* point = nullptr;
        for (const PointFeature& candidate : fixture.chart.pointFeatures[ClassCode(c.acronym)]) {
            if (candidate.rcid == rcid) point = &candidate;
        }
        ASSERT_NE(point, nullptr);
        std::string val1 = c.val1;
        std::string val2 = c.val2;
        if (val1 == "rule") {
            const LightValues light = LightIconValues(handler, *point);
            auto print = [&](const std::optional<double>& value) -> std::string {
                if (!value) return "NULL";
                // The light's values are formatted through SQLite's CAST, so they print the same
                // way as the stored REAL values, for example "45.0" rather than `std::to_string`'s
                // six decimals.
                return *QueryText(handler.Connection(), "SELECT CAST(" + std::to_string(*value) + " AS REAL)");
            };
            val1 = print(light.val1);
            val2 = print(light.val2);
        }
        EXPECT_EQ(byRcid[std::to_string(rcid)],
                  (std::vector<std::string>{std::to_string(rcid), c.text,
                                            std::to_string(PointCategory(handler, *point, c.acronym)),
                                            "NULL", val1, val2, "-70.5", "42.25", "4326"}));
        // After the writer runs, the feature in the chart itself holds the resolved position, not
        // only the stored row.
        EXPECT_EQ(point->position.x, -70.5);  // resolved on the chart's own feature
    }
    // RCID 8 is the MAGVAR case. It is expected to store category -1.
    EXPECT_EQ(byRcid["8"][2], "-1");  // MAGVAR has no category rule
}

TEST_F(PointIconTest, PositionsSelectionAndMissingNodes) {
    Bind();
    fixture.Node(1, {1, 2});
    fixture.Node(2, {0, 0}, {{5, 6, 7}});  // soundings only
    // Connected node 1 is given a position that differs from isolated node 1, so the two lookups
    // can be told apart.
    fixture.chart.connectedNodes[1].position = {3, 4};
    fixture.Point("BUAARE", 1, 1);
    fixture.Point("BUAARE", 2, 1, {}, 120);  // the connected node of the same RCID
    // Node 2 has only a sounding, so its position is taken from the sounding's X and Y: POINT(5
    // 6), without Z.
    fixture.Point("BUAARE", 3, 2);
    fixture.Point("BUAARE", 4, 99);          // a node the chart does not hold
    fixture.Point("BUAARE", 5, 1).ruin = 2;  // deleted
    fixture.Point("SOUNDG", 6, 2);           // the sounding layer's
    handler.ProcessPointCommonIcon();
    // RCID 4 keeps a row with NULL geometry, unlike the sounding layer, which drops soundings on a
    // missing node. Deleted RCID 5 and sounding RCID 6 write no row here.
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT RCID, ifnull(AsText(Geometry), 'NULL') FROM "
                                    "POINT_COMMON_ICON_10 ORDER BY PK_UID"),
              (std::vector<std::vector<std::string>>{
                  {"1", "POINT(1 2)"}, {"2", "POINT(3 4)"}, {"3", "POINT(5 6)"}, {"4", "NULL"}}));
}

TEST_F(PointIconTest, AChartOfSoundingsOnlyWritesNoRow) {
    Bind();
    fixture.Node(2, {0, 0}, {{5, 6, 7}});
    fixture.Point("SOUNDG", 6, 2);
    handler.ProcessPointCommonIcon();
    // SOUNDG belongs only to the sounding layer, so this chart gives the icon layer no rows.
    EXPECT_EQ(Count("POINT_COMMON_ICON_10"), 0);
}

// A sectored light whose limit is no number ends the chart; the connection
// is left clean and the rows before it are kept.
TEST_F(PointIconTest, ALightWhoseSectorIsNoNumberEndsTheChartCleanly) {
    Bind();
    fixture.Node(1, {1, 2});
    fixture.Point("BUAARE", 1, 1);
    fixture.Point("LIGHTS", 2, 1, {{"SECTR1", "abc"}, {"SECTR2", "90"}, {"COLOUR", "1"}});
    try {
        handler.ProcessPointCommonIcon();
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid stod argument");
    }
    EXPECT_NE(sqlite3_get_autocommit(handler.Connection()), 0);
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT RCID FROM POINT_COMMON_ICON_10"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    // After the failed icon writer, the sounding writer still runs on the same connection, and the
    // connection then closes with every statement released.
    handler.ProcessPointSOUNDG();
    EXPECT_EQ(handler.CloseConnection(), SQLITE_OK);
}

}  // namespace
}  // namespace keelson::testing
