// Categories of cardinal, isolated-danger, lateral, safe-water and
// special-purpose beacons and buoys, by body shape, colours and colour
// pattern. COLOUR and COLPAT are compared as whole list texts: "2,6" and
// "6,2" are different values.
#include "portrayal/point_blocks.h"
#include "portrayal/point_table.h"

namespace keelson::point_blocks {
namespace {

using namespace point_table;

// clang-format off
// BCNCAR (cardinal beacon)
constexpr Columns<2> kBCNCARColumns = {"BCNSHP", "COLOUR"};
// Colour rows come before shape-only rows, so the colour list decides first. BCNSHP 3 with COLOUR
// "2,6" gives 10, and BCNSHP 1 with "2,6" gives 3. BCNSHP 3 with COLOUR "6,2,6,2" meets no colour
// row and falls to the shape row, giving 9. Shapes 5 and 7 share 1.
constexpr Row<2> kBCNCAR[] = {
    {{"3",          "2,6,2"}, 12},
    {{"3",          "6,2,6"}, 13},
    {{"3",          "2,6"},   10},
    {{"3",          "6,2"},   11},
    {{_,            "2,6,2"}, 5},
    {{_,            "6,2,6"}, 6},
    {{_,            "2,6"},   3},
    {{_,            "6,2"},   4},
    {{"1",          _},       8},
    {{"3",          _},       9},
    {{"4",          _},       7},
    {{Or("5", "7"), _},       1},
    {{_,            _},       2},  // otherwise
};

// BCNISD (isolated danger beacon)
constexpr Columns<2> kBCNISDColumns = {"BCNSHP", "COLOUR"};
// The colour "2,3,2" is tested before shape: BCNSHP 3 gives 6, while BCNSHP 1 with that colour
// gives 3, not the shape-1 value 5.
constexpr Row<2> kBCNISD[] = {
    {{"3",          "2,3,2"}, 6},
    {{_,            "2,3,2"}, 3},
    {{"1",          _},       5},
    {{"3",          _},       7},
    {{"4",          _},       4},
    {{Or("5", "7"), _},       1},
    {{_,            _},       2},  // otherwise
};

// BCNLAT (lateral beacon)
constexpr Columns<5> kBCNLATColumns = {"BCNSHP", "COLOUR", "COLPAT", "CATLAM", "CONVIS"};
// The first five rows also need COLPAT "1", so BCNSHP 3, COLOUR "1,4", CATLAM "1" gives 28 only
// with that pattern; without it the feature falls to the shape-3 row and gets 21. CONVIS is tested
// only for shape 6 (32). Order matters for shape 5 with COLOUR "4": CATLAM "1" gives 15, CATLAM
// "2" meets the Or row first and gives 10, and no CATLAM reaches the shape-and-colour row, giving
// 12.
constexpr Row<5> kBCNLAT[] = {
    {{"3", "3,4,3", "1", "4",          _},   29},
    {{"3", "1,4",   "1", "1",          _},   28},
    {{"3", "4,1",   "1", "1",          _},   27},
    {{"3", "1,3",   "1", "2",          _},   25},
    {{"3", "3,1",   "1", "2",          _},   26},
    {{"5", "4",     _,   "1",          _},   15},
    {{"5", "3",     _,   "2",          _},   14},
    {{"1", "1,4,1", _,   _,            _},   16},
    {{"1", "1,3",   _,   _,            _},   17},
    {{"1", "1,4",   _,   _,            _},   16},
    {{"1", "3",     _,   _,            _},   14},
    {{"1", "4",     _,   _,            _},   15},
    {{"2", _,       _,   "1",          _},   33},
    {{"2", _,       _,   "2",          _},   34},
    {{"3", "3",     _,   _,            _},   23},
    {{"3", "4",     _,   _,            _},   24},
    {{"4", "3",     _,   _,            _},   23},
    {{"4", "4",     _,   _,            _},   24},
    {{"5", _,       _,   Or("1", "2"), _},   10},
    {{"6", _,       _,   _,            "1"}, 32},
    {{"7", "1",     _,   _,            _},   22},
    {{"7", "3",     _,   _,            _},   14},
    {{"7", "4",     _,   _,            _},   15},
    {{"5", "1,3",   _,   _,            _},   17},
    {{"5", "1,4",   _,   _,            _},   18},
    {{"5", "3",     _,   _,            _},   11},
    {{"5", "4",     _,   _,            _},   12},
    {{"1", "3,4",   _,   _,            _},   31},
    {{"1", "4,3",   _,   _,            _},   30},
    {{_,   "3,1",   _,   _,            _},   17},
    {{_,   "4,1",   _,   _,            _},   16},
    {{_,   "3,4",   "1", _,            _},   19},
    {{_,   "4,3",   "1", _,            _},   20},
    {{"1", _,       _,   _,            _},   8},
    {{"3", _,       _,   _,            _},   21},
    {{"4", _,       _,   _,            _},   13},
    {{"5", _,       _,   _,            _},   10},
    {{"6", _,       _,   _,            _},   9},
    {{"7", _,       _,   _,            _},   10},
    {{_,   "3",     _,   _,            _},   11},
    {{_,   "4",     _,   _,            _},   12},
    {{_,   _,       _,   _,            _},   10},  // otherwise
};

// BCNSAW (safe water beacon)
constexpr Columns<2> kBCNSAWColumns = {"BCNSHP", "COLOUR"};
// Any shape with COLOUR exactly "3,1" gives 5, because that row precedes every shape row; "3,1,3"
// is a different text and goes by shape.
constexpr Row<2> kBCNSAW[] = {
    {{_,            "3,1"}, 5},
    {{"1",          _},     4},
    {{"3",          _},     6},
    {{"4",          _},     3},
    {{Or("5", "7"), _},     1},
    {{_,            _},     2},  // otherwise
};

// BCNSPP (special purpose beacon)
constexpr Columns<5> kBCNSPPColumns = {"BCNSHP", "COLOUR", "COLPAT", "CATSPM", "CONVIS"};
// CATSPM "18" with COLOUR "6" gives 35 for any shape, ahead of the shape-and-colour rows: BCNSHP
// 1, COLOUR "6", CATSPM "18" gives 35, not 11. CATSPM "44" and "11" are tested only after those
// rows, so BCNSHP 1, COLOUR "1", CATSPM "44" still gives 10. Shape 6 reaches 33 only with CONVIS
// "1".
constexpr Row<5> kBCNSPP[] = {
    {{"3", "2,1,2", "1", _,    _},   27},
    {{"3", "4,1",   "2", _,    _},   25},
    {{"5", "4",     _,   "1",  _},   13},
    {{"3", "4,1",   _,   _,    _},   24},
    {{"4", "1,2",   _,   _,    _},   26},
    {{"4", "2,1",   _,   _,    _},   28},
    {{_,   "6",     _,   "18", _},   35},
    {{"1", "1",     _,   _,    _},   10},
    {{"1", "3",     _,   _,    _},   12},
    {{"1", "4",     _,   _,    _},   13},
    {{"1", "6",     _,   _,    _},   11},
    {{"3", "1",     _,   _,    _},   20},
    {{"3", "2",     _,   _,    _},   29},
    {{"3", "4",     _,   _,    _},   22},
    {{"3", "6",     _,   _,    _},   23},
    {{"4", "1",     _,   _,    _},   31},
    {{"4", "2",     _,   _,    _},   29},
    {{"4", "3",     _,   _,    _},   21},
    {{"4", "8",     _,   _,    _},   30},
    {{"5", "1",     _,   _,    _},   10},
    {{"5", "6",     _,   _,    _},   11},
    {{"6", _,       _,   _,    "1"}, 33},
    {{"7", "6",     _,   _,    _},   14},
    {{_,   "3,4,3", _,   _,    _},   16},
    {{_,   "4,3,4", _,   _,    _},   17},
    {{_,   "3,1",   _,   _,    _},   15},
    {{_,   "4,1",   _,   _,    _},   18},
    {{_,   _,       _,   "18", _},   34},
    {{_,   _,       _,   "44", _},   1},
    {{_,   _,       _,   "11", _},   5},
    {{"1", _,       _,   _,    _},   9},
    {{"3", _,       _,   _,    _},   19},
    {{"4", _,       _,   _,    _},   7},
    {{"5", _,       _,   _,    _},   1},
    {{"6", _,       _,   _,    _},   32},
    {{"7", _,       _,   _,    _},   1},
    {{_,   "1",     _,   _,    _},   2},
    {{_,   "2",     _,   _,    _},   6},
    {{_,   "3",     _,   _,    _},   3},
    {{_,   "4",     _,   _,    _},   4},
    {{_,   "6",     _,   _,    _},   8},
    {{_,   _,       _,   _,    _},   1},  // otherwise
};

// BOYCAR (cardinal buoy)
constexpr Columns<3> kBOYCARColumns = {"BOYSHP", "COLOUR", "CATCAM"};
// Colour lists are tried for each shape first, then CATCAM, which is consulted only for shapes 4
// and 5. BOYSHP 4 with COLOUR "2" and CATCAM "3" meets no colour row and gives 15. With COLOUR
// "2,6" it gives 14, whatever CATCAM holds. Shape 8 shares 23 with shape 5.
constexpr Row<3> kBOYCAR[] = {
    {{"1", "2,6,2", _},   10},
    {{"1", "6,2,6", _},   11},
    {{"2", "2,6,2", _},   5},
    {{"2", "6,2,6", _},   6},
    {{"3", "2,6,2", _},   21},
    {{"3", "6,2,6", _},   22},
    {{"4", "2,6,2", _},   16},
    {{"4", "6,2,6", _},   17},
    {{"5", "2,6,2", _},   26},
    {{"5", "6,2,6", _},   27},
    {{"1", "2,6",   _},   8},
    {{"1", "6,2",   _},   9},
    {{"2", "2,6",   _},   3},
    {{"2", "6,2",   _},   4},
    {{"3", "2,6",   _},   19},
    {{"3", "6,2",   _},   20},
    {{"4", "2,6",   _},   14},
    {{"4", "6,2",   _},   15},
    {{"5", "2,6",   _},   24},
    {{"5", "6,2",   _},   25},
    {{"4", _,       "1"}, 14},
    {{"4", _,       "2"}, 16},
    {{"4", _,       "3"}, 15},
    {{"4", _,       "4"}, 17},
    {{"5", _,       "1"}, 24},
    {{"5", _,       "2"}, 26},
    {{"5", _,       "3"}, 25},
    {{"5", _,       "4"}, 27},
    {{"1", _,       _},   7},
    {{"2", _,       _},   2},
    {{"3", _,       _},   18},
    {{"4", _,       _},   13},
    {{"5", _,       _},   23},
    {{"6", _,       _},   1},
    {{"7", _,       _},   28},
    {{"8", _,       _},   23},
    {{_,   _,       _},   12},  // otherwise
};

// BOYINB (installation buoy)
constexpr Columns<2> kBOYINBColumns = {"BOYSHP", "COLOUR"};
// Only COLOUR "6" on shapes 6 and 7 is told apart; every other combination, shape 6 with COLOUR
// "1" included, gives 2.
constexpr Row<2> kBOYINB[] = {
    {{"6", "6"}, 1},
    {{"7", "6"}, 3},
    {{_,   _},   2},  // otherwise
};

// BOYISD (isolated danger buoy)
constexpr Columns<3> kBOYISDColumns = {"BOYSHP", "COLOUR", "COLPAT"};
// The "1,11" row also needs COLPAT "1". Shape 4 gets 9 for both "2,3,2" and "2,3". Shape 3 has no
// colour row, so any shape-3 buoy gives 10.
constexpr Row<3> kBOYISD[] = {
    {{"1", "1,11",  "1"}, 6},
    {{"1", "2,3,2", _},   5},
    {{"2", "2,3,2", _},   3},
    {{"4", "2,3,2", _},   9},
    {{"5", "2,3,2", _},   12},
    {{"4", "2,3",   _},   9},
    {{"1", _,       _},   4},
    {{"2", _,       _},   2},
    {{"3", _,       _},   10},
    {{"4", _,       _},   8},
    {{"5", _,       _},   11},
    {{"6", _,       _},   1},
    {{"7", _,       _},   13},
    {{"8", _,       _},   11},
    {{_,   _,       _},   7},  // otherwise
};

// BOYLAT (lateral buoy)
constexpr Columns<4> kBOYLATColumns = {"BOYSHP", "COLOUR", "COLPAT", "CATLAM"};
// The CATLAM "7" rows separate shape 2 with "3,1,3,1,3" (10) from the same buoy without it (8).
// The two CATLAM rows with a wildcard shape come after the shape-and-colour rows. So shape 3,
// COLOUR "3", CATLAM "2" gives 24, while shape 1 with the same values stops earlier at 13.
constexpr Row<4> kBOYLAT[] = {
    {{"2", "3,1,3,1,3", _,   "7"},  10},
    {{"2", "3,1,3,1",   _,   "7"},  11},
    {{"1", "3,4,3",     "1", _},    18},
    {{"2", "4,3,4",     "1", _},    7},
    {{"1", "3,4",       "1", _},    33},
    {{"3", "4,3",       "1", _},    32},
    {{"4", "4,3",       "1", _},    28},
    {{"3", "6",         _,   "23"}, 30},
    {{"1", "4,1,4,1,4", _,   _},    17},
    {{"2", "3,1,3,1,3", _,   _},    8},
    {{"3", "3,4,3,4,3", _,   _},    31},
    {{"1", "4,3,4",     _,   _},    19},
    {{"2", "3,4,3",     _,   _},    6},
    {{"4", "3,4,3",     _,   _},    26},
    {{"4", "4,3,4",     _,   _},    27},
    {{"1", "4,1",       _,   _},    21},
    {{"1", "4,3",       _,   _},    20},
    {{"2", "3,1",       _,   _},    8},
    {{"2", "3,4",       _,   _},    9},
    {{"3", "3,4",       _,   _},    31},
    {{"1", "2",         _,   _},    16},
    {{"1", "3",         _,   _},    13},
    {{"1", "4",         _,   _},    14},
    {{"1", "6",         _,   _},    15},
    {{"2", "3",         _,   _},    3},
    {{"2", "4",         _,   _},    4},
    {{"2", "6",         _,   _},    5},
    {{"4", "3",         _,   _},    24},
    {{"4", "4",         _,   _},    25},
    {{"5", "1",         _,   _},    35},
    {{"5", "3",         _,   _},    36},
    {{"5", "4",         _,   _},    37},
    {{_,   "3",         _,   "2"},  24},
    {{_,   "4",         _,   "1"},  25},
    {{"1", _,           _,   _},    12},
    {{"2", _,           _,   _},    2},
    {{"3", _,           _,   _},    29},
    {{"4", _,           _,   _},    23},
    {{"5", _,           _,   _},    34},
    {{"6", _,           _,   _},    1},
    {{"7", _,           _,   _},    38},
    {{"8", _,           _,   _},    34},
    {{_,   _,           _,   _},    22},  // otherwise
};

// BOYSAW (safe water buoy)
constexpr Columns<2> kBOYSAWColumns = {"BOYSHP", "COLOUR"};
// Or compares whole texts, so shape 4 gives 4 for COLOUR "3,1" or "3" but 3 for "3,1,3". Shapes 1
// and 2 have no shape-only row: shape 1 with COLOUR "3" falls to the closing row and gets 1.
constexpr Row<2> kBOYSAW[] = {
    {{"1", "3,1"},          2},
    {{"3", "3,1"},          6},
    {{"4", Or("3,1", "3")}, 4},
    {{"3", _},              5},
    {{"4", _},              3},
    {{"5", _},              9},
    {{"6", _},              7},
    {{"7", _},              10},
    {{"8", _},              8},
    {{_,   _},              1},  // otherwise
};

// BOYSPP (special purpose buoy)
constexpr Columns<5> kBOYSPPColumns = {"BOYSHP", "COLOUR", "COLPAT", "CATSPM", "INFORM"};
// COLPAT "1,2" is matched as one text. CATSPM "14" on shape 2 is tested before that shape's colour
// rows: COLOUR "1" gives 27 and COLOUR "4" gives 26, not 6. INFORM must equal "white/orange"
// exactly and is reached only by shape-2 buoys whose colour matched no earlier row, e.g. COLOUR
// "5" gives 12. A COLOUR "6" buoy of a shape with no row, and no CATSPM "15", gives 40.
constexpr Row<5> kBOYSPP[] = {
    {{"1", "4,1,4,1,4", "1",   _,    _},              20},
    {{"1", "5,3,1,5",   "1,2", _,    _},              24},
    {{"1", "1,11,1",    "1",   _,    _},              23},
    {{"2", "1,11,1",    "1",   _,    _},              13},
    {{"3", "3,4,3",     "1",   _,    _},              41},
    {{"2", "11,1",      "1",   _,    _},              16},
    {{"1", "4,1",       "1",   _,    _},              21},
    {{"2", "3,1",       "1",   _,    _},              15},
    {{"2", "3,4",       "1",   _,    _},              11},
    {{"4", "3,1",       "2",   _,    _},              33},
    {{"4", "3,1",       "4",   _,    _},              35},
    {{"7", "3,1",       "1",   _,    _},              49},
    {{"7", "3,1",       "2",   _,    _},              48},
    {{"2", "1",         _,     "14", _},              27},
    {{"1", "1,11",      _,     _,    _},              22},
    {{"2", "1,11",      _,     _,    _},              12},
    {{"3", "1,11",      _,     _,    _},              42},
    {{"4", "1,11",      _,     _,    _},              36},
    {{"4", "4,3",       _,     _,    _},              34},
    {{"2", "11",        _,     _,    _},              14},
    {{"4", "11",        _,     _,    _},              29},
    {{"2", _,           _,     "14", _},              26},
    {{"1", "3",         _,     _,    _},              18},
    {{"1", "6",         _,     _,    _},              19},
    {{"2", "1",         _,     _,    _},              10},
    {{"2", "2",         _,     _,    _},              9},
    {{"2", "3",         _,     _,    _},              5},
    {{"2", "4",         _,     _,    _},              6},
    {{"2", "6",         _,     _,    _},              8},
    {{"2", _,           _,     _,    "white/orange"}, 12},
    {{"3", "1",         _,     _,    _},              38},
    {{"3", "3",         _,     _,    _},              39},
    {{"3", "6",         _,     _,    _},              40},
    {{"4", "3",         _,     _,    _},              30},
    {{"4", "4",         _,     _,    _},              31},
    {{"4", "6",         _,     _,    _},              32},
    {{"5", "6",         _,     _,    _},              44},
    {{"6", "3",         _,     _,    _},              2},
    {{"6", "4",         _,     _,    _},              3},
    {{"6", "6",         _,     _,    _},              4},
    {{"7", "6",         _,     _,    _},              47},
    {{_,   _,           _,     "15", _},              46},
    {{"1", _,           _,     _,    _},              17},
    {{"2", _,           _,     _,    _},              7},
    {{"3", _,           _,     _,    _},              37},
    {{"4", _,           _,     _,    _},              28},
    {{"5", _,           _,     _,    _},              43},
    {{"6", _,           _,     _,    _},              1},
    {{"7", _,           _,     _,    _},              45},
    {{"8", _,           _,     _,    _},              43},
    {{"9", _,           _,     _,    _},              45},
    {{_,   "6",         _,     _,    _},              40},
    {{_,   _,           _,     _,    _},              25},  // otherwise
};
// clang-format on

}  // namespace

// Each of these eleven blocks hands its own column names and rows to point_table's FirstMatch.
// Nothing here tests the class, because PointCategory calls a block only when the acronym names
// it.
Category BCNCAR(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBCNCARColumns, kBCNCAR);
}

Category BCNISD(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBCNISDColumns, kBCNISD);
}

Category BCNLAT(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBCNLATColumns, kBCNLAT);
}

Category BCNSAW(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBCNSAWColumns, kBCNSAW);
}

Category BCNSPP(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBCNSPPColumns, kBCNSPP);
}

Category BOYCAR(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBOYCARColumns, kBOYCAR);
}

Category BOYINB(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBOYINBColumns, kBOYINB);
}

Category BOYISD(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBOYISDColumns, kBOYISD);
}

Category BOYLAT(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBOYLATColumns, kBOYLAT);
}

Category BOYSAW(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBOYSAWColumns, kBOYSAW);
}

Category BOYSPP(RuleContext& context, const PointFeature& point) {
    return FirstMatch(context, point, kBOYSPPColumns, kBOYSPP);
}

}  // namespace keelson::point_blocks
