// Whole-text comparison, decoding list values, and the rule table
// interpreter.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"
#include "support/fake_rule_context.h"

namespace keelson {
namespace {

using keelson::testing::FakeRuleContext;

// IsOneOf holds only when the text equals one option exactly. It does no list splitting, integer
// parsing or white-space trimming, so "3,4", "04", " 4" and "" all fail.
TEST(IsOneOfTest, ComparesWholeTexts) {
    EXPECT_TRUE(rules::IsOneOf("6", {"2", "6"}));
    EXPECT_FALSE(rules::IsOneOf("3,4", {"3", "4"}));
    EXPECT_FALSE(rules::IsOneOf("04", {"4"}));
    EXPECT_FALSE(rules::IsOneOf(" 4", {"4"}));
    EXPECT_FALSE(rules::IsOneOf("", {"4"}));
}

// Codes of a decoded list, zero code included.
std::vector<int> Codes(const std::string& list) {
    // The cast through unsigned char makes a byte above 127 read as 128 to 255; 255 stays 255
    // rather than becoming -1.
    std::vector<int> codes;
    for (char c : list) codes.push_back(static_cast<unsigned char>(c));
    return codes;
}

// Each item becomes one byte and a zero byte follows the last item, so "" gives just {0}. Values
// wrap modulo 256, so 263 becomes 263 - 256 = 7 and 256 becomes 0. Every non-digit acts as a
// separator, so "abc" has three separators, four empty items and the end zero: five zeros.
TEST(DecodeValueListTest, DecodesCommaSeparatedCodes) {
    struct Case {
        std::string text;
        std::vector<int> expected;  // ends with the zero code
    };
    const std::vector<Case> cases = {
        {"", {0}},
        {"7", {7, 0}},
        {"7,8,14", {7, 8, 14, 0}},
        {"263", {7, 0}},          // modulo 256
        {"256", {0, 0}},
        {"7,,8", {7, 0, 8, 0}},   // an empty item is a zero code
        {"7,", {7, 0, 0}},
        {",7", {0, 7, 0}},
        {"0,7", {0, 7, 0}},
        {"abc", {0, 0, 0, 0, 0}},  // each character is a separator, the end one more item
        {"-1", {255, 1, 0}},      // the sign is not skipped as a digit
        {" 7,8", {7, 7, 8, 0}},   // nor is leading white space
        {"99999999999", {255, 0}},  // saturated, then modulo 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        ::testing::internal::CaptureStdout();
        const std::string list = DecodeValueList(c.text);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(Codes(list), c.expected);
    }
}

// Joins count copies with a comma between them, so Items(3, "5") is "5,5,5" and Items(5000, "") is
// 4999 commas, which is 5000 empty items.
std::string Items(int count, const std::string& item) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + item;
    return text;
}

// The list keeps at most 1023 codes plus the end zero. Any extra item, even the empty one after a
// trailing comma, prints the message exactly once however many items are lost.
TEST(DecodeValueListTest, OverflowKeepsTheFirst1023CodesAndSaysSoOnce) {
    struct Case {
        std::string text;
        std::size_t codes;
        bool overflow;
    };
    const std::vector<Case> cases = {
        {Items(1023, "5"), 1023, false},
        {Items(1023, "5") + ",", 1023, true},  // a trailing separator is one more item
        {Items(1024, "5"), 1023, true},
        {Items(1100, "5"), 1023, true},
        {Items(5000, ""), 1023, true},
    };
    for (const Case& c : cases) {
        // Traces the text's length rather than the text, which runs to thousands of characters.
        SCOPED_TRACE(c.text.size());
        ::testing::internal::CaptureStdout();
        const std::string list = DecodeValueList(c.text);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  c.overflow ? "OVERFLOW --value in list lost!!\n" : "");
        // ASSERT stops the case on a wrong length, so list.back() below is never read from a list
        // of the wrong size.
        ASSERT_EQ(list.size(), c.codes + 1);
        EXPECT_EQ(list.back(), '\0');
    }
}

// Meets and ListCodes read codes only up to the first zero. "0,7" has no codes, "1,,7" stops at
// the empty item, and "3,0,4" yields just code 3.
TEST(ValueListTest, CodesAfterTheFirstZeroTakeNoPart) {
    constexpr rules::CodeSet entry{7, 8, 14};
    EXPECT_TRUE(rules::Meets(DecodeValueList("1,14"), entry));
    EXPECT_FALSE(rules::Meets(DecodeValueList("0,7"), entry));
    EXPECT_FALSE(rules::Meets(DecodeValueList("1,,7"), entry));
    EXPECT_FALSE(rules::Meets(DecodeValueList(""), entry));
    EXPECT_TRUE(rules::Meets(DecodeValueList("263"), entry));  // 263 is code 7
    EXPECT_EQ(rules::ListCodes(DecodeValueList("3,0,4")), std::string("\3"));

    constexpr rules::CodeSet high{0, 255, 300};  // 300 is code 44
    EXPECT_TRUE(high.Has(255));
    EXPECT_TRUE(high.Has(44));
    EXPECT_FALSE(high.Has(1));
}

// A small table exercising every kind of test and the block layout.
using rules::HasNoValue;
using rules::HasValue;
using rules::IntegerIn;
using rules::Is;
using rules::kOtherwise;
using rules::NumberAbove;
// Rows of one class form a contiguous block tried in order; kOtherwise always holds. The BBBBBB
// block has no otherwise row, so a feature that fails all three of its rows gets no result.
constexpr rules::Row<int> kSample[] = {
    {"AAAAAA", Is("A", "1"), 1},
    {"AAAAAA", Is("A", {"2", "3"}) && Is("B", "1"), 2},
    {"AAAAAA", HasNoValue("A"), 3},
    {"AAAAAA", kOtherwise, 4},
    {"BBBBBB", IntegerIn("N", 1, 2), 5},
    {"BBBBBB", NumberAbove("V", 20), 6},
    {"BBBBBB", HasValue("V"), 7},  // no otherwise row
    {"A_BB_C", kOtherwise, 8},
};
// Checked at compile time, so a badly formed table stops the build rather than failing at run
// time.
static_assert(rules::BlocksAreWellFormed(kSample));

// The AAAAAA rows are split by a BBBBBB row, and a table whose class blocks are not contiguous is
// rejected.
constexpr rules::Row<int> kSplitBlock[] = {
    {"AAAAAA", kOtherwise, 1},
    {"BBBBBB", kOtherwise, 2},
    {"AAAAAA", kOtherwise, 3},
};
static_assert(!rules::BlocksAreWellFormed(kSplitBlock));
// A five-letter class is rejected; every acronym shown here has six characters.
constexpr rules::Row<int> kShortClass[] = {{"AAAAA", kOtherwise, 1}};
static_assert(!rules::BlocksAreWellFormed(kShortClass));

// FirstMatch returns the value of the first row that holds in the acronym's block, or null when
// the class has no block or no row holds. For A "3" alone: row 1 wants "1", row 2 also needs B
// "1", row 3 needs A empty, so the otherwise row gives 4. N "02" and "2,9" both give integer 2. V
// "20" is not above 20, so HasValue gives 7.
TEST(RuleTableTest, FirstRowOfTheMatchingBlockDecides) {
    struct Case {
        std::string acronym;
        keelson::testing::AttributeTexts texts;
        int expected;  // -1: no row holds
    };
    const std::vector<Case> cases = {
        {"AAAAAA", {{"A", "1"}, {"B", "1"}}, 1},
        {"AAAAAA", {{"A", "3"}, {"B", "1"}}, 2},
        {"AAAAAA", {{"A", "3"}}, 4},             // both tests of a row must hold
        {"AAAAAA", {{"A", "2,3"}, {"B", "1"}}, 4},  // whole-text comparison
        {"AAAAAA", {{"B", "1"}}, 3},
        {"AAAAAA", {{"A", " 1"}}, 4},
        {"BBBBBB", {{"N", "02"}}, 5},            // integer value
        {"BBBBBB", {{"N", "2,9"}}, 5},
        {"BBBBBB", {{"N", "3"}, {"V", "20"}}, 7},
        {"BBBBBB", {{"V", "20.5"}}, 6},
        {"BBBBBB", {}, -1},
        {"A_BB_C", {}, 8},
        {"", {}, -1},
        {"aaaaaa", {{"A", "1"}}, -1},
        {"AAAAAA ", {{"A", "1"}}, -1},
        {"AAAAA", {{"A", "1"}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("class \"" + c.acronym + "\"");
        FakeRuleContext context;
        const AreaFeature feature = context.MakeFeature(c.texts);
        const int* result = rules::FirstMatch(kSample, c.acronym, context, feature);
        EXPECT_EQ(result ? *result : -1, c.expected);
    }
}

// A column table: each cell tests the attribute of its column, an empty cell
// nothing; the class is the table's.
using rules::_;
using rules::Or;
// Builds the rows of one class from cells, one cell per listed attribute. _ tests nothing, Or
// accepts either text and kHasValue accepts any value, so an all-_ row always holds and acts as
// the otherwise row.
constexpr auto kColumns = rules::ColumnTable("CCCCCC", {"A", "B", "C"}, {
    {{"1",        "2",              _},   1},
    {{Or("1", "3"), _,              "5"}, 2},
    {{_,          rules::kHasValue, _},   3},
    {{_,          _,                _},   4},  // otherwise
});
static_assert(rules::BlocksAreWellFormed(kColumns));

// A "2", B "1" fails row 1, which needs A "1" and B "2", and reaches row 3 because B has a value.
// "1,3" matches neither option of Or, so that row fails.
TEST(RuleTableTest, ColumnTableCellsTestTheirColumns) {
    struct Case {
        std::string acronym;
        keelson::testing::AttributeTexts texts;
        int expected;  // -1: no row holds
    };
    const std::vector<Case> cases = {
        {"CCCCCC", {{"A", "1"}, {"B", "2"}}, 1},
        {"CCCCCC", {{"A", "2"}, {"B", "1"}}, 3},  // columns are not interchangeable
        {"CCCCCC", {{"A", "3"}, {"C", "5"}}, 2},
        {"CCCCCC", {{"A", "1"}, {"C", "5"}}, 2},
        {"CCCCCC", {{"A", "1,3"}, {"C", "5"}}, 4},  // whole-text comparison
        {"CCCCCC", {{"B", "x"}}, 3},
        {"CCCCCC", {{"C", "5"}}, 4},
        {"CCCCCC", {}, 4},
        {"AAAAAA", {{"A", "1"}, {"B", "2"}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("class \"" + c.acronym + "\"");
        FakeRuleContext context;
        // The template argument makes a point feature, and FirstMatch takes it just as it takes
        // the area features above.
        const PointFeature feature = context.MakeFeature<PointFeature>(c.texts);
        const int32_t* result = rules::FirstMatch(kColumns, c.acronym, context, feature);
        EXPECT_EQ(result ? *result : -1, c.expected);
    }
}

// Each feature gets its own rcid and texts. A missing attribute reads as "", and national
// attributes are kept apart from ordinary ones. BoundChart throws because the fake has no chart.
// reads counts the five lookups made, misses included, both kinds alike, and not the BoundChart
// call.
TEST(FakeRuleContextTest, KeepsTextsPerFeature) {
    FakeRuleContext context;
    const PointFeature a = context.MakeFeature<PointFeature>({{"COLOUR", "1,2"}}, {{"NOBJNM", "Ä"}});
    const PointFeature b = context.MakeFeature<PointFeature>({{"COLOUR", "3"}});
    EXPECT_NE(a.rcid, b.rcid);
    EXPECT_EQ(context.AttributeValue(a, "COLOUR"), "1,2");
    EXPECT_EQ(context.AttributeValue(b, "COLOUR"), "3");
    EXPECT_EQ(context.AttributeValue(b, "BOYSHP"), "");
    EXPECT_EQ(context.NationalAttributeValue(a, "NOBJNM"), "Ä");
    EXPECT_EQ(context.NationalAttributeValue(b, "NOBJNM"), "");
    EXPECT_THROW(context.BoundChart(), std::logic_error);
    EXPECT_EQ(context.reads.size(), 5U);
}

}  // namespace
}  // namespace keelson
