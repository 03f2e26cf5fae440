// CATEGORY of LINE_COMMON_ML_ rows.
#include <cstdint>
#include <string_view>

#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"

namespace keelson {
namespace {

using rules::HasValue;
using rules::IntegerIn;
using rules::Is;
using rules::kOtherwise;
using rules::NumberAbove;
using rules::Row;

// Shared by four RECTRC rows, so TRAFIC values 1, 2 and 3 are tested the same way in each of them.
constexpr auto kTrafic1To3 = Is("TRAFIC", {"1", "2", "3"});

// Rows of one acronym sit together, and the specific conditions come before that class's
// kOtherwise row. For example, RECTRC with CATTRK 1 and TRAFIC 2 meets the first RECTRC row and
// gets 1. With only TRAFIC 4 it gets 4, and with neither CATTRK nor TRAFIC it falls to 5.
constexpr Row<int32_t> kLineCategoryRows[] = {
    {"CAUSWY", Is("WATLEV", "4"), 1},
    {"CAUSWY", kOtherwise, 2},
    {"COALNE", Is("CATCOA", {"10", "6", "7", "8"}), 1},
    {"COALNE", kOtherwise, 2},
    {"CONVYR", Is("CATCON", "2"), 2},
    {"CONVYR", kOtherwise, 1},
    {"DYKCON", Is("CONRAD", "1"), 1},
    {"DYKCON", kOtherwise, 2},
    {"FNCLNE", Is("CONVIS", "1"), 1},
    {"FNCLNE", kOtherwise, 2},
    {"FERYRT", Is("CATFRY", "1"), 1},
    {"FERYRT", kOtherwise, 2},
    {"FSHFAC", Is("CATFIF", "1"), 1},
    {"FSHFAC", kOtherwise, 2},
    {"LNDMRK", Is("CONVIS", "1"), 1},
    {"LNDMRK", kOtherwise, 2},
    {"MORFAC", Is("CATMOR", "6"), 1},
    {"MORFAC", kOtherwise, 2},
    {"OBSTRN", Is("CATOBS", "10"), 1},
    {"OBSTRN", Is("CATOBS", "8"), 1},
    {"OBSTRN", Is("CATOBS", "9"), 2},
    {"OBSTRN", Is("WATLEV", "7"), 1},
    {"OBSTRN", NumberAbove("VALSOU", 20.0), 4},  // has a value and is greater than 20
    {"OBSTRN", kOtherwise, 3},
    {"RECTRC", Is("CATTRK", "1") && kTrafic1To3, 1},
    {"RECTRC", Is("CATTRK", "1") && Is("TRAFIC", "4"), 2},
    {"RECTRC", Is("CATTRK", "2") && kTrafic1To3, 3},
    {"RECTRC", Is("CATTRK", "2") && Is("TRAFIC", "4"), 4},
    {"RECTRC", kTrafic1To3, 3},
    {"RECTRC", Is("TRAFIC", "4"), 4},
    {"RECTRC", kOtherwise, 5},
    {"SLCONS", IntegerIn("QUAPOS", 2, 9), 1},
    {"SLCONS", Is("CONDTN", {"1", "2"}), 1},
    {"SLCONS", Is("CATSLC", {"6", "15", "16"}), 2},
    {"SLCONS", Is("WATLEV", "2"), 3},
    {"SLCONS", Is("WATLEV", {"3", "4"}), 4},
    {"SLCONS", kOtherwise, 5},
    {"SLOTOP", Is("CATSLO", "2") && Is("CONRAD", "1"), 1},
    {"SLOTOP", Is("CATSLO", "6") && Is("CONRAD", "1"), 1},
    {"SLOTOP", Is("CATSLO", "6") && Is("CONVIS", "1"), 1},
    {"SLOTOP", Is("CATSLO", {"2", "6"}), 2},
    {"SLOTOP", kOtherwise, 3},
    {"TUNNEL", Is("BURDEP", "0"), 1},
    {"TUNNEL", kOtherwise, 2},
    {"WATFAL", Is("CONVIS", "1"), 1},
    {"WATFAL", kOtherwise, 2},
};
// Runs at compile time, so an edit to the rows that BlocksAreWellFormed rejects stops the build
// rather than reaching LineCategory.
static_assert(rules::BlocksAreWellFormed(kLineCategoryRows));

}  // namespace

// Gives the code of the row FirstMatch picks for this acronym and line feature.
int32_t LineCategory(const RuleContext& context, const Feature& line, std::string_view acronym) {
    // A null pointer (no row for the acronym, or none whose condition holds) gives 0. Every code
    // in the table is 1 to 5, so 0 always means no match.
    const int32_t* code = rules::FirstMatch(kLineCategoryRows, acronym, context, line);
    return code ? *code : 0;
}

}  // namespace keelson
