// The chart list both tile stores build from their registry, edition and
// coverage rows, and the names charts are served under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiles/store.h"

namespace keelson::tiles {
namespace {

TEST(ServedName, IsTheDatasetNameElseThePathsLastComponent) {
    struct Case {
        const char* path;
        const char* dsnm;
        const char* served;
    };
    const std::vector<Case> cases = {
        {"/data/weekA/ENC_ROOT/US5BOSCD/US5BOSCD.000", "", "US5BOSCD.000"},
        {"C:\\ENC_ROOT\\US5BOSCD\\US5BOSCD.000", "", "US5BOSCD.000"},
        {"weekB/ENC_ROOT\\US5BOSCD.000", "", "US5BOSCD.000"},
        {"US5BOSCD.000", "", "US5BOSCD.000"},
        {"weekA/US5BOSCD/US5BOSCD.000", "US5BOSCD.000", "US5BOSCD.000"},
        {"weekA/renamed.000", "US5BOSCD.000", "US5BOSCD.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(ServedName(c.path, c.dsnm), c.served) << c.path << " | " << c.dsnm;
}

RowGeometry Square(double west, double south, double size, ShapeKind kind) {
    RowGeometry shape;
    shape.kind = kind;
    shape.AddPoint(west, south);
    shape.AddPoint(west + size, south);
    shape.AddPoint(west + size, south + size);
    shape.AddPoint(west, south + size);
    shape.AddPoint(west, south);
    shape.EndPath();
    shape.EndPolygon();
    return shape;
}

TEST(AssembleCharts, JoinsTheThreeTablesByChartAndCoversTheRestByTheirExtent) {
    ChartRows rows;
    // Out of CHART_UID order, as a table without ORDER BY may give them.
    rows.registry = {{3, "c/C.000", "", 50000}, {1, "a/A.000", "A1.000", 22000}, {2, "B.000", "", 12000}};
    rows.editions = {{2, 4, 1}, {1, 7, 0}, {9, 1, 1}};  // chart 9 is not registered
    rows.coverage = {{1, 20000, 10, Square(-71, 42, 0.5, ShapeKind::kMultiPolygon)},
                     {2, 12000, std::nullopt, Square(-70, 41, 1, ShapeKind::kLineString)},  // not an area
                     {9, 1, 1, Square(0, 0, 1, ShapeKind::kPolygon)}};
    std::vector<int64_t> asked;
    ExtentCache extents;
    const std::vector<ChartRecord> charts = AssembleCharts(rows, extents, [&](int64_t chart) {
        asked.push_back(chart);
        return std::optional<LonLatBox>(LonLatBox{-72, 40, -71.5, 40.25});
    });
    ASSERT_EQ(charts.size(), 3u);
    EXPECT_EQ(charts[0].id, 1);
    EXPECT_EQ(charts[0].name, "A1.000");
    EXPECT_EQ(charts[0].cscl.value_or(-1), 20000);  // the coverage row's scale wins over the registry's
    EXPECT_EQ(charts[0].intu.value_or(-1), 10);
    EXPECT_EQ(charts[0].edtn.value_or(-1), 7);
    EXPECT_EQ(charts[0].updn.value_or(-1), 0);
    EXPECT_EQ(charts[0].bounds.west, -71);
    EXPECT_EQ(charts[0].bounds.north, 42.5);
    // A coverage row that is no area leaves the chart without coverage, and
    // its rows' extent is not asked for either: it has a coverage row.
    EXPECT_EQ(charts[1].name, "B.000");
    EXPECT_TRUE(charts[1].coverage.Empty());
    EXPECT_EQ(charts[1].edtn.value_or(-1), 4);
    EXPECT_EQ(charts[2].name, "C.000");
    EXPECT_EQ(charts[2].cscl.value_or(-1), 50000);
    EXPECT_FALSE(charts[2].edtn.has_value());
    EXPECT_EQ(asked, std::vector<int64_t>{3});
    EXPECT_EQ(charts[2].bounds.west, -72);
    EXPECT_EQ(charts[2].bounds.north, 40.25);
    // The extent is kept while the chart stays as it was.
    AssembleCharts(rows, extents, [&](int64_t chart) {
        asked.push_back(chart);
        return std::optional<LonLatBox>();
    });
    EXPECT_EQ(asked, std::vector<int64_t>{3});
}

}  // namespace
}  // namespace keelson::tiles
