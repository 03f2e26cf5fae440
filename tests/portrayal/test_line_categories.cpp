// CATEGORY of line features.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portrayal/area_rules.h"
#include "support/fake_rule_context.h"

namespace keelson {
namespace {

using keelson::testing::AttributeTexts;
using keelson::testing::FakeRuleContext;

// Most values are compared as whole texts, but OBSTRN reads VALSOU as a decimal number after
// skipping white space. "20" gives 3 and "20.5", " 21" and "1e2" give 4, while "abc" and "inf"
// count as no number and give 3, the same as no VALSOU. A WATLEV 7 row is tried before VALSOU, and
// TRAFIC "1,4" fails every single-code RECTRC row, leaving 5.
TEST(LineCategoryTest, Blocks) {
    struct Case {
        std::string acronym;
        AttributeTexts texts;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"CAUSWY", {{"WATLEV", "4"}}, 1},
        {"CAUSWY", {{"WATLEV", "3,4"}}, 2},
        {"COALNE", {{"CATCOA", "10"}}, 1},
        {"COALNE", {{"CATCOA", "8"}}, 1},
        {"COALNE", {{"CATCOA", "1"}}, 2},
        {"COALNE", {}, 2},
        {"CONVYR", {}, 1},                  // the only block whose otherwise row is 1
        {"CONVYR", {{"CATCON", "2"}}, 2},
        {"CONVYR", {{"CATCON", "1"}}, 1},
        {"DYKCON", {{"CONRAD", "1"}}, 1},
        {"DYKCON", {{"CONVIS", "1"}}, 2},
        {"FNCLNE", {}, 2},
        {"FNCLNE", {{"CONVIS", "1"}}, 1},
        {"FERYRT", {{"CATFRY", "1"}}, 1},   // unlike the area rules, where "2" counts
        {"FERYRT", {{"CATFRY", "2"}}, 2},
        {"FSHFAC", {{"CATFIF", "1"}}, 1},
        {"FSHFAC", {{"CATFIF", "2"}}, 2},
        {"LNDMRK", {{"CONVIS", "1"}}, 1},
        {"LNDMRK", {}, 2},
        {"MORFAC", {{"CATMOR", "6"}}, 1},
        {"MORFAC", {{"CATMOR", "1"}}, 2},
        // OBSTRN
        {"OBSTRN", {{"CATOBS", "10"}}, 1},
        {"OBSTRN", {{"CATOBS", "8"}}, 1},
        {"OBSTRN", {{"CATOBS", "9"}, {"WATLEV", "7"}}, 2},
        {"OBSTRN", {{"WATLEV", "7"}, {"VALSOU", "30"}}, 1},
        {"OBSTRN", {{"VALSOU", "20"}}, 3},
        {"OBSTRN", {{"VALSOU", "20.5"}}, 4},
        {"OBSTRN", {{"VALSOU", " 21"}}, 4},   // number value skips white space
        {"OBSTRN", {{"VALSOU", "1e2"}}, 4},
        {"OBSTRN", {{"VALSOU", "-30"}}, 3},
        {"OBSTRN", {{"VALSOU", "abc"}}, 3},
        {"OBSTRN", {{"VALSOU", "inf"}}, 3},   // not a decimal number
        {"OBSTRN", {}, 3},
        {"OBSTRN", {{"CATOBS", "6"}, {"VALSOU", "25"}}, 4},
        // RECTRC
        {"RECTRC", {{"CATTRK", "1"}, {"TRAFIC", "3"}}, 1},
        {"RECTRC", {{"CATTRK", "1"}, {"TRAFIC", "4"}}, 2},
        {"RECTRC", {{"CATTRK", "2"}, {"TRAFIC", "1"}}, 3},
        {"RECTRC", {{"CATTRK", "2"}, {"TRAFIC", "4"}}, 4},
        {"RECTRC", {{"CATTRK", "1"}}, 5},
        {"RECTRC", {{"TRAFIC", "2"}}, 3},
        {"RECTRC", {{"TRAFIC", "4"}}, 4},
        {"RECTRC", {{"TRAFIC", "5"}}, 5},
        {"RECTRC", {{"CATTRK", "1"}, {"TRAFIC", "1,4"}}, 5},
        // SLCONS
        {"SLCONS", {{"QUAPOS", "4"}, {"CATSLC", "6"}, {"WATLEV", "2"}}, 1},
        {"SLCONS", {{"QUAPOS", "9"}}, 1},
        {"SLCONS", {{"QUAPOS", "10"}}, 5},
        {"SLCONS", {{"QUAPOS", "1"}, {"WATLEV", "3"}}, 4},
        {"SLCONS", {{"QUAPOS", "2,1"}}, 1},
        {"SLCONS", {{"CONDTN", "2"}, {"CATSLC", "6"}}, 1},
        {"SLCONS", {{"CATSLC", "6"}, {"WATLEV", "2"}}, 2},
        {"SLCONS", {{"CATSLC", "16"}}, 2},
        {"SLCONS", {{"WATLEV", "2"}}, 3},
        {"SLCONS", {{"WATLEV", "4"}}, 4},
        {"SLCONS", {{"WATLEV", "5"}}, 5},
        {"SLCONS", {}, 5},
        // SLOTOP
        {"SLOTOP", {{"CATSLO", "2"}, {"CONRAD", "1"}}, 1},
        {"SLOTOP", {{"CATSLO", "6"}, {"CONRAD", "1"}}, 1},
        {"SLOTOP", {{"CATSLO", "2"}, {"CONVIS", "1"}}, 2},
        {"SLOTOP", {{"CATSLO", "6"}, {"CONVIS", "1"}}, 1},
        {"SLOTOP", {{"CATSLO", "6"}}, 2},
        {"SLOTOP", {{"CATSLO", "1"}, {"CONRAD", "1"}}, 3},
        {"SLOTOP", {}, 3},
        {"TUNNEL", {{"BURDEP", "0"}}, 1},
        {"TUNNEL", {}, 2},
        {"WATFAL", {{"CONVIS", "1"}}, 1},
        {"WATFAL", {}, 2},
        // No block.
        {"DEPCNT", {{"VALDCO", "10"}}, 0},
        {"NAVLNE", {}, 0},
        {"SLOGRD", {{"CATSLO", "6"}}, 0},
        {"", {}, 0},
        {"coalne", {{"CATCOA", "10"}}, 0},
    };
    for (const Case& c : cases) {
        // Builds the same label format as Describe in the other test files, inline.
        std::string trace = c.acronym;
        for (const auto& [acronym, value] : c.texts) trace += " " + acronym + "=\"" + value + "\"";
        SCOPED_TRACE(trace);
        FakeRuleContext context;
        // The feature is made as a LineFeature, the type LineCategory takes. Area classes such as
        // SLOGRD have no line block and give 0.
        const LineFeature line = context.MakeFeature<LineFeature>(c.texts);
        EXPECT_EQ(LineCategory(context, line, c.acronym), c.expected);
    }
}

}  // namespace
}  // namespace keelson
