// Restriction, quality-of-position and isolated-danger symbols.
#include <string>

#include "numbers/number_text.h"
#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"

namespace keelson {
namespace {

using rules::CodeSet;

// RESTRN codes.
constexpr CodeSet kEntrySet{7, 8, 14};
// Each CodeSet lists the codes a row case or sub-condition looks for. The groups overlap: 1 and 2
// are in both kAnchoringOrFishingSet and kAnchoringSet.
constexpr CodeSet kAnchoringOrFishingSet{1, 2, 3, 4, 5, 6};
constexpr CodeSet kAnchoringSet{1, 2};
constexpr CodeSet kFishingSet{3, 4, 5, 6};
constexpr CodeSet kOtherRestrictionSet{9, 10, 11, 12, 13};
// CATREA codes.
constexpr CodeSet kCategorySetA{1, 8, 9, 12, 14, 19, 21, 25};
constexpr CodeSet kCategorySetB{4, 5, 6, 7, 10, 18, 20, 22, 23, 24};

// "The restriction (or category) list meets a set"; `set` null is *otherwise*.
struct ListTest {
    // A test reads either the decoded RESTRN list or the decoded CATREA list. A null set stands
    // for the otherwise branch, which every list passes.
    enum Of : uint8_t { kRestrictions, kCategories };
    Of of = kRestrictions;
    const CodeSet* set = nullptr;

    // Tests compare by the address of their CodeSet, not by its contents. ChooseSymbol relies on
    // this to tell which rows belong to the case it picked: consecutive rows built from the same
    // constant compare equal.
    constexpr bool operator==(const ListTest& other) const { return of == other.of && set == other.set; }
};
constexpr ListTest Restrictions(const CodeSet& set) { return {ListTest::kRestrictions, &set}; }
constexpr ListTest Categories(const CodeSet& set) { return {ListTest::kCategories, &set}; }
constexpr ListTest kOtherwise{};

struct RestrictionRow {
    ListTest when;  // the case
    ListTest sub;   // the sub-condition within the case
    const char* symbol;
};

// Rows are grouped by case, in priority order. Every case group ends in an otherwise row, and the
// last group's case is itself otherwise, so any RESTRN value reaches a symbol. The category list
// is never consulted here.
constexpr RestrictionRow kRestrictionRows[] = {
    {Restrictions(kEntrySet), Restrictions(kAnchoringOrFishingSet), "ENTRES61"},
    {Restrictions(kEntrySet), Restrictions(kOtherRestrictionSet), "ENTRES71"},
    {Restrictions(kEntrySet), kOtherwise, "ENTRES51"},
    {Restrictions(kAnchoringSet), Restrictions(kFishingSet), "ACHRES61"},
    {Restrictions(kAnchoringSet), Restrictions(kOtherRestrictionSet), "ACHRES71"},
    {Restrictions(kAnchoringSet), kOtherwise, "ACHRES51"},
    {Restrictions(kFishingSet), Restrictions(kOtherRestrictionSet), "FSHRES71"},
    {Restrictions(kFishingSet), kOtherwise, "FSHRES51"},
    {kOtherwise, Restrictions(kOtherRestrictionSet), "INFARE51"},
    {kOtherwise, kOtherwise, "RSRDEF51"},
};

// Same layout as kRestrictionRows, with CATREA tests placed after the RESTRN test that yields the
// same symbol. In the fishing case, a category-A match gives FSHRES51, which is the same symbol as
// that case's otherwise row.
constexpr RestrictionRow kRestrictedAreaRows[] = {
    {Restrictions(kEntrySet), Restrictions(kAnchoringOrFishingSet), "ENTRES61"},
    {Restrictions(kEntrySet), Categories(kCategorySetA), "ENTRES61"},
    {Restrictions(kEntrySet), Restrictions(kOtherRestrictionSet), "ENTRES71"},
    {Restrictions(kEntrySet), Categories(kCategorySetB), "ENTRES71"},
    {Restrictions(kEntrySet), kOtherwise, "ENTRES51"},
    {Restrictions(kAnchoringSet), Restrictions(kFishingSet), "ACHRES61"},
    {Restrictions(kAnchoringSet), Categories(kCategorySetA), "ACHRES61"},
    {Restrictions(kAnchoringSet), Restrictions(kOtherRestrictionSet), "ACHRES71"},
    {Restrictions(kAnchoringSet), Categories(kCategorySetB), "ACHRES71"},
    {Restrictions(kAnchoringSet), kOtherwise, "ACHRES51"},
    {Restrictions(kFishingSet), Categories(kCategorySetA), "FSHRES51"},
    {Restrictions(kFishingSet), Restrictions(kOtherRestrictionSet), "FSHRES71"},
    {Restrictions(kFishingSet), Categories(kCategorySetB), "FSHRES71"},
    {Restrictions(kFishingSet), kOtherwise, "FSHRES51"},
    {kOtherwise, Restrictions(kOtherRestrictionSet), "INFARE51"},
    {kOtherwise, kOtherwise, "RSRDEF51"},
};

// The otherwise test passes without looking at either list. For the others, rules::Meets checks
// the chosen list against the set.
bool Holds(const ListTest& test, const std::string& restrictions, const std::string& categories) {
    if (test.set == nullptr) return true;
    return rules::Meets(test.of == ListTest::kRestrictions ? restrictions : categories, *test.set);
}

// The first case that holds picks its rows; the first of them whose
// sub-condition holds decides.
template <std::size_t N>
std::string ChooseSymbol(const RestrictionRow (&rows)[N], const std::string& restrictions,
                         const std::string& categories) {
    // Rows are skipped until one whose case holds. Only the contiguous rows sharing that case are
    // then tried, and the first sub-condition that holds wins. With the two tables above, a case
    // group always ends in an otherwise sub-condition, so the empty result is reached only by a
    // table without one.
    std::size_t index = 0;
    while (index < N && !Holds(rows[index].when, restrictions, categories)) ++index;
    for (std::size_t first = index; index < N && rows[index].when == rows[first].when; ++index) {
        if (Holds(rows[index].sub, restrictions, categories)) return rows[index].symbol;
    }
    return {};
}

// The zero padding cannot match, because QuaposSymbol rejects values below 2 before the rows are
// scanned.
struct QuaposRow {
    int q[4];  // the values of QUAPOS the row covers; unused places are 0
    const char* symbol;
};
constexpr QuaposRow kQuaposRows[] = {
    {{4}, "QUAPOS01"},
    {{5}, "QUAPOS02"},
    {{7, 8}, "QUAPOS03"},
    {{2, 3, 6, 9}, "LOWACC03"},
};

}  // namespace

// The category list is a lone terminator, the shape DecodeValueList gives an empty text. Since
// kRestrictionRows holds no category test, it is never read anyway.
std::string RestrictionSymbol(const RuleContext& context, const Feature& feature) {
    const std::string restrn = context.AttributeValue(feature, "RESTRN");
    if (restrn.empty()) return {};
    return ChooseSymbol(kRestrictionRows, DecodeValueList(restrn), std::string(1, '\0'));
}

// A missing CATREA decodes to a lone terminator, which is an empty list. The category rows then
// fall through to the RESTRN-only rows of the same case.
std::string RestrictedAreaSymbol(const RuleContext& context, const Feature& feature) {
    const std::string restrn = context.AttributeValue(feature, "RESTRN");
    if (restrn.empty()) return {};
    const std::string catrea = context.AttributeValue(feature, "CATREA");
    return ChooseSymbol(kRestrictedAreaRows, DecodeValueList(restrn), DecodeValueList(catrea));
}

std::string QuaposSymbol(const RuleContext& context, const Feature& feature) {
    const std::string quapos = context.AttributeValue(feature, "QUAPOS");
    if (quapos.empty()) return {};
    const int q = LenientNumber<int32_t>(quapos);
    // Only 2 to 9 can name a row. Values 2, 3, 6 and 9 give LOWACC03, 4 gives QUAPOS01, and 7 or 8
    // give QUAPOS03.
    if (q < 2 || q > 9) return {};
    for (const QuaposRow& row : kQuaposRows) {
        for (int value : row.q) {
            if (value == q) return row.symbol;
        }
    }
    return {};
}

// A danger gets ISODGR51 only without a depth value, when EXPSOU is not 1, and when WATLEV is
// absent or is neither 1 nor 2. Any one of those conditions failing returns the empty string.
std::string IsolatedDangerSymbol(const RuleContext& context, const Feature& feature, double depth) {
    // Callers pass 1000000 for an object without a depth value.
    if (depth != 1000000.0) return {};
    if (LenientNumber<int32_t>(context.AttributeValue(feature, "EXPSOU")) == 1) return {};
    const std::string watlev = context.AttributeValue(feature, "WATLEV");
    if (!watlev.empty()) {
        const int level = LenientNumber<int32_t>(watlev);
        if (level == 1 || level == 2) return {};
    }
    return "ISODGR51";
}

}  // namespace keelson
