// FillType and LineType of area features.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portrayal/area_rules.h"
#include "support/fake_rule_context.h"

namespace keelson {
namespace {

using keelson::testing::AttributeTexts;
using keelson::testing::FakeRuleContext;

// expected is the FillType or LineType value; 0 is what a class without a block, or a block where
// no row holds, returns in these cases.
struct Case {
    std::string acronym;
    AttributeTexts texts;
    int32_t expected;
};

// Same label format as the marker tests, such as CAUSWY WATLEV="4".
std::string Describe(const Case& c) {
    std::string text = c.acronym;
    for (const auto& [acronym, value] : c.texts) text += " " + acronym + "=\"" + value + "\"";
    return text;
}

TEST(AreaFillTypeTest, Blocks) {
    // Values are compared as whole texts: "4,5" and "04" do not match "4", and TUNNEL's "0.0" does
    // not match "0". Classes with an otherwise row return it (CAUSWY 2, VEGATN 3), while SBDARE,
    // SLOGRD and TUNNEL return 0 when no row holds.
    const std::vector<Case> cases = {
        {"CAUSWY", {{"WATLEV", "4"}}, 1},
        {"CAUSWY", {{"WATLEV", "4,5"}}, 2},  // whole-text comparison
        {"CAUSWY", {{"WATLEV", "04"}}, 2},
        {"CAUSWY", {}, 2},
        {"LNDRGN", {{"CATLND", "12"}}, 1},
        {"LNDRGN", {{"CATLND", "2"}}, 1},
        {"LNDRGN", {{"CATLND", "2,12"}}, 2},
        {"LNDRGN", {{"CATLND", "1"}}, 2},
        {"SBDARE", {{"WATLEV", "4"}, {"NATSUR", "9"}}, 1},
        {"SBDARE", {{"WATLEV", "4"}, {"NATSUR", "14"}}, 1},
        {"SBDARE", {{"WATLEV", "4"}, {"NATSUR", "4"}}, 2},
        {"SBDARE", {{"WATLEV", "4"}, {"NATSUR", "4,9"}}, 2},
        {"SBDARE", {{"WATLEV", "3"}, {"NATSUR", "11"}}, 2},  // first row wants WATLEV 4
        {"SBDARE", {{"WATLEV", "3"}}, 0},
        {"SBDARE", {{"WATLEV", "2"}, {"NATSUR", "11"}}, 0},
        {"SBDARE", {{"NATSUR", "11"}}, 0},
        {"SLOGRD", {{"CATSLO", "7"}, {"CONRAD", "1"}}, 1},
        {"SLOGRD", {{"CATSLO", "2"}}, 0},
        {"SLOGRD", {{"CATSLO", "6"}}, 1},
        {"SLOGRD", {{"CATSLO", "6"}, {"CONRAD", "3"}}, 1},
        {"SLOGRD", {{"CATSLO", "8"}, {"CONRAD", "1"}}, 0},
        {"SLOGRD", {{"CATSLO", "2,6"}, {"CONRAD", "1"}}, 0},
        {"TUNNEL", {{"BURDEP", "0"}}, 1},
        {"TUNNEL", {{"BURDEP", "1"}}, 0},
        {"TUNNEL", {{"BURDEP", "0.0"}}, 0},
        {"TUNNEL", {}, 0},
        {"VEGATN", {{"CATVEG", "3"}}, 1},
        {"VEGATN", {{"CATVEG", "22"}}, 1},
        {"VEGATN", {{"CATVEG", "7"}}, 2},
        {"VEGATN", {{"CATVEG", "21"}}, 2},
        {"VEGATN", {{"CATVEG", "13"}}, 3},
        {"VEGATN", {{"CATVEG", "3,7"}}, 3},
        {"VEGATN", {}, 3},
        // No block.
        {"DEPARE", {{"WATLEV", "4"}}, 0},
        {"AIRARE", {{"CONVIS", "1"}}, 0},
        {"causwy", {{"WATLEV", "4"}}, 0},
        {"", {}, 0},
    };
    // A fresh context per case keeps the stored texts of each case separate.
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c));
        FakeRuleContext context;
        const AreaFeature area = context.MakeFeature(c.texts);
        // The class comes only from the acronym argument, matched exactly, so "causwy" finds no
        // block and gives 0.
        EXPECT_EQ(AreaFillType(context, area, c.acronym), c.expected);
    }
}

TEST(AreaLineTypeTest, Blocks) {
    // CONVIS " 1" with a leading space is not "1". OBSTRN reads WATLEV as text first, then as an
    // integer: " 4" and "01" parse to 4 and 1; "2,7" parses to 2, giving 5 like "1". Any integer
    // other than 1, 2 or 4 gives 7. TS_FEB gives 1 without ORIENT and 0 with it, and the trailing
    // space in "AIRARE " finds no block.
    const std::vector<Case> cases = {
        // Conspicuity blocks: 1 when CONVIS is "1", 2 otherwise, except RUNWAY (0).
        {"AIRARE", {{"CONVIS", "1"}}, 1},
        {"AIRARE", {}, 2},
        {"BUISGL", {{"CONVIS", "2"}}, 2},
        {"CRANES", {}, 2},
        {"FORSTC", {{"CONVIS", " 1"}}, 2},
        {"LNDMRK", {{"CONVIS", "1"}}, 1},
        {"SILTNK", {}, 2},
        {"RUNWAY", {{"CONVIS", "1"}}, 1},
        {"RUNWAY", {}, 0},
        {"CANALS", {{"CONDTN", "2"}}, 1},
        {"CANALS", {}, 2},
        {"DOCARE", {{"CONDTN", "x"}}, 1},
        {"CAUSWY", {{"WATLEV", "4"}}, 1},
        {"CAUSWY", {{"WATLEV", "4,5"}}, 2},
        {"DAMCON", {{"CATDAM", "3"}}, 1},
        {"DAMCON", {{"CATDAM", "1"}}, 2},
        {"DMPGRD", {{"CATDPG", "5"}}, 1},
        {"DMPGRD", {}, 2},
        {"FERYRT", {{"CATFRY", "2"}}, 1},
        {"FERYRT", {{"CATFRY", "1"}}, 2},
        // OBSTRN: CATOBS first, then WATLEV text, then its integer value.
        {"OBSTRN", {{"CATOBS", "10"}, {"WATLEV", "4"}}, 1},
        {"OBSTRN", {{"CATOBS", "6"}, {"WATLEV", "7"}}, 4},
        {"OBSTRN", {{"CATOBS", "7"}}, 2},
        {"OBSTRN", {{"CATOBS", "8"}}, 3},
        {"OBSTRN", {{"CATOBS", "9"}}, 2},
        {"OBSTRN", {{"CATOBS", "1"}, {"WATLEV", "7"}}, 1},
        {"OBSTRN", {{"WATLEV", "7"}}, 1},
        {"OBSTRN", {}, 4},
        {"OBSTRN", {{"CATOBS", "6,7"}}, 4},  // no CATOBS row holds; no WATLEV
        {"OBSTRN", {{"WATLEV", "1"}}, 5},
        {"OBSTRN", {{"WATLEV", "01"}}, 5},
        {"OBSTRN", {{"WATLEV", "2,7"}}, 5},
        {"OBSTRN", {{"WATLEV", "4"}}, 6},
        {"OBSTRN", {{"WATLEV", " 4"}}, 6},
        {"OBSTRN", {{"WATLEV", "3"}}, 7},
        {"OBSTRN", {{"WATLEV", "5"}}, 7},
        {"OBSTRN", {{"WATLEV", "07"}}, 7},  // not the text "7"; integer 7 is neither 1, 2 nor 4
        {"OBSTRN", {{"WATLEV", "x"}}, 7},
        {"PIPARE", {{"PRODCT", "2"}}, 1},
        {"PIPARE", {{"PRODCT", "3"}}, 2},
        {"PRDARE", {{"CATPRA", "9"}, {"CONVIS", "1"}}, 1},
        {"PRDARE", {{"CATPRA", "9"}}, 2},
        {"PRDARE", {{"CATPRA", "1"}, {"CONVIS", "1"}}, 2},
        {"SLOGRD", {{"CATSLO", "1"}, {"CONRAD", "1"}}, 1},
        {"SLOGRD", {{"CATSLO", "6"}}, 1},
        {"SLOGRD", {{"CATSLO", "2"}}, 0},
        {"TUNNEL", {{"BURDEP", "0"}}, 1},
        {"TUNNEL", {{"BURDEP", "1"}}, 2},
        {"TUNNEL", {}, 2},
        {"TS_FEB", {}, 1},
        {"TS_FEB", {{"CAT_TS", "2"}}, 1},
        {"TS_FEB", {{"ORIENT", "45"}, {"CAT_TS", "2"}}, 0},
        {"TS_FEB", {{"ORIENT", "45"}}, 0},
        // No block.
        {"DEPARE", {{"CONVIS", "1"}}, 0},
        {"ACHARE", {}, 0},
        {"VEGATN", {{"CATVEG", "3"}}, 0},
        {"AIRARE ", {{"CONVIS", "1"}}, 0},
    };
    // Mirrors the FillType loop, with LineType as the function under test.
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c));
        FakeRuleContext context;
        const AreaFeature area = context.MakeFeature(c.texts);
        EXPECT_EQ(AreaLineType(context, area, c.acronym), c.expected);
    }
}

}  // namespace
}  // namespace keelson
