// Isolated-danger, quality-of-position and restriction symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portrayal/area_rules.h"
#include "support/fake_rule_context.h"

namespace keelson {
namespace {

using keelson::testing::AttributeTexts;
using keelson::testing::FakeRuleContext;

// Depth passed for an object with no depth. The cases show that 999999.9, just below this value,
// already counts as a depth and gives no symbol.
constexpr double kNoDepth = 1000000.0;

TEST(IsolatedDangerSymbolTest, OnlyForObjectsWithoutDepthThatAreNotDryOrAwash) {
    struct Case {
        double depth;
        AttributeTexts texts;
        std::string expected;
    };
    // WATLEV "1" and "2" suppress the symbol. So does "02", read as the integer 2, and so does a
    // list such as "1,3". Any other value leaves the symbol, including the unparsable "x". EXPSOU
    // "1" also suppresses it, even with a leading blank. EXPSOU "2" with WATLEV "3" does not.
    const std::vector<Case> cases = {
        {kNoDepth, {}, "ISODGR51"},
        {kNoDepth, {{"WATLEV", "2"}}, ""},
        {kNoDepth, {{"WATLEV", "1"}}, ""},
        {kNoDepth, {{"WATLEV", "02"}}, ""},    // integer value
        {kNoDepth, {{"WATLEV", "1,3"}}, ""},
        {kNoDepth, {{"WATLEV", "7"}}, "ISODGR51"},
        {kNoDepth, {{"WATLEV", "3"}}, "ISODGR51"},
        {kNoDepth, {{"WATLEV", "x"}}, "ISODGR51"},
        {kNoDepth, {{"EXPSOU", "1"}}, ""},
        {kNoDepth, {{"EXPSOU", " 1"}}, ""},
        {kNoDepth, {{"EXPSOU", "2"}, {"WATLEV", "3"}}, "ISODGR51"},
        {20.0, {}, ""},
        {0.0, {}, ""},
        {-15.0, {}, ""},
        {999999.9, {}, ""},
    };
    for (const Case& c : cases) {
        // The table has no titles, so the trace labels a failing expectation with the depth and
        // the number of attributes instead.
        SCOPED_TRACE(::testing::Message() << "depth " << c.depth << ", " << c.texts.size() << " attributes");
        // A new context is built for each case, so no feature made in one case is seen by the
        // next.
        FakeRuleContext context;
        const PointFeature rock = context.MakeFeature<PointFeature>(c.texts);
        EXPECT_EQ(IsolatedDangerSymbol(context, rock, c.depth), c.expected);
    }
}

TEST(QuaposSymbolTest, QualityOfPosition) {
    struct Case {
        AttributeTexts texts;
        std::string expected;
    };
    // Only codes 2 to 9 give a symbol. Codes 1, 10, 11, zero, negatives, unparsable text and a
    // number too large to read give none. Leading zeros and a leading blank read as the same
    // integer, so "04" and " 4" both give QUAPOS01.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"QUAPOS", "1"}}, ""},
        {{{"QUAPOS", "10"}}, ""},
        {{{"QUAPOS", "11"}}, ""},
        {{{"QUAPOS", "0"}}, ""},
        {{{"QUAPOS", "-4"}}, ""},
        {{{"QUAPOS", "x"}}, ""},
        {{{"QUAPOS", "2"}}, "LOWACC03"},
        {{{"QUAPOS", "3"}}, "LOWACC03"},
        {{{"QUAPOS", "4"}}, "QUAPOS01"},
        {{{"QUAPOS", "04"}}, "QUAPOS01"},
        {{{"QUAPOS", " 4"}}, "QUAPOS01"},
        {{{"QUAPOS", "5"}}, "QUAPOS02"},
        {{{"QUAPOS", "6"}}, "LOWACC03"},
        {{{"QUAPOS", "7"}}, "QUAPOS03"},
        {{{"QUAPOS", "8"}}, "QUAPOS03"},
        {{{"QUAPOS", "9"}}, "LOWACC03"},
        {{{"QUAPOS", "2,4"}}, "LOWACC03"},  // the integer value of a list is its first item
        {{{"QUAPOS", "99999999999999"}}, ""},
    };
    for (const Case& c : cases) {
        // at() is reached only when texts is not empty, and each non-empty case here holds QUAPOS.
        SCOPED_TRACE(c.texts.empty() ? std::string("no QUAPOS") : "QUAPOS \"" + c.texts.at("QUAPOS") + "\"");
        FakeRuleContext context;
        const AreaFeature area = context.MakeFeature(c.texts);
        EXPECT_EQ(QuaposSymbol(context, area), c.expected);
    }
}

TEST(RestrictionSymbolsTest, CasesAndSubConditions) {
    struct Case {
        std::string restrn;
        std::string catrea;
        std::string restriction;     // RestrictionSymbol
        std::string restrictedArea;  // RestrictedAreaSymbol
    };
    // Where a RESTRN appears both with and without CATREA, RestrictionSymbol gives the same
    // result; only RestrictedAreaSymbol changes. For example, RESTRN "14" gives ENTRES51 alone,
    // ENTRES61 with CATREA "9" and ENTRES71 with "4". For the modulo rows, 263 is 256 + 7 and
    // gives what " 7" gives. CATREA 265 is 256 + 9 and acts as 9 does after RESTRN 14.
    const std::vector<Case> cases = {
        {"", "", "", ""},
        {"", "4", "", ""},  // no RESTRN: empty whatever CATREA holds
        {"", "1", "", ""},
        // Entry prohibited or restricted, area to be avoided.
        {"7,1", "", "ENTRES61", "ENTRES61"},
        {"14", "", "ENTRES51", "ENTRES51"},
        {"14", "9", "ENTRES51", "ENTRES61"},
        {"14", "4", "ENTRES51", "ENTRES71"},
        {"8,13", "", "ENTRES71", "ENTRES71"},
        {"8,13", "9", "ENTRES71", "ENTRES61"},  // category set A before the other restrictions
        {"8", "9,4", "ENTRES51", "ENTRES61"},
        {"7,6,10", "4", "ENTRES61", "ENTRES61"},
        // Anchoring.
        {"2,10", "", "ACHRES71", "ACHRES71"},
        {"1,3", "", "ACHRES61", "ACHRES61"},
        {"1", "", "ACHRES51", "ACHRES51"},
        {"1", "1", "ACHRES51", "ACHRES61"},
        {"2", "24", "ACHRES51", "ACHRES71"},
        {"2,9", "25", "ACHRES71", "ACHRES61"},
        // Fishing: category set A gives the 51 variant.
        {"3", "1", "FSHRES51", "FSHRES51"},
        {"3,9", "", "FSHRES71", "FSHRES71"},
        {"3,9", "1", "FSHRES71", "FSHRES51"},
        {"6", "10", "FSHRES51", "FSHRES71"},
        {"5", "", "FSHRES51", "FSHRES51"},
        // Neither.
        {"27", "", "RSRDEF51", "RSRDEF51"},
        {"27", "1", "RSRDEF51", "RSRDEF51"},  // categories count only within a case
        {"11", "", "INFARE51", "INFARE51"},
        {"12,13", "4", "INFARE51", "INFARE51"},
        // The zero code ends the list.
        {"0,7", "", "RSRDEF51", "RSRDEF51"},
        {"1,,7", "", "ACHRES51", "ACHRES51"},
        {"14", "0,9", "ENTRES51", "ENTRES51"},
        {"x,7", "", "RSRDEF51", "RSRDEF51"},
        // Codes are read modulo 256.
        {"263", "", "ENTRES51", "ENTRES51"},
        {"14", "265", "ENTRES51", "ENTRES61"},
        // Whole items only: "7" inside "17" is not code 7.
        {"17", "", "RSRDEF51", "RSRDEF51"},
        {" 7", "", "ENTRES51", "ENTRES51"},
    };
    for (const Case& c : cases) {
        // The trace quotes both texts so that blanks and empty lists are visible in a failure.
        SCOPED_TRACE("RESTRN \"" + c.restrn + "\" CATREA \"" + c.catrea + "\"");
        AttributeTexts texts;
        // An empty text in the table means the attribute is left out, not set to an empty value.
        // The first rows therefore test absent attributes.
        if (!c.restrn.empty()) texts["RESTRN"] = c.restrn;
        if (!c.catrea.empty()) texts["CATREA"] = c.catrea;
        FakeRuleContext context;
        const AreaFeature area = context.MakeFeature(texts);
        EXPECT_EQ(RestrictionSymbol(context, area), c.restriction);
        EXPECT_EQ(RestrictedAreaSymbol(context, area), c.restrictedArea);
    }
}

// n comma-separated copies of `item`.
std::string Items(int n, const std::string& item) {
    std::string text;
    // A comma goes only between items. Items(3, "27") gives "27,27,27" and Items(0, x) gives an
    // empty text.
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + item;
    return text;
}

TEST(RestrictionSymbolsTest, LongListsAreCutTo1023CodesWithOneMessagePerAttribute) {
    struct Case {
        std::string restrn;
        std::string catrea;
        std::string expected;  // RestrictedAreaSymbol
        int messages;
    };
    // Each list is read to 1023 codes, and each cut list prints one OVERFLOW line. With 1023
    // copies of "27" plus ",7", the 7 is code 1024; it is dropped and the area falls back to
    // RSRDEF51. With 1022 copies the 7 is code 1023, which gives ENTRES51 and no message. In the
    // last row both attributes are cut, so two lines are printed, and CATREA 9 lies within the
    // first 1023.
    const std::vector<Case> cases = {
        {Items(1100, "27"), "", "RSRDEF51", 1},
        {Items(1023, "27") + ",7", "", "RSRDEF51", 1},  // the 1024th code is lost
        {Items(1022, "27") + ",7", "", "ENTRES51", 0},
        {"14", Items(1023, "30") + ",9", "ENTRES51", 1},
        {Items(1100, "14"), Items(1100, "9"), "ENTRES61", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.restrn.size() << " / " << c.catrea.size());
        FakeRuleContext context;
        const AreaFeature area = context.MakeFeature({{"RESTRN", c.restrn}, {"CATREA", c.catrea}});
        ::testing::internal::CaptureStdout();
        // Only the output of this one call lies between capture and read, so each message it
        // prints is counted exactly.
        const std::string symbol = RestrictedAreaSymbol(context, area);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(symbol, c.expected);
        std::string expectedOutput;
        for (int i = 0; i < c.messages; ++i) expectedOutput += "OVERFLOW --value in list lost!!\n";
        EXPECT_EQ(printed, expectedOutput);
    }
}

}  // namespace
}  // namespace keelson
