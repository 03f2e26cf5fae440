// Categories of buildings, landmarks, facilities and the other point classes
// that are not aids to navigation, and of the three dangers (obstructions,
// underwater rocks, wrecks), whose category follows from a depth worked out
// from their attributes.
#include <string>

#include "numbers/number_text.h"
#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"
#include "portrayal/point_blocks.h"

namespace keelson::point_blocks {
namespace {

using rules::_;
using rules::ColumnTable;
using rules::kHasValue;
using rules::Or;

// clang-format off
// BUISGL (single building)
constexpr auto kBUISGL = ColumnTable("BUISGL", {"FUNCTN", "CONVIS"}, {
    {{Or("20", "21"),             "1"}, 4},
    {{Or("22", "23", "24", "25"), "1"}, 5},
    {{Or("26", "27"),             "1"}, 6},
    {{"35",                       "1"}, 11},
    {{Or("20", "21"),             _},   1},
    {{Or("22", "23", "24", "25"), _},   2},
    {{Or("26", "27"),             _},   3},
    {{"33",                       _},   9},
    {{"35",                       _},   10},
    {{_,                          "1"}, 8},
    {{_,                          _},   0},  // otherwise
});

// CHKPNT (checkpoint)
constexpr auto kCHKPNT = ColumnTable("CHKPNT", {"CATCHP"}, {
    {{"1"}, 2},
    {{"2"}, 1},
    {{_},   3},  // otherwise
});

// CURENT (current)
constexpr auto kCURENT = ColumnTable("CURENT", {"ORIENT"}, {
    {{kHasValue}, 1},
    {{_},         0},  // otherwise
});

// DAMCON (dam; no otherwise row)
constexpr auto kDAMCON = ColumnTable("DAMCON", {"CATDAM"}, {
    {{"3"}, 3},
});

// DISMAR (distance mark)
constexpr auto kDISMAR = ColumnTable("DISMAR", {"CATDIS", "HUNITS"}, {
    {{"3", "3"}, 2},
    {{"3", "4"}, 1},
    {{"5", _},   2},
    {{"6", _},   1},
    {{_,   _},   0},  // otherwise
});

// FSHFAC (fishing facility)
constexpr auto kFSHFAC = ColumnTable("FSHFAC", {"CATFIF"}, {
    {{"1"},                2},
    {{Or("2", "3", "4")}, 1},
    {{_},                  3},  // otherwise
});

// HRBFAC (harbour facility)
constexpr auto kHRBFAC = ColumnTable("HRBFAC", {"CATHAF"}, {
    {{"1"}, 3},
    {{"4"}, 2},
    {{"5"}, 4},
    {{_},   1},  // otherwise
});

// LNDMRK (landmark)
constexpr auto kLNDMRK = ColumnTable("LNDMRK", {"CATLMK", "FUNCTN", "COLOUR", "COLPAT", "CONVIS"}, {
    {{"17",                 "33",           "1,2,1",   "1", _},   30},
    {{"17",                 "33",           "1,3,1",   "1", _},   40},
    {{"17",                 "33",           "2,1,2",   "1", _},   46},
    {{"17",                 "33",           "2,1,7",   "1", _},   47},
    {{"17",                 "33",           "2,3,2",   "1", _},   41},
    {{"17",                 "33",           "1,2",     "1", _},   42},
    {{"17",                 "33",           "1,4",     "1", _},   27},
    {{"17",                 "33",           "2,1",     "3", _},   48},
    {{"17",                 "33",           "3,1",     "4", _},   51},
    {{"17",                 _,              "3,1,3,1", "1", _},   44},
    {{"17",                 _,              "1,6,1",   "1", _},   39},
    {{"17",                 _,              "1,7,1",   "1", _},   38},
    {{"17",                 _,              "1,2",     "1", _},   45},
    {{"17",                 _,              "1,3",     "1", _},   31},
    {{"17",                 _,              "2,1",     "1", _},   43},
    {{"17",                 _,              "3,1",     "1", _},   32},
    {{"17",                 _,              "1,2",     "2", _},   49},
    {{"17",                 _,              "1,3",     "2", _},   29},
    {{"17",                 _,              "2,1",     "2", _},   28},
    {{"17",                 _,              "1,2",     "3", _},   50},
    {{"15",                 Or("20", "21"), _,         _,   "1"}, 2},
    {{"17",                 "17",           "7",       _,   _},   37},
    {{"17",                 "21",           _,         _,   "1"}, 2},
    {{"17",                 "33",           "1",       _,   _},   25},
    {{"17",                 "33",           "3",       _,   _},   34},
    {{"17",                 "33",           "4",       _,   _},   35},
    {{"17",                 "33",           "6",       _,   _},   36},
    {{"17",                 "33",           "7",       _,   _},   37},
    {{"17",                 "33",           "8",       _,   _},   33},
    {{"17",                 "33",           _,         _,   "1"}, 24},
    {{"20",                 Or("20", "21"), _,         _,   "1"}, 2},
    {{"20",                 Or("26", "27"), _,         _,   "1"}, 3},
    {{"17",                 "31,33",        _,         _,   _},   26},
    {{"17",                 "20",           _,         _,   _},   2},
    {{"17",                 "31",           _,         _,   _},   26},
    {{"17",                 "33",           _,         _,   _},   23},
    {{"20",                 "20",           _,         _,   _},   1},
    {{Or("10", "12", "13"), _,              _,         _,   "1"}, 16},
    {{"15",                 _,              _,         _,   "1"}, 9},
    {{"16",                 _,              _,         _,   "1"}, 22},
    {{"17",                 _,              "1",       _,   _},   25},
    {{"17",                 _,              _,         _,   "1"}, 24},
    {{"18",                 _,              _,         _,   "1"}, 55},
    {{"19",                 _,              _,         _,   "1"}, 53},
    {{"20",                 _,              _,         _,   "1"}, 20},
    {{"1",                  _,              _,         _,   "1"}, 5},
    {{"3",                  _,              _,         _,   "1"}, 7},
    {{"4",                  _,              _,         _,   "1"}, 11},
    {{"6",                  _,              _,         _,   "1"}, 13},
    {{"7",                  _,              _,         _,   "1"}, 18},
    {{"9",                  _,              _,         _,   "1"}, 16},
    {{Or("10", "12", "13"), _,              _,         _,   _},   15},
    {{"15",                 _,              _,         _,   _},   8},
    {{"16",                 _,              _,         _,   _},   21},
    {{"17",                 _,              _,         _,   _},   23},
    {{"18",                 _,              _,         _,   _},   54},
    {{"19",                 _,              _,         _,   _},   52},
    {{"20",                 _,              _,         _,   _},   19},
    {{"1",                  _,              _,         _,   _},   4},
    {{"3",                  _,              _,         _,   _},   6},
    {{"4",                  _,              _,         _,   _},   10},
    {{"5",                  _,              _,         _,   _},   14},
    {{"6",                  _,              _,         _,   _},   12},
    {{"7",                  _,              _,         _,   _},   17},
    {{"8",                  _,              _,         _,   _},   20},
    {{"9",                  _,              _,         _,   _},   15},
    {{_,                    _,              _,         _,   "1"}, 20},
    {{_,                    _,              _,         _,   _},   19},  // otherwise
});

// MORFAC (mooring facility)
constexpr auto kMORFAC = ColumnTable("MORFAC", {"CATMOR", "BOYSHP"}, {
    {{"7",          "3"}, 1},
    {{"7",          "6"}, 2},
    {{"2",          _},   5},
    {{Or("3", "5"), _},   6},
    {{"7",          _},   3},
    {{_,            _},   4},  // otherwise
});

// NEWOBJ (new object)
constexpr auto kNEWOBJ = ColumnTable("NEWOBJ", {"SYMINS"}, {
    {{kHasValue}, 1},
    {{_},         2},  // otherwise
});

// PRDARE (production installation)
constexpr auto kPRDARE = ColumnTable("PRDARE", {"CATPRA", "CONVIS"}, {
    {{"5", "1"}, 1},
    {{"8", "1"}, 2},
    {{"9", "1"}, 3},
    {{_,   _},   0},  // otherwise
});

// RADSTA (radar station)
constexpr auto kRADSTA = ColumnTable("RADSTA", {"CATRAS"}, {
    {{"2"}, 2},
    {{_},   1},  // otherwise
});

// RDOCAL (radio calling-in point)
constexpr auto kRDOCAL = ColumnTable("RDOCAL", {"TRAFIC", "ORIENT"}, {
    {{Or("1", "2", "3"), kHasValue}, 2},
    {{"4",               kHasValue}, 3},
    {{_,                 _},         1},  // otherwise
});

// RCTLPT (recommended track point)
constexpr auto kRCTLPT = ColumnTable("RCTLPT", {"ORIENT"}, {
    {{kHasValue}, 1},
    {{_},         2},  // otherwise
});

// SLCONS (shoreline construction)
constexpr auto kSLCONS = ColumnTable("SLCONS", {"CATSLC"}, {
    {{"4"}, 4},
    {{_},   1},  // otherwise
});

// SILTNK (silo or tank)
constexpr auto kSILTNK = ColumnTable("SILTNK", {"CATSIL", "CONVIS"}, {
    {{"1", "1"}, 2},
    {{"2", "1"}, 4},
    {{"3", "1"}, 7},
    {{"4", "1"}, 8},
    {{"1", _},   1},
    {{"2", _},   3},
    {{"3", _},   5},
    {{"4", _},   6},
    {{_,   "1"}, 4},
    {{_,   _},   3},  // otherwise
});

// VEGATN (vegetation)
constexpr auto kVEGATN = ColumnTable("VEGATN", {"CATVEG"}, {
    {{Or("3", "4", "5", "6", "13", "14", "15", "16", "17", "18", "19", "20", "22")}, 1},
    {{Or("7", "21")},                                                             2},
    {{_},                                                                          0},  // otherwise
});

// TS_FEB (tidal stream, flood or ebb)
constexpr auto kTS_FEB = ColumnTable("TS_FEB", {"CAT_TS", "ORIENT"}, {
    {{"1", kHasValue}, 4},
    {{"2", kHasValue}, 3},
    {{"3", kHasValue}, 2},
    {{_,   _},         1},  // otherwise
});
// clang-format on

// The depth that stands for "no depth known" in the isolated-danger test.
constexpr double kNoDepth = 1000000.0;
// The integer value of an attribute that has no value, in the wreck rule.
constexpr int kAbsent = -9;
// QUASOU: depth known, safe clearance at the value shown.
constexpr rules::CodeSet kSafeClearance = {7};

// The integer value of `text`, or kAbsent when it is empty.
int IntegerOrAbsent(const std::string& text) { return text.empty() ? kAbsent : LenientNumber<int32_t>(text); }

}  // namespace

// A FUNCTN group with CONVIS "1" gives 4, 5, 6 or 11; without it the same groups give 1, 2, 3 or
// 10. FUNCTN "33" gives 9 even with CONVIS "1", because its row precedes the CONVIS-only row (8).
// With neither, the result is 0.
Category BUISGL(RuleContext& context, const PointFeature& point) {
    return TableCategory(kBUISGL, context, point);
}

// CATCHP "1" gives 2, "2" gives 1, and anything else, absence included, gives 3.
Category CHKPNT(RuleContext& context, const PointFeature& point) {
    return TableCategory(kCHKPNT, context, point);
}

// Any ORIENT value gives 1; no value gives 0.
Category CURENT(RuleContext& context, const PointFeature& point) {
    return TableCategory(kCURENT, context, point);
}

// Only CATDAM "3" yields a category (3); any other dam yields none, so PointCategory returns -1
// for it.
Category DAMCON(RuleContext& context, const PointFeature& point) {
    return TableCategory(kDAMCON, context, point);
}

// With CATDIS "3", HUNITS "3" gives 2 and "4" gives 1. CATDIS "3" with another HUNITS meets
// neither the CATDIS "5" nor "6" row and gives 0.
Category DISMAR(RuleContext& context, const PointFeature& point) {
    return TableCategory(kDISMAR, context, point);
}

// The point codes differ from the line rules for the same class: CATFIF "1" gives 2 here but 1 for
// a line.
Category FSHFAC(RuleContext& context, const PointFeature& point) {
    return TableCategory(kFSHFAC, context, point);
}

// CATHAF "1", "4" and "5" give 3, 2 and 4; anything else gives 1.
Category HRBFAC(RuleContext& context, const PointFeature& point) {
    return TableCategory(kHRBFAC, context, point);
}

// CATLMK "17" with FUNCTN "33" is refined by COLOUR and COLPAT. COLOUR "1,2", COLPAT "1" gives 42,
// while COLPAT "2" skips the FUNCTN rows and gives 49. With no colour, CONVIS "1" gives 24 and no
// CONVIS gives 23. FUNCTN "31,33" is a whole-text row, so "33,31" goes by its other columns.
Category LNDMRK(RuleContext& context, const PointFeature& point) {
    return TableCategory(kLNDMRK, context, point);
}

// CATMOR "7" uses BOYSHP: shape "3" gives 1, "6" gives 2, any other 3. CATMOR "2" gives 5, "3" or
// "5" give 6, and the rest 4.
Category MORFAC(RuleContext& context, const PointFeature& point) {
    return TableCategory(kMORFAC, context, point);
}

// Any SYMINS value gives 1; none gives 2.
Category NEWOBJ(RuleContext& context, const PointFeature& point) {
    return TableCategory(kNEWOBJ, context, point);
}

// Each listed CATPRA needs CONVIS "1": CATPRA "5" without it gives 0, the same as an unlisted
// CATPRA.
Category PRDARE(RuleContext& context, const PointFeature& point) {
    return TableCategory(kPRDARE, context, point);
}

// CATRAS "2" gives 2; every other value or absence gives 1.
Category RADSTA(RuleContext& context, const PointFeature& point) {
    return TableCategory(kRADSTA, context, point);
}

// TRAFIC counts only with an ORIENT value: TRAFIC "2" with ORIENT gives 2, TRAFIC "4" with ORIENT
// gives 3, and TRAFIC "2" without ORIENT gives 1.
Category RDOCAL(RuleContext& context, const PointFeature& point) {
    return TableCategory(kRDOCAL, context, point);
}

// Any ORIENT value gives 1; none gives 2.
Category RCTLPT(RuleContext& context, const PointFeature& point) {
    return TableCategory(kRCTLPT, context, point);
}

// Only CATSLC "4" gives 4; everything else gives 1.
Category SLCONS(RuleContext& context, const PointFeature& point) {
    return TableCategory(kSLCONS, context, point);
}

// CATSIL "1" to "4" give 2, 4, 7, 8 with CONVIS "1" and 1, 3, 5, 6 without. An unlisted CATSIL
// gives 4 with CONVIS "1", the same as CATSIL "2", and 3 without.
Category SILTNK(RuleContext& context, const PointFeature& point) {
    return TableCategory(kSILTNK, context, point);
}

// CAT_TS counts only with ORIENT: CAT_TS "1" with ORIENT gives 4, and the same without ORIENT
// gives 1.
Category TS_FEB(RuleContext& context, const PointFeature& point) {
    return TableCategory(kTS_FEB, context, point);
}

// CATVEG "7" or "21" gives 2, the long Or group gives 1, and other values such as "1" give 0.
Category VEGATN(RuleContext& context, const PointFeature& point) {
    return TableCategory(kVEGATN, context, point);
}

// OBSTRN (obstruction): the first step that applies.
Category OBSTRN(RuleContext& context, const PointFeature& point) {
    // These exact CATOBS texts settle the category before WATLEV or VALSOU is read. CATOBS "10"
    // gives 2 even for a charted sounding.
    const std::string catobs = context.AttributeValue(point, "CATOBS");
    if (catobs == "10") return 2;
    if (catobs == "7") return 4;
    if (catobs == "8") return 2;
    if (catobs == "9") return 1;

    const std::string watlev = context.AttributeValue(point, "WATLEV");
    // WATLEV "7" also wins over any sounding.
    if (watlev == "7") return 2;

    const std::string valsou = context.AttributeValue(point, "VALSOU");
    // With a sounding, a value over 20 gives 11 whatever WATLEV holds. Otherwise WATLEV picks the
    // code: VALSOU "5" gives 11 with WATLEV "3", 12 with "4", 9 with no WATLEV (IntegerOrAbsent
    // turns empty into kAbsent), and 10 with "6".
    if (!valsou.empty()) {
        if (LenientNumber<double>(valsou) > 20.0) return 11;
        const int w = IntegerOrAbsent(watlev);
        if (w == 1 || w == 2) return 13;
        if (w == 3) return 11;
        if (w == 4 || w == 5) return 12;
        if (w == kAbsent) return 9;
        return 10;
    }
    // Without a sounding, WATLEV "1" or "2" gives 8, "4" or "5" gives 7, and any other value, "3"
    // included, gives 6. Here watlev is known not to be empty, so it is read directly.
    if (!watlev.empty()) {
        const int w = LenientNumber<int32_t>(watlev);
        if (w == 1 || w == 2) return 8;
        if (w == 4 || w == 5) return 7;
        return 6;
    }
    // Reached only when CATOBS, WATLEV and VALSOU settled nothing.
    return 6;
}

// UWTROC (underwater or awash rock).
Category UWTROC(RuleContext& context, const PointFeature& point) {
    const int k = LenientNumber<int32_t>(context.AttributeValue(point, "CATOBS"));
    const int w = LenientNumber<int32_t>(context.AttributeValue(point, "WATLEV"));
    const int x = LenientNumber<int32_t>(context.AttributeValue(point, "EXPSOU"));
    // VALSOU stays text so that its emptiness, not a parsed number, decides which branch is used.
    const std::string valsou = context.AttributeValue(point, "VALSOU");

    double depth;
    // A sounding overrides every estimate. Without one, EXPSOU 1 gives kNoDepth, CATOBS 6 or
    // WATLEV 3 give 0.01, WATLEV 5 gives 0 and anything else -15. Example: no VALSOU, EXPSOU 2 and
    // CATOBS 6 give 0.01.
    if (!valsou.empty()) {
        depth = LenientNumber<double>(valsou);
    } else if (x == 1) {
        depth = kNoDepth;
    } else if (k == 6) {
        depth = 0.01;
    } else if (w == 3) {
        depth = 0.01;
    } else if (w == 5) {
        depth = 0.0;
    } else {
        depth = -15.0;
    }

    // The isolated-danger test runs for every rock and, when it returns any symbol name, beats all
    // other outcomes with 4.
    if (!IsolatedDangerSymbol(context, point, depth).empty()) return 4;
    if (!valsou.empty()) {
        // VALSOU "12" gives 6 with WATLEV "4" or "5" and 1 otherwise. VALSOU "25" gives 2, since
        // depth is then above 20.
        if (depth <= 20.0) return (w == 4 || w == 5) ? 6 : 1;
        return 2;
    }
    // Without a sounding, WATLEV "2" gives 3, "3" gives 5, and any other value gives 6.
    if (w == 2) return 3;
    if (w == 3) return 5;
    return 6;
}

// WRECKS (wreck).
Category WRECKS(RuleContext& context, const PointFeature& point) {
    const std::string catwrk = context.AttributeValue(point, "CATWRK");
    // The exact text "3" settles the category before any depth or danger test runs.
    if (catwrk == "3") return 1;

    // IntegerOrAbsent turns a missing CATWRK or WATLEV into kAbsent (-9), so the checks below can
    // tell absence from a code.
    const int k = IntegerOrAbsent(catwrk);
    const int w = IntegerOrAbsent(context.AttributeValue(point, "WATLEV"));
    const std::string quasou = context.AttributeValue(point, "QUASOU");
    // q is not const because a safe-clearance QUASOU later replaces it with 7.
    int q = IntegerOrAbsent(quasou);
    const std::string valsou = context.AttributeValue(point, "VALSOU");

    double depth;
    // A sounding wins. Otherwise CATWRK 1 gives 20, 2 gives 0, and 4 or 5 give -15. With no
    // CATWRK, WATLEV decides: absent or 1, 2, 4, 6 give -15, 3 gives 0.01, 5 gives 0, and others
    // kNoDepth. Any other CATWRK also gives kNoDepth.
    if (!valsou.empty()) {
        depth = LenientNumber<double>(valsou);
    } else if (k == 1) {
        depth = 20.0;
    } else if (k == 2) {
        depth = 0.0;
    } else if (k == 4 || k == 5) {
        depth = -15.0;
    } else if (k == kAbsent) {
        if (w == kAbsent) {
            depth = -15.0;
        } else if (w == 3) {
            depth = 0.01;
        } else if (w == 5) {
            depth = 0.0;
        } else if (w == 1 || w == 2 || w == 4 || w == 6) {
            depth = -15.0;
        } else {
            depth = kNoDepth;
        }
    } else {
        depth = kNoDepth;
    }

    // QUASOU 7: safe clearance at the depth shown; never an isolated danger.
    const bool safeClearance = !quasou.empty() && rules::Meets(DecodeValueList(quasou), kSafeClearance);
    std::string danger;
    if (safeClearance) {
        // Forcing q to 7 makes a sounded wreck give 8. For example, VALSOU "12" with a
        // safe-clearance QUASOU gives 8 rather than 3.
        q = 7;
    } else {
        // Runs only without safe clearance, so danger stays empty, and 2 cannot come back, when
        // QUASOU meets kSafeClearance.
        danger = IsolatedDangerSymbol(context, point, depth);
    }

    if (!danger.empty()) return 2;
    if (!valsou.empty()) {
        if (q == 7) return 8;
        // The comparison is strict: VALSOU "25" gives 3, and "30" gives 4.
        return depth < 30.0 ? 3 : 4;
    }
    // Without a sounding, missing CATWRK or WATLEV gives 0. This check comes first, so CATWRK 4
    // with no WATLEV gives 0, not 5.
    if (k == kAbsent || w == kAbsent) return 0;
    if (k == 4 || k == 5) return 5;
    // WATLEV 3 gives 6 for CATWRK 1 and 7 for others. WATLEV 1, 2, 4 or 5 gives 5, and WATLEV 6 or
    // any other value gives 7.
    if (w == 3) return k == 1 ? 6 : 7;
    if (w >= 1 && w <= 5) return 5;
    return 7;
}

}  // namespace keelson::point_blocks
