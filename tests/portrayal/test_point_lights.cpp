// Light categories and the values shown beside a light: strip and flood
// lights, the magenta default, sectored against unsectored lights, the
// range bases of VAL1, and the strict conversion of the sector limits.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_point_cases.h"

namespace keelson::testing {
namespace {

struct LightCase {
    AttributeTexts attributes;
    int32_t category;
    std::optional<double> val1;
    std::optional<double> val2;
};

TEST(PointLightCategory, CategoryAndValues) {
    const std::vector<LightCase> cases = {
        // Strip, flood and spot lights: their own icon, no values.
        {{{"CATLIT", "1,9"}, {"COLOUR", "1"}, {"VALNMR", "20"}}, 5, std::nullopt, std::nullopt},
        {{{"CATLIT", "11"}, {"SECTR1", "0"}, {"SECTR2", "90"}}, 6, std::nullopt, std::nullopt},
        {{{"CATLIT", "8,9"}}, 5, std::nullopt, std::nullopt},
        // A zero code ends the list before the 9.
        {{{"CATLIT", "0,9"}, {"COLOUR", "1"}, {"VALNMR", "5"}}, 4, std::nullopt, std::nullopt},
        {{{"CATLIT", "1"}, {"COLOUR", "1"}, {"VALNMR", "12"}}, 103, 12.0, std::nullopt},
        // No COLOUR: magenta.
        {{{"VALNMR", "5"}}, 1, std::nullopt, std::nullopt},
        {{{"VALNMR", "12"}}, 104, 13.0, std::nullopt},
        {{{"COLOUR", "12"}, {"VALNMR", "31"}}, 104, 23.0, std::nullopt},
        // White and red: minor below 10, bases 10 / 15 / 20.
        {{{"COLOUR", "1,3"}, {"VALNMR", "9.9"}}, 2, std::nullopt, std::nullopt},
        {{{"COLOUR", "1,3"}, {"VALNMR", "10"}}, 101, 11.0, std::nullopt},
        {{{"COLOUR", "1,3"}, {"VALNMR", "14.99"}}, 101, 11.0, std::nullopt},
        {{{"COLOUR", "1,3"}, {"VALNMR", "15"}}, 101, 16.0, std::nullopt},
        {{{"COLOUR", "1,3"}, {"VALNMR", "30"}}, 101, 21.0, std::nullopt},
        {{{"COLOUR", "3,1"}, {"VALNMR", "5"}}, 2, std::nullopt, std::nullopt},
        {{{"COLOUR", "1,4"}, {"VALNMR", "20"}}, 102, 15.0, std::nullopt},
        // Two colours without white; three colours.
        {{{"COLOUR", "3,4"}, {"VALNMR", "5"}}, 1, std::nullopt, std::nullopt},
        {{{"COLOUR", "3,4"}, {"VALNMR", "12"}}, 104, 15.0, std::nullopt},
        {{{"COLOUR", "1,3,4"}, {"VALNMR", "40"}}, 104, 25.0, std::nullopt},
        // One colour: yellowish is white, yellow, amber.
        {{{"COLOUR", "3"}, {"VALNMR", "12"}}, 101, 11.0, std::nullopt},
        {{{"COLOUR", "4"}, {"VALNMR", "2"}}, 3, std::nullopt, std::nullopt},
        {{{"COLOUR", "9"}, {"VALNMR", "2"}}, 4, std::nullopt, std::nullopt},
        {{{"COLOUR", "6"}, {"VALNMR", "16"}}, 103, 17.0, std::nullopt},
        {{{"COLOUR", "11"}, {"VALNMR", "5"}}, 1, std::nullopt, std::nullopt},
        {{{"COLOUR", "11"}, {"VALNMR", "12"}}, 104, 15.0, std::nullopt},
        // An empty item decodes to a zero code: "1,,3" is white alone.
        {{{"COLOUR", "1,,3"}, {"VALNMR", "5"}}, 4, std::nullopt, std::nullopt},
        {{{"COLOUR", "1"}, {"VALNMR", "abc"}}, 4, std::nullopt, std::nullopt},
        // Sectored: sector yellowish is white, yellow, orange; the limits are
        // the values whatever the range.
        {{{"COLOUR", "11"}, {"SECTR1", "0"}, {"SECTR2", "120"}, {"VALNMR", "25"}}, 203, 0.0, 120.0},
        {{{"COLOUR", "9"}, {"SECTR1", "10"}, {"SECTR2", "20"}}, 204, 10.0, 20.0},
        {{{"COLOUR", "1,3"}, {"SECTR1", "45deg"}, {"SECTR2", " 90.5"}}, 201, 45.0, 90.5},
        {{{"COLOUR", "4"}, {"SECTR1", "-5"}, {"SECTR2", "1e2"}}, 202, -5.0, 100.0},
        {{{"COLOUR", "1,3,4"}, {"SECTR1", "1"}, {"SECTR2", "2"}}, 204, 1.0, 2.0},
        {{{"SECTR1", "1"}, {"SECTR2", "2"}}, 204, 1.0, 2.0},  // magenta
        // One limit alone is not a sector.
        {{{"COLOUR", "11"}, {"SECTR1", "10"}, {"VALNMR", "3"}}, 1, std::nullopt, std::nullopt},
        {{{"COLOUR", "1"}, {"SECTR2", "10"}, {"VALNMR", "10"}}, 103, 12.0, std::nullopt},
    };
    for (const LightCase& c : cases) {
        SCOPED_TRACE(Describe("LIGHTS", c.attributes));
        FakeRuleContext context;
        const PointFeature light = context.MakeFeature<PointFeature>(c.attributes);
        EXPECT_EQ(PointCategory(context, light, "LIGHTS"), c.category);
        const LightValues values = LightIconValues(context, light);
        EXPECT_EQ(values.val1, c.val1);
        EXPECT_EQ(values.val2, c.val2);
    }
}

TEST(PointLightCategory, LightFloatsAndVessels) {
    ExpectCategories({
        {"LITFLT", {{"COLOUR", "3,1"}}, 2},
        {"LITFLT", {{"COLOUR", "1,3"}}, 1},
        {"LITFLT", {{"COLOUR", "4"}}, 3},
        {"LITVES", {{"COLOUR", "3"}}, 2},
        {"LITVES", {{"COLOUR", "3,1"}}, 1},
        {"LITVES", {}, 1},
    });
}

struct BadSectorCase {
    std::string sectr1, sectr2;
    bool outOfRange;  // else invalid argument
};

TEST(PointLightCategory, BadSectorLimitFailsWithConversionError) {
    const std::vector<BadSectorCase> cases = {
        {"abc", "120", false},
        {"10", "north", false},
        {" ", "10", false},
        {"inf", "10", false},
        {"1e999", "10", true},
        {"10", "-1e400", true},
    };
    for (const BadSectorCase& c : cases) {
        SCOPED_TRACE("SECTR1='" + c.sectr1 + "' SECTR2='" + c.sectr2 + "'");
        FakeRuleContext context;
        const PointFeature light = context.MakeFeature<PointFeature>(
            {{"COLOUR", "1"}, {"SECTR1", c.sectr1}, {"SECTR2", c.sectr2}});
        const std::string expected = c.outOfRange ? "stod argument out of range" : "invalid stod argument";
        for (int operation = 0; operation < 2; ++operation) {
            try {
                if (operation == 0) {
                    PointCategory(context, light, "LIGHTS");
                } else {
                    LightIconValues(context, light);
                }
                ADD_FAILURE() << "no error from operation " << operation;
            } catch (const std::out_of_range& error) {
                EXPECT_TRUE(c.outOfRange);
                EXPECT_EQ(std::string(error.what()), expected);
            } catch (const std::invalid_argument& error) {
                EXPECT_FALSE(c.outOfRange);
                EXPECT_EQ(std::string(error.what()), expected);
            }
        }
    }
}

TEST(PointLightCategory, BadSectorLimitIsHarmlessWhereItIsNotConverted) {
    FakeRuleContext context;
    // Only one limit: not sectored.
    const PointFeature half = context.MakeFeature<PointFeature>({{"SECTR1", "abc"}, {"VALNMR", "5"}});
    EXPECT_EQ(PointCategory(context, half, "LIGHTS"), 1);
    EXPECT_FALSE(LightIconValues(context, half).val1.has_value());
    // Strip lights are decided before the sectors are looked at.
    const PointFeature strip =
        context.MakeFeature<PointFeature>({{"CATLIT", "9"}, {"SECTR1", "abc"}, {"SECTR2", "x"}});
    EXPECT_EQ(PointCategory(context, strip, "LIGHTS"), 5);
    EXPECT_FALSE(LightIconValues(context, strip).val1.has_value());
    // Other classes do not read the sectors.
    EXPECT_EQ(PointCategory(context, strip, "LITFLT"), 1);
}

}  // namespace
}  // namespace keelson::testing
