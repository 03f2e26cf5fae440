// MarkerName1 (pattern or oriented symbol) and MarkerName2 (centred
// restriction symbol) of AREA_COMMON_M_ rows.
#include <string>
#include <string_view>

#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"

namespace keelson {
namespace {

using rules::HasNoValue;
using rules::HasValue;
using rules::Is;
using rules::kOtherwise;
using rules::Row;

// A symbol name, or the symbol another rule computes for the feature.
struct Marker {
    // Only kName reads `name`. The other kinds leave it null, and MarkerText asks another rule for
    // the symbol of the feature.
    enum Kind : uint8_t { kName, kQuaposSymbol, kRestrictionSymbol, kRestrictedAreaSymbol };
    Kind kind;
    const char* name;
};
constexpr Marker Name(const char* name) { return {Marker::kName, name}; }
// A row ending in kEmpty yields an empty string, which is the same result as when no row matches
// at all.
constexpr Marker kEmpty{Marker::kName, ""};
constexpr Marker kQuapos{Marker::kQuaposSymbol, nullptr};
constexpr Marker kRestriction{Marker::kRestrictionSymbol, nullptr};
constexpr Marker kRestrictedArea{Marker::kRestrictedAreaSymbol, nullptr};

// This holds only when TRAFIC is exactly "1", "2" or "3". A list text such as "1,4" does not
// match.
constexpr auto kTrafic1To3 = Is("TRAFIC", {"1", "2", "3"});

// Within a class's block the first row that holds wins, so order matters. A DWRTPT with no ORIENT
// gets TWRTPT52 before TRAFIC is looked at. For PRDARE, the CONVIS rows come first: CATPRA "5"
// with CONVIS "1" gives RFNERY11, while CATPRA "5" alone gives RFNERY01. An OBSTRN with an empty
// CATOBS and WATLEV "7" gives FLTHAZ02, and any other OBSTRN falls through to the
// quality-of-position symbol.
constexpr Row<Marker> kMarkerName1Rows[] = {
    {"ACHARE", Is("CATACH", "8"), Name("ACHARE02")},
    {"ACHARE", kOtherwise, Name("ACHARE51")},
    {"BRIDGE", Is("CATBRG", {"2", "3", "4", "5", "7", "8"}), Name("BRIDGE01")},
    {"BRIDGE", kOtherwise, kEmpty},
    {"CONVYR", Is("CONRAD", {"1", "3"}), Name("RACNSP01")},
    {"CONVYR", kOtherwise, kEmpty},
    {"DMPGRD", Is("CATDPG", "5"), kEmpty},
    {"DMPGRD", kOtherwise, Name("INFARE51")},
    {"DWRTPT", HasNoValue("ORIENT"), Name("TWRTPT52")},
    {"DWRTPT", kTrafic1To3, Name("TSSLPT51")},
    {"DWRTPT", Is("TRAFIC", "4"), Name("DWRUTE51")},
    {"DWRTPT", kOtherwise, Name("TWRTPT52")},
    {"FAIRWY", HasNoValue("ORIENT"), kEmpty},
    {"FAIRWY", kTrafic1To3, Name("FAIRWY51")},
    {"FAIRWY", Is("TRAFIC", "4"), Name("FAIRWY52")},
    {"FAIRWY", kOtherwise, kEmpty},
    {"FERYRT", Is("CATFRY", "2"), Name("FRYARE52")},
    {"FERYRT", kOtherwise, Name("FRYARE51")},
    {"FSHFAC", Is("CATFIF", "1"), Name("FSHFAC03")},
    {"FSHFAC", kOtherwise, Name("FSHFAC02")},
    {"GATCON", Is("CATGAT", "4"), Name("GATCON03")},
    {"GATCON", kOtherwise, Name("GATCON04")},
    {"HRBFAC", Is("CATHAF", "1"), Name("ROLROL01")},
    {"HRBFAC", Is("CATHAF", "4"), Name("HRBFAC09")},
    {"HRBFAC", Is("CATHAF", "5"), Name("SMCFAC02")},
    {"HRBFAC", kOtherwise, Name("CHINFO07")},
    {"OBSTRN", Is("CATOBS", "7"), Name("FOULGND1")},
    {"OBSTRN", Is("CATOBS", "10"), Name("FLTHAZ02")},
    {"OBSTRN", Is("CATOBS", "6"), kQuapos},
    {"OBSTRN", Is("CATOBS", "8"), Name("FLTHAZ02")},
    {"OBSTRN", Is("CATOBS", "9"), Name("ACHARE02")},
    {"OBSTRN", Is("WATLEV", "7"), Name("FLTHAZ02")},
    {"OBSTRN", kOtherwise, kQuapos},
    {"PRDARE", Is("CATPRA", "5") && Is("CONVIS", "1"), Name("RFNERY11")},
    {"PRDARE", Is("CATPRA", "8") && Is("CONVIS", "1"), Name("TNKFRM11")},
    {"PRDARE", Is("CATPRA", "9") && Is("CONVIS", "1"), Name("WNDFRM61")},
    {"PRDARE", Is("CATPRA", "1"), Name("QUARRY01")},
    {"PRDARE", Is("CATPRA", "5"), Name("RFNERY01")},
    {"PRDARE", Is("CATPRA", "6"), Name("TMBYRD01")},
    {"PRDARE", Is("CATPRA", "8"), Name("TNKFRM01")},
    {"PRDARE", Is("CATPRA", "9"), Name("WNDFRM51")},
    {"PRDARE", kOtherwise, kEmpty},
    {"RECTRC", HasNoValue("ORIENT"), Name("RECDEF51")},
    {"RECTRC", Is("CATTRK", "1") && kTrafic1To3, Name("RECTRC58")},
    {"RECTRC", Is("CATTRK", "1") && Is("TRAFIC", "4"), Name("RECTRC56")},
    {"RECTRC", Is("CATTRK", "2") && kTrafic1To3, Name("RECTRC57")},
    {"RECTRC", Is("CATTRK", "2") && Is("TRAFIC", "4"), Name("RECTRC55")},
    {"RECTRC", kTrafic1To3, Name("RECTRC57")},
    {"RECTRC", Is("TRAFIC", "4"), Name("RECTRC55")},
    {"RECTRC", kOtherwise, Name("RECDEF51")},
    {"RCTLPT", HasValue("ORIENT"), Name("RCTLPT52")},
    {"RCTLPT", kOtherwise, Name("RTLDEF51")},
    {"TWRTPT", HasNoValue("ORIENT"), Name("TWRDEF51")},
    {"TWRTPT", kTrafic1To3, Name("TWRTPT53")},
    {"TWRTPT", Is("TRAFIC", "4"), Name("TWRTPT52")},
    {"TWRTPT", kOtherwise, Name("TWRDEF51")},
    {"TS_FEB", HasNoValue("ORIENT"), Name("CURDEF01")},
    {"TS_FEB", Is("CAT_TS", "1"), Name("FLDSTR01")},
    {"TS_FEB", Is("CAT_TS", "2"), Name("EBBSTR01")},
    {"TS_FEB", Is("CAT_TS", "3"), Name("CURENT01")},
    {"TS_FEB", kOtherwise, Name("CURDEF01")},
};
// The build fails if a class is not six characters long or if a class's rows are split across the
// table.
static_assert(rules::BlocksAreWellFormed(kMarkerName1Rows));

// A class whose block is a single kOtherwise row always gets its computed symbol. RESARE with
// CATREA "27" gives ESSARE01, and with "28" gives PSSARE01. Classes with no block here, such as
// BRIDGE, get an empty MarkerName2.
constexpr Row<Marker> kMarkerName2Rows[] = {
    {"ACHARE", Is("CATACH", "8"), kRestriction},
    {"ACHARE", kOtherwise, kRestrictedArea},
    {"DMPGRD", kOtherwise, kRestriction},
    {"CBLARE", kOtherwise, kRestriction},
    {"FAIRWY", kOtherwise, kRestriction},
    {"ICNARE", kOtherwise, kRestriction},
    {"PIPARE", kOtherwise, kRestriction},
    {"RESARE", Is("CATREA", "27"), Name("ESSARE01")},
    {"RESARE", Is("CATREA", "28"), Name("PSSARE01")},
    {"RESARE", kOtherwise, kRestrictedArea},
    {"MARCUL", kOtherwise, kRestriction},
    {"MIPARE", kOtherwise, kRestriction},
    {"OSPARE", kOtherwise, kRestriction},
    {"PRCARE", kOtherwise, kRestriction},
    {"SPLARE", kOtherwise, kRestriction},
    {"SUBTLN", kOtherwise, kRestriction},
    {"TESARE", kOtherwise, kRestriction},
    {"TSSCRS", kOtherwise, kRestriction},
    {"TSSLPT", kOtherwise, kRestriction},
    {"TSSRON", kOtherwise, kRestriction},
};
static_assert(rules::BlocksAreWellFormed(kMarkerName2Rows));

// A null marker means FirstMatch found no block for the class, or no row of its block held. Both
// give an empty string.
std::string MarkerText(const Marker* marker, const RuleContext& context, const Feature& area) {
    if (marker == nullptr) return {};
    switch (marker->kind) {
        case Marker::kName:
            return marker->name;
        case Marker::kQuaposSymbol:
            return QuaposSymbol(context, area);
        case Marker::kRestrictionSymbol:
            return RestrictionSymbol(context, area);
        case Marker::kRestrictedAreaSymbol:
            return RestrictedAreaSymbol(context, area);
    }
    return {};
}

}  // namespace

std::string AreaMarkerName1(const RuleContext& context, const Feature& area, std::string_view acronym) {
    // FirstMatch returns a pointer into the static table. MarkerText then turns that entry into
    // text, calling the symbol rules for the computed kinds.
    return MarkerText(rules::FirstMatch(kMarkerName1Rows, acronym, context, area), context, area);
}

std::string AreaMarkerName2(const RuleContext& context, const Feature& area, std::string_view acronym) {
    return MarkerText(rules::FirstMatch(kMarkerName2Rows, acronym, context, area), context, area);
}

}  // namespace keelson
