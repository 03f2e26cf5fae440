// FillType of AREA_COMMON_A_ rows and LineType of AREA_COMMON_L_ rows.
#include <cstdint>
#include <string_view>

#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"

namespace keelson {
namespace {

using rules::HasNoValue;
using rules::HasValue;
using rules::IntegerIn;
using rules::Is;
using rules::kOtherwise;
using rules::Row;

// For SBDARE: WATLEV "4" with NATSUR "11" gives 1; WATLEV "3" with NATSUR "1" gives 2; no NATSUR
// gives 0. The NATSUR test compares the whole text, so a list such as "11,4" does not match "11"
// and falls to the second row.
constexpr Row<int32_t> kFillTypeRows[] = {
    {"CAUSWY", Is("WATLEV", "4"), 1},
    {"CAUSWY", kOtherwise, 2},
    {"LNDRGN", Is("CATLND", {"2", "12"}), 1},
    {"LNDRGN", kOtherwise, 2},
    {"SBDARE", Is("WATLEV", "4") && Is("NATSUR", {"11", "14", "9"}), 1},
    {"SBDARE", Is("WATLEV", {"3", "4"}) && HasValue("NATSUR"), 2},
    {"SBDARE", kOtherwise, 0},
    {"SLOGRD", Is("CATSLO", {"1", "2", "3", "4", "5", "7"}) && Is("CONRAD", "1"), 1},
    {"SLOGRD", Is("CATSLO", "6"), 1},
    {"SLOGRD", kOtherwise, 0},
    {"TUNNEL", Is("BURDEP", "0"), 1},
    {"TUNNEL", kOtherwise, 0},
    {"VEGATN", Is("CATVEG", {"3", "4", "5", "6", "14", "15", "16", "17", "18", "19", "20", "22"}), 1},
    {"VEGATN", Is("CATVEG", {"21", "7"}), 2},
    {"VEGATN", kOtherwise, 3},
};
static_assert(rules::BlocksAreWellFormed(kFillTypeRows));

// In the OBSTRN block, the CATOBS rows are tried before any WATLEV row. With no matching CATOBS,
// WATLEV "7" gives 1, an empty WATLEV gives 4, an integer value of 1 or 2 gives 5, a value of 4
// gives 6, and anything else gives 7.
constexpr Row<int32_t> kLineTypeRows[] = {
    {"AIRARE", Is("CONVIS", "1"), 1},
    {"AIRARE", kOtherwise, 2},
    {"BUISGL", Is("CONVIS", "1"), 1},
    {"BUISGL", kOtherwise, 2},
    {"CANALS", HasValue("CONDTN"), 1},
    {"CANALS", kOtherwise, 2},
    {"CAUSWY", Is("WATLEV", "4"), 1},
    {"CAUSWY", kOtherwise, 2},
    {"CRANES", Is("CONVIS", "1"), 1},
    {"CRANES", kOtherwise, 2},
    {"DAMCON", Is("CATDAM", "3"), 1},
    {"DAMCON", kOtherwise, 2},
    {"DMPGRD", Is("CATDPG", "5"), 1},
    {"DMPGRD", kOtherwise, 2},
    {"DOCARE", HasValue("CONDTN"), 1},
    {"DOCARE", kOtherwise, 2},
    {"FERYRT", Is("CATFRY", "2"), 1},
    {"FERYRT", kOtherwise, 2},
    {"FORSTC", Is("CONVIS", "1"), 1},
    {"FORSTC", kOtherwise, 2},
    {"LNDMRK", Is("CONVIS", "1"), 1},
    {"LNDMRK", kOtherwise, 2},
    {"OBSTRN", Is("CATOBS", "10"), 1},
    {"OBSTRN", Is("CATOBS", "6"), 4},
    {"OBSTRN", Is("CATOBS", "7"), 2},
    {"OBSTRN", Is("CATOBS", "8"), 3},
    {"OBSTRN", Is("CATOBS", "9"), 2},
    {"OBSTRN", Is("WATLEV", "7"), 1},
    {"OBSTRN", HasNoValue("WATLEV"), 4},
    {"OBSTRN", IntegerIn("WATLEV", 1, 2), 5},
    {"OBSTRN", IntegerIn("WATLEV", 4, 4), 6},
    {"OBSTRN", kOtherwise, 7},
    {"PIPARE", Is("PRODCT", {"1", "2"}), 1},
    {"PIPARE", kOtherwise, 2},
    {"PRDARE", Is("CATPRA", {"5", "8", "9"}) && Is("CONVIS", "1"), 1},
    {"PRDARE", kOtherwise, 2},
    {"RUNWAY", Is("CONVIS", "1"), 1},
    {"RUNWAY", kOtherwise, 0},
    {"SILTNK", Is("CONVIS", "1"), 1},
    {"SILTNK", kOtherwise, 2},
    {"SLOGRD", Is("CATSLO", {"1", "2", "3", "4", "5", "7"}) && Is("CONRAD", "1"), 1},
    {"SLOGRD", Is("CATSLO", "6"), 1},
    {"SLOGRD", kOtherwise, 0},
    {"TUNNEL", Is("BURDEP", "0"), 1},
    {"TUNNEL", kOtherwise, 2},
    {"TS_FEB", HasNoValue("ORIENT"), 1},
    // A tidal stream panel with an orientation has no boundary style of its
    // own; it takes the code of an uncovered case.
    {"TS_FEB", HasValue("ORIENT"), 0},
};
static_assert(rules::BlocksAreWellFormed(kLineTypeRows));

}  // namespace

int32_t AreaFillType(const RuleContext& context, const Feature& area, std::string_view acronym) {
    // A class with no block, or with no row that holds, gives 0. This is the same code that
    // explicit 0 rows give, so a caller cannot tell the two cases apart.
    const int32_t* code = rules::FirstMatch(kFillTypeRows, acronym, context, area);
    return code ? *code : 0;
}

int32_t AreaLineType(const RuleContext& context, const Feature& area, std::string_view acronym) {
    // As with fill types, a missing block or an unmatched block gives 0, the same as the explicit
    // 0 rows of RUNWAY, SLOGRD and TS_FEB.
    const int32_t* code = rules::FirstMatch(kLineTypeRows, acronym, context, area);
    return code ? *code : 0;
}

}  // namespace keelson
