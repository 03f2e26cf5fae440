// Which block of PointCategory runs: exact six-character class acronyms
// only; any other acronym has no category.
#include <gtest/gtest.h>

#include "test_point_cases.h"

namespace keelson::testing {
namespace {

TEST(PointCategory, OnlyExactClassAcronymsSelectABlock) {
    const AttributeTexts lateralCan = {{"BOYSHP", "2"}, {"COLOUR", "3"}};
    ExpectCategories({
        {"BOYLAT", lateralCan, 3},
        {"boylat", lateralCan, -1},
        {"BOYLAT ", lateralCan, -1},
        {" BOYLAT", lateralCan, -1},
        {"BOYLA", lateralCan, -1},
        {"", lateralCan, -1},
        {"MAGVAR", {{"VALMAG", "4"}}, -1},
        {"ANNOTA", {}, -1},
        {"LNDELV", {}, -1},
        {"SBDARE", {{"NATSUR", "4"}}, -1},
        {"SOUNDG", {}, -1},
        // A block that gives 0 is not "no category".
        {"CURENT", {}, 0},
    });
}

}  // namespace
}  // namespace keelson::testing
