// Topmark and daymark categories, and the shape fallback that looks for a
// buoy, light float or light vessel at exactly the topmark's position.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_point_cases.h"

namespace keelson::testing {
namespace {

// TOPSHP "12" gives 42 or 43 from COLPAT "6" or "1" with the same colours. Shape "1" gives 4 with
// colour "4" but falls back to 21 with colour "3". INFORM must match as a whole: "triangle, point
// up|TR" moves colour "3" from 39 to 46, while the text without "|TR" leaves 39, as with no
// INFORM.
TEST(PointTopmarkCategory, ShapeAndColourRows) {
    // The bound chart holds no floating aid: fallbacks take the second table.
    ExpectCategories({
        {"TOPMAR", {{"TOPSHP", "12"}, {"COLPAT", "6"}, {"COLOUR", "1,11"}}, 42},
        {"TOPMAR", {{"TOPSHP", "12"}, {"COLPAT", "1"}, {"COLOUR", "1,11"}}, 43},
        {"TOPMAR", {{"TOPSHP", "5"}, {"COLPAT", "1"}, {"COLOUR", "3,1,3"}}, 5},
        {"TOPMAR", {{"TOPSHP", "1"}, {"COLOUR", "4"}}, 4},
        {"TOPMAR", {{"TOPSHP", "1"}, {"COLOUR", "3"}}, 21},       // fallback
        {"TOPMAR", {{"TOPSHP", "5"}, {"COLOUR", "3"}}, 3},
        {"TOPMAR", {{"TOPSHP", "5"}, {"COLOUR", "4"}}, 29},       // fallback
        {"TOPMAR", {{"TOPSHP", "2"}, {"COLOUR", "3"}}, 22},       // fallback
        {"TOPMAR", {{"TOPSHP", "12"}, {"COLOUR", "4"}}, 17},      // fallback
        {"TOPMAR", {{"TOPSHP", "6"}, {"COLOUR", "3"}}, 60},
        {"TOPMAR", {{"TOPSHP", "6"}}, 68},
        {"TOPMAR", {{"TOPSHP", "9"}}, 31},                        // fallback
        {"TOPMAR", {{"TOPSHP", "33"}}, 1},                        // fallback
        {"TOPMAR", {{"TOPSHP", "31"}}, 84},
        {"TOPMAR", {{"TOPSHP", "99"}, {"COLOUR", "3"}}, 86},      // shape rows before colour rows
        {"TOPMAR", {{"TOPSHP", "16"}}, 38},
        {"TOPMAR", {{"TOPSHP", "15"}}, 41},
        // INFORM rows come before the plain colour rows; whole texts.
        {"TOPMAR", {{"COLOUR", "3"}}, 39},
        {"TOPMAR", {{"COLOUR", "3"}, {"INFORM", "triangle, point up|TR"}}, 46},
        {"TOPMAR", {{"COLOUR", "3"}, {"INFORM", "triangle, point up"}}, 39},
        {"TOPMAR", {{"COLOUR", "4"}, {"INFORM", "square|SG"}}, 48},
        {"TOPMAR", {{"COLOUR", "4"}}, 40},
        // No row for "017": the fallback reads 17.
        {"TOPMAR", {{"TOPSHP", "017"}}, 1},
        {"TOPMAR", {{"TOPSHP", "14"}}, 24},                       // fallback
        {"TOPMAR", {{"TOPSHP", "0"}}, 1},                         // fallback, below 1
        {"TOPMAR", {{"TOPSHP", "34"}}, 1},                        // fallback, above 33
        {"TOPMAR", {}, 1},
    });
}

// Daymark rows compare COLPAT as a whole ordered list. With shape "21" and colours "3,1,3", both
// "5,2" and "2" give 78, while "2,5" gives 115. Shapes "12" and "1" without colour both give 8.
// Shape "99" and a lone colour "3" both give 1.
TEST(PointDaymarkCategory, ShapePatternAndColourRows) {
    ExpectCategories({
        {"DAYMAR", {{"TOPSHP", "12"}, {"COLPAT", "6,4"}, {"COLOUR", "1,1,2,1"}}, 66},
        {"DAYMAR", {{"TOPSHP", "12"}, {"COLPAT", "6"}, {"COLOUR", "1,1,3,1"}}, 65},
        {"DAYMAR", {{"TOPSHP", "19"}, {"COLPAT", "6,1"}, {"COLOUR", "4,4,3"}}, 46},
        {"DAYMAR", {{"TOPSHP", "21"}, {"COLPAT", "5,2"}, {"COLOUR", "3,1,3"}}, 78},
        {"DAYMAR", {{"TOPSHP", "21"}, {"COLPAT", "2"}, {"COLOUR", "3,1,3"}}, 78},
        {"DAYMAR", {{"TOPSHP", "21"}, {"COLPAT", "2,5"}, {"COLOUR", "3,1,3"}}, 115},
        {"DAYMAR", {{"TOPSHP", "12"}, {"COLPAT", "9"}, {"COLOUR", "11"}}, 51},
        {"DAYMAR", {{"TOPSHP", "3"}, {"COLOUR", "3"}}, 101},
        {"DAYMAR", {{"TOPSHP", "12"}}, 8},
        {"DAYMAR", {{"TOPSHP", "1"}}, 8},
        {"DAYMAR", {{"TOPSHP", "6"}}, 106},
        {"DAYMAR", {{"TOPSHP", "32"}}, 126},
        {"DAYMAR", {{"TOPSHP", "99"}}, 1},
        {"DAYMAR", {{"COLOUR", "3"}}, 1},
    });
}

// These are class codes. They key chart.pointFeatures and, through NameClasses, the acronym table.
// kUnknownClass is left out of that table, so its features have no acronym.
constexpr int32_t kBOYCAR = 14;
constexpr int32_t kBOYLAT = 17;
constexpr int32_t kLIGHTS = 75;
constexpr int32_t kLITFLT = 76;
constexpr int32_t kLITVES = 77;
constexpr int32_t kTOPMAR = 144;
constexpr int32_t kUnknownClass = 900;

// Builds a point feature with no attributes. ruin defaults to 1; the collection test passes 2 for
// rcid 4, and that record is still collected.
PointFeature PointAt(int32_t rcid, double x, double y, int32_t ruin = 1) {
    PointFeature point;
    point.rcid = rcid;
    point.ruin = ruin;
    point.position = {x, y};
    return point;
}

// Names only the six classes these tests use. Point lists are keyed by code alone, so a code
// missing here leaves its features without an acronym.
void NameClasses(Chart& chart) {
    chart.objectClassAcronyms = {{kBOYCAR, "BOYCAR"}, {kBOYLAT, "BOYLAT"}, {kLIGHTS, "LIGHTS"},
                                 {kLITFLT, "LITFLT"}, {kLITVES, "LITVES"}, {kTOPMAR, "TOPMAR"}};
}

// Reduces features to their rcids in list order, so the expected vectors check both which features
// were collected and their order.
std::vector<int32_t> Rcids(const std::vector<PointFeature>& features) {
    std::vector<int32_t> rcids;
    for (const PointFeature& feature : features) rcids.push_back(feature.rcid);
    return rcids;
}

TEST(PointBuoyList, CollectsFloatingAidsInClassOrderIncludingDeleted) {
    Chart chart;
    NameClasses(chart);
    chart.pointFeatures[kLITVES] = {PointAt(7, 1, 1)};
    chart.pointFeatures[kBOYLAT] = {PointAt(3, 1, 1), PointAt(2, 1, 1)};
    chart.pointFeatures[kBOYCAR] = {PointAt(5, 1, 1), PointAt(4, 0, 0, 2)};
    chart.pointFeatures[kLIGHTS] = {PointAt(9, 1, 1)};
    chart.pointFeatures[kLITFLT] = {PointAt(6, 1, 1)};
    chart.pointFeatures[kTOPMAR] = {PointAt(10, 1, 1)};
    chart.pointFeatures[kUnknownClass] = {PointAt(11, 1, 1)};
    FakeRuleContext context;
    context.chart = &chart;

    CollectBuoyFeatures(context);
    // BOYCAR 5 and 4 (code 14) come first, then BOYLAT 3 and 2 (code 17), then LITFLT 6 (76) and
    // LITVES 7 (77), although LITVES was stored first. Within a class the stored order is kept, 3
    // before 2. LIGHTS, TOPMAR and the unnamed class add nothing.
    EXPECT_EQ(Rcids(context.buoys), (std::vector<int32_t>{5, 4, 3, 2, 6, 7}));
    // Collecting again replaces the list.
    CollectBuoyFeatures(context);
    // The count stays 6 rather than growing to 12.
    EXPECT_EQ(context.buoys.size(), 6U);
}

// A chart with a lateral buoy at (lon, lat) and a topmark on it.
class TopmarkOnBuoy : public ::testing::Test {
protected:
    // The buoy's position. Topmark coordinates are compared with these values exactly, so even one
    // representable step away counts as elsewhere.
    static constexpr double kLon = -76.4829134;
    static constexpr double kLat = 38.9781542;

    // Only the chart is prepared. context.buoys starts empty and is filled by the first topmark
    // whose shape fallback runs.
    TopmarkOnBuoy() {
        NameClasses(chart);
        chart.pointFeatures[kBOYLAT] = {PointAt(1, kLon, kLat)};
        context.chart = &chart;
    }

    // Every call uses the same context, so a buoy list collected by one call is seen by the next.
    // The position is set after MakeFeature so the same attributes can be placed anywhere.
    int32_t TopmarkCategory(double x, double y, AttributeTexts attributes) {
        PointFeature topmark = context.MakeFeature<PointFeature>(std::move(attributes));
        topmark.position = {x, y};
        return PointCategory(context, topmark, "TOPMAR");
    }

    Chart chart;
    FakeRuleContext context;
};

TEST_F(TopmarkOnBuoy, ShapeFallbackUsesTheFloatingAidTable) {
    struct Case {
        AttributeTexts attributes;
        int32_t onBuoy, elsewhere;
    };
    const std::vector<Case> cases = {
        {{{"TOPSHP", "1"}, {"COLOUR", "3"}}, 8, 21},
        {{{"TOPSHP", "9"}}, 18, 31},
        {{{"TOPSHP", "33"}}, 2, 1},
        {{{"TOPSHP", "017"}}, 2, 1},
        {{{"TOPSHP", "12"}, {"COLOUR", "4"}}, 17, 17},
        {{{"TOPSHP", "14"}}, 11, 24},
        {{{"TOPSHP", "4"}}, 15, 28},
        {{}, 2, 1},
        // Not a fallback: the buoy plays no part.
        {{{"TOPSHP", "1"}, {"COLOUR", "4"}}, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe("TOPMAR", c.attributes));
        EXPECT_EQ(TopmarkCategory(kLon, kLat, c.attributes), c.onBuoy);
        // At 0.001 from kLon there is no floating aid. Empty attributes give 2 on the buoy and 1
        // here. Shape "12" with colour "4" gives 17 in both places. Shape "1" with colour "4"
        // matches a row before any fallback.
        EXPECT_EQ(TopmarkCategory(kLon + 0.001, kLat, c.attributes), c.elsewhere);
    }
}

TEST_F(TopmarkOnBuoy, OnlyTheExactPositionCounts) {
    const AttributeTexts shape9 = {{"TOPSHP", "9"}};
    // One std::nextafter step in either coordinate gives 31, the value off the buoy, and so does
    // swapping x and y. Only the exact pair gives 18.
    EXPECT_EQ(TopmarkCategory(std::nextafter(kLon, 0.0), kLat, shape9), 31);
    EXPECT_EQ(TopmarkCategory(kLon, std::nextafter(kLat, 90.0), shape9), 31);
    EXPECT_EQ(TopmarkCategory(kLat, kLon, shape9), 31);
    EXPECT_EQ(TopmarkCategory(kLon, kLat, shape9), 18);
}

TEST_F(TopmarkOnBuoy, ListIsCollectedOnceAndKeepsThePositionsOfThen) {
    const AttributeTexts shape9 = {{"TOPSHP", "9"}};
    EXPECT_EQ(TopmarkCategory(kLon, kLat, shape9), 18);
    // The later calls show the list is not collected again while it is non-empty. The moved buoy
    // is not found at (0,0), and its old position still gives 18.
    ASSERT_EQ(context.buoys.size(), 1U);
    // Moving the chart's buoy afterwards does not change the collected copy.
    chart.pointFeatures[kBOYLAT][0].position = {0.0, 0.0};
    EXPECT_EQ(TopmarkCategory(kLon, kLat, shape9), 18);
    EXPECT_EQ(TopmarkCategory(0.0, 0.0, shape9), 31);
}

TEST_F(TopmarkOnBuoy, LightFloatsAndLightVesselsCountAsBuoys) {
    // These are added before the first topmark call, so they are in the list it collects. LIGHTS
    // is not a collected class.
    chart.pointFeatures[kLITFLT] = {PointAt(2, 1.5, 2.5)};
    chart.pointFeatures[kLITVES] = {PointAt(3, -1.5, -2.5)};
    chart.pointFeatures[kLIGHTS] = {PointAt(4, 3.0, 3.0)};
    const AttributeTexts shape9 = {{"TOPSHP", "9"}};
    EXPECT_EQ(TopmarkCategory(1.5, 2.5, shape9), 18);
    EXPECT_EQ(TopmarkCategory(-1.5, -2.5, shape9), 18);
    EXPECT_EQ(TopmarkCategory(3.0, 3.0, shape9), 31);  // a light on a fixed structure
}

TEST_F(TopmarkOnBuoy, SecondChartUsesOnlyItsOwnFloatingAids) {
    const AttributeTexts shape9 = {{"TOPSHP", "9"}};
    EXPECT_EQ(TopmarkCategory(kLon, kLat, shape9), 18);

    // Binding another chart empties the list (as the database handler does).
    Chart second;
    NameClasses(second);
    second.pointFeatures[kBOYCAR] = {PointAt(1, 10.0, 20.0)};
    context.chart = &second;
    // Without this clear, the first chart's list would be kept, because a non-empty list is not
    // collected again, and (kLon, kLat) would still give 18.
    context.buoys.clear();
    EXPECT_EQ(TopmarkCategory(kLon, kLat, shape9), 31);
    EXPECT_EQ(TopmarkCategory(10.0, 20.0, shape9), 18);
    EXPECT_EQ(Rcids(context.buoys), std::vector<int32_t>{1});

    // A third chart without floating aids finds none, topmark after topmark.
    Chart third;
    NameClasses(third);
    third.pointFeatures[kTOPMAR] = {PointAt(1, 10.0, 20.0)};
    context.chart = &third;
    context.buoys.clear();
    // An empty list is collected again on each fallback. Here it finds only a TOPMAR, which is not
    // collected, so the list stays empty.
    EXPECT_EQ(TopmarkCategory(10.0, 20.0, shape9), 31);
    EXPECT_EQ(TopmarkCategory(kLon, kLat, shape9), 31);
    EXPECT_TRUE(context.buoys.empty());
}

}  // namespace
}  // namespace keelson::testing
