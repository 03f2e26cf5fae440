// The line layer and the sounding layer, and charts whose coordinates could
// not be scaled.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "db_fixture.h"
#include "portrayal/area_rules.h"

namespace keelson::testing {
namespace {

using LineLayerTest = DbTest;

// The two identical edges give each case a fixed geometry: edge 1 runs (0 0)→(1 0) and edge 2 runs
// (1 0)→(1 1). A line that uses both becomes one MULTILINESTRING with two members, in the order
// its edge list gives.
TEST_F(LineLayerTest, LabelsCategoriesAndGeometry) {
    Bind();
    fixture.Edge(1, {{0, 0}, {1, 0}});
    fixture.Edge(2, {{1, 0}, {1, 1}});
    struct Case {
        const char* acronym;
        Attrs attributes;
        std::vector<uint32_t> edges;
        const char* label;
        const char* geometry;
    };
    const std::vector<Case> cases = {
        {"COALNE", {{"OBJNAM", "Shore"}}, {1, 2}, "Shore", "MULTILINESTRING((0 0, 1 0), (1 0, 1 1))"},
        // A navigation line shows its bearing instead of its name.
        {"NAVLNE", {{"OBJNAM", "Range"}, {"ORIENT", "270"}}, {1}, "270", "MULTILINESTRING((0 0, 1 0))"},
        {"NAVLNE", {{"OBJNAM", "Range"}}, {1}, "", "MULTILINESTRING((0 0, 1 0))"},
        // An overhead pipeline shows its clearance, whatever its name.
        {"PIPOHD", {{"OBJNAM", "Pipe"}, {"VERCLR", "25"}}, {2}, "clr 25", "MULTILINESTRING((1 0, 1 1))"},
        {"PIPOHD", {}, {2}, "clr ", "MULTILINESTRING((1 0, 1 1))"},
        {"DEPCNT", {}, {42}, "", "NULL"},  // no edge: no coordinates invented
    };
    uint32_t rcid = 0;
    for (const Case& c : cases) fixture.Line(c.acronym, ++rcid, c.edges, c.attributes);
    // A class the catalogue does not list is still written.
    LineFeature unknown = MakeFeature<LineFeature>("COALNE", 99);
    // OBJL 9999 is not a catalogued class, but the row is still expected, with an empty label and
    // a category taken from an empty acronym.
    unknown.objl = 9999;
    unknown.spatialRecordIds = {1};
    fixture.chart.lineFeatures[9999].push_back(unknown);
    LineFeature deleted = MakeFeature<LineFeature>("COALNE", 100);
    deleted.ruin = 2;
    deleted.spatialRecordIds = {1};
    // The deleted feature (ruin = 2) is pushed straight into the group keyed 30. It has no
    // expected row, so the writer must skip it even though its edge resolves.
    fixture.chart.lineFeatures[30].push_back(deleted);

    // The writer runs twice, yet each feature is expected once, so a second pass over the same
    // chart must add no duplicate rows.
    handler.ProcessLineCommonML();
    handler.ProcessLineCommonML();

    std::vector<std::vector<std::string>> expected;
    rcid = 0;
    for (const Case& c : cases) {
        ++rcid;
        const auto& group = fixture.chart.lineFeatures[ClassCode(c.acronym)];
        const LineFeature* line = nullptr;
        for (const LineFeature& candidate : group) {
            // Each RCID is added once, so at most one candidate matches. The pointer aims into the
            // chart's own vector, which the writer has just read.
            if (candidate.rcid == rcid) line = &candidate;
        }
        ASSERT_NE(line, nullptr);
        // The category is computed with the same `LineCategory` rule the writer uses, so this test
        // checks that the rule is applied and stored, not its values.
        expected.push_back({std::to_string(rcid), std::to_string(line->objl), c.label,
                            std::to_string(LineCategory(handler, *line, c.acronym)), c.geometry});
    }
    expected.push_back({"99", "9999", "", std::to_string(LineCategory(handler, unknown, "")),
                        "MULTILINESTRING((0 0, 1 0))"});
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT RCID, OBJL, OBJNAM, CATEGORY, AsText(Geometry) "
                                    "FROM LINE_COMMON_ML_10 ORDER BY RCID"),
              expected);
}

TEST_F(LineLayerTest, ASingleEdgeLineIsAMultiLineStringOfOneMember) {
    Bind();
    fixture.Edge(1, {{-70.5, 42.25}, {-70.25, 42.5}});
    fixture.Line("COALNE", 1, {1});
    handler.ProcessLineCommonML();
    EXPECT_EQ(QueryRows(handler.Connection(), "SELECT GeometryType(Geometry), ST_NumGeometries(Geometry), "
                                    "ST_NPoints(Geometry) FROM LINE_COMMON_ML_10")[0],
              (std::vector<std::string>{"MULTILINESTRING", "1", "2"}));
    // The handler's database is closed first, so GDAL opens the file only after the handler has
    // finished with it.
    handler.CloseDB();

    // GDAL reads it the same way.
    GDALAllRegister();
    std::unique_ptr<GDALDataset> dataset(static_cast<GDALDataset*>(
        GDALOpenEx(dbPath.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    ASSERT_NE(dataset, nullptr);
    // The name is lower case because it is looked up through GDAL, not as the SQL table name used
    // above.
    OGRLayer* layer = dataset->GetLayerByName("line_common_ml_10");
    ASSERT_NE(layer, nullptr);
    OGRFeatureUniquePtr feature(layer->GetNextFeature());
    ASSERT_NE(feature, nullptr);
    const OGRGeometry* geometry = feature->GetGeometryRef();
    ASSERT_NE(geometry, nullptr);
    // `wkbFlatten` drops any Z or M flag, so only the base type is compared.
    ASSERT_EQ(wkbFlatten(geometry->getGeometryType()), wkbMultiLineString);
    const auto* lines = geometry->toMultiLineString();
    ASSERT_EQ(lines->getNumGeometries(), 1);
    const OGRLineString* line = lines->getGeometryRef(0);
    ASSERT_EQ(line->getNumPoints(), 2);
    // -70.5 and 42.5 are exact binary fractions, so exact double equality is sound here.
    EXPECT_EQ(line->getX(0), -70.5);
    EXPECT_EQ(line->getY(1), 42.5);
}

using SoundingLayerTest = DbTest;

TEST_F(SoundingLayerTest, OneThreeDimensionalPointPerSounding) {
    Bind();
    // Node 5 has three soundings, and each becomes its own row. Its RCID is 12 × 10000 plus the
    // sounding's index: 120000, 120001, 120002. X, Y and Z come from the sounding, not from the
    // node's (0 0) position.
    fixture.Node(5, {0, 0}, {{-70.5, 42.25, 12.5}, {-70.25, 42.5, 3}, {-70, 42, 0.5}});
    fixture.Node(6, {0, 0}, {{1, 2, 3}});
    fixture.Point("SOUNDG", 12, 5, {{"OBJNAM", "Deep"}})
        .nationalAttributes.push_back({AttributeCode("NOBJNM"), Ucs2(u"Tief")});
    // Features 13, 14 and 15 have no expected rows. An unknown node, a deleted feature and an
    // empty pointer list each drop the sounding rather than store an empty geometry.
    fixture.Point("SOUNDG", 13, 77);             // node not in the chart
    fixture.Point("SOUNDG", 14, 6).ruin = 2;     // deleted
    fixture.Point("SOUNDG", 15, 6).spatialRecordIds.clear();  // no pointer
    // 300000 * 10000 does not fit in 32 bits.
    fixture.Point("SOUNDG", 300000, 6);

    // Two passes and still four rows, so rewriting a chart's soundings does not duplicate them.
    for (int pass = 0; pass < 2; ++pass) handler.ProcessPointSOUNDG();

    const std::string uid = std::to_string(handler.ChartUid());
    // Ordering by PK_UID shows insertion order, and SQLite prints REAL values with a decimal
    // point, hence "3.0" and "-70.0". The last RCID, 300000 × 10000 = 3000000000, is above the
    // signed 32-bit maximum of 2147483647, so the column must keep it as a wider integer.
    EXPECT_EQ(QueryRows(handler.Connection(),
                        "SELECT CHARTID, RCID, OBJL, OBJNAM, NOBJNM, GeometryType(Geometry), "
                        "X(Geometry), Y(Geometry), Z(Geometry) FROM POINT_SOUNDG_10 ORDER BY PK_UID"),
              (std::vector<std::vector<std::string>>{
                  {uid, "120000", "129", "Deep", "Tief", "POINT Z", "-70.5", "42.25", "12.5"},
                  {uid, "120001", "129", "Deep", "Tief", "POINT Z", "-70.25", "42.5", "3.0"},
                  {uid, "120002", "129", "Deep", "Tief", "POINT Z", "-70.0", "42.0", "0.5"},
                  {uid, "3000000000", "129", "", "", "POINT Z", "1.0", "2.0", "3.0"},
              }));
}

// A chart whose DSPM cannot scale its raw coordinates (none, or a zero
// factor) is written without geometry rather than with raw or infinite
// coordinates.
TEST_F(SoundingLayerTest, UnscaledCoordinatesAreNotStored) {
    struct Case {
        const char* name;
        bool dspmLoaded;
        int32_t comf;
        int32_t somf;
        const char* area;
        const char* sounding;
    };
    // In the "scaled" case, an edge coordinate 1e7 divided by COMF 1e7 gives 1, and the sounding's
    // (1e7, 2e7, 30) gives (1, 2) by COMF and 30 / SOMF 10 = 3. In the "SOMF 0" case the area, not
    // only the sounding, is expected without geometry.
    const std::vector<Case> cases = {
        {"scaled", true, 10000000, 10, "POLYGON((0 0, 1 0, 1 1, 0 0))", "POINT Z(1 2 3)"},
        {"no DSPM", false, 0, 0, "NULL", "NULL"},
        {"COMF 0", true, 0, 10, "NULL", "NULL"},
        {"SOMF 0 with soundings", true, 10000000, 0, "NULL", "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh chart and binds it to the same handler, so the CHARTID filter
        // below keeps one case's rows apart from the others'.
        ChartFixture chart(c.name);
        chart.chart.coordinatesScaled = false;
        chart.chart.dspmLoaded = c.dspmLoaded;
        chart.chart.dspm.comf = c.comf;
        chart.chart.dspm.somf = c.somf;
        chart.Edge(1, {{0, 0}, {1e7, 0}, {1e7, 1e7}, {0, 0}});
        chart.Area("BUAARE", 1, {{1, 1}});
        chart.Node(2, {0, 0}, {{1e7, 2e7, 30}});
        chart.Point("SOUNDG", 3, 2);
        ::testing::internal::CaptureStderr();
        // Whatever `ScaleCoordinates` prints on stderr is captured and discarded. Only the
        // writers' stdout is checked for "error".
        chart.chart.ScaleCoordinates();
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStdout();
        handler.BindChart(chart.chart);
        handler.PrepareChartTables();
        handler.ProcessAreaCommonA();
        handler.ProcessPointSOUNDG();
        // Stdout is flushed before the capture is read, so buffered writer output is not missed by
        // the check.
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout().find("error"), std::string::npos);
        const std::string uid = std::to_string(handler.ChartUid());
        EXPECT_EQ(QueryRows(handler.Connection(), "SELECT ifnull(AsText(Geometry), 'NULL') FROM "
                                        "AREA_COMMON_A_10 WHERE CHARTID = " + uid),
                  (std::vector<std::vector<std::string>>{{c.area}}));
        EXPECT_EQ(QueryRows(handler.Connection(), "SELECT ifnull(AsText(Geometry), 'NULL') FROM "
                                        "POINT_SOUNDG_10 WHERE CHARTID = " + uid),
                  (std::vector<std::vector<std::string>>{{c.sounding}}));
    }
}

}  // namespace
}  // namespace keelson::testing
