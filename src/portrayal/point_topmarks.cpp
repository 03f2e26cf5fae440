// Topmarks and daymarks: the category by shape, colour pattern and colours,
// and for a topmark that no such row describes, by shape alone, in the
// variant for a topmark on a floating aid or the one for any other topmark.
#include <array>
#include <string>

#include "numbers/number_text.h"
#include "portrayal/conventions.h"
#include "portrayal/point_blocks.h"
#include "portrayal/point_rules.h"

namespace keelson {
namespace point_blocks {
namespace {

using rules::_;
using rules::ColumnTable;
using rules::Or;

// A TOPMAR row with this category hands over to the shape fallback.
constexpr int32_t kShapeFallback = -1000;

// The INFORM text that, together with COLOUR "3", gives category 46 instead of 39. Its row sits
// just above the row where INFORM is untested. If that order were swapped, 39 would always win and
// 46 could never be reached.
constexpr const char* kInformTriangle = "triangle, point up|TR";
// The INFORM text that, together with COLOUR "4", gives category 48 instead of 40. As with the
// triangle, its row has to come before the row where INFORM is untested.
constexpr const char* kInformSquare = "square|SG";

// clang-format off
// TOPMAR (topmark)
constexpr auto kTOPMAR = ColumnTable("TOPMAR", {"TOPSHP", "COLPAT", "COLOUR", "INFORM"}, {
    {{"12",                             "6", "1,11",  _},               42},
    {{"24",                             "3", "1,3",   _},               67},
    {{"6",                              "2", "3,1",   _},               61},
    {{"7",                              "3", "1,3",   _},               55},
    {{Or("6", "5"),                     "1", "3,1,3", _},               5},
    {{"26",                             "1", "3,4",   _},               6},
    {{"12",                             _,   "1,11",  _},               43},
    {{"6",                              _,   "11,2",  _},               65},
    {{"6",                              _,   "2,11",  _},               66},
    {{"23",                             _,   "11",    _},               44},
    {{"6",                              _,   "1,2",   _},               64},
    {{"6",                              _,   "2,1",   _},               63},
    {{"12",                             _,   "1",     _},               49},
    {{"12",                             _,   "2",     _},               50},
    {{"12",                             _,   "3",     _},               52},
    {{"12",                             _,   "6",     _},               51},
    {{"17",                             _,   "1",     _},               57},
    {{"17",                             _,   "6",     _},               56},
    {{"19",                             _,   "2",     _},               47},
    {{"22",                             _,   "2",     _},               59},
    {{"24",                             _,   "6",     _},               45},
    {{"1",                              _,   "3",     _},               kShapeFallback},
    {{"1",                              _,   "4",     _},               4},
    {{Or("2", "3"),                     _,   "3",     _},               kShapeFallback},
    {{"5",                              _,   "3",     _},               3},
    {{"5",                              _,   "4",     _},               kShapeFallback},
    {{"6",                              _,   "2",     _},               62},
    {{"6",                              _,   "3",     _},               60},
    {{"7",                              _,   "2",     _},               54},
    {{"7",                              _,   "6",     _},               53},
    {{"8",                              _,   "6",     _},               58},
    {{"5",                              _,   "6",     _},               51},
    {{Or("10", "11", "12", "13", "14"), _,   _,       _},               kShapeFallback},
    {{"17",                             _,   _,       _},               71},
    {{"19",                             _,   _,       _},               72},
    {{"20",                             _,   _,       _},               73},
    {{"21",                             _,   _,       _},               74},
    {{"22",                             _,   _,       _},               75},
    {{"23",                             _,   _,       _},               76},
    {{"24",                             _,   _,       _},               77},
    {{"25",                             _,   _,       _},               78},
    {{"26",                             _,   _,       _},               79},
    {{"27",                             _,   _,       _},               80},
    {{"28",                             _,   _,       _},               81},
    {{"29",                             _,   _,       _},               82},
    {{"30",                             _,   _,       _},               83},
    {{"31",                             _,   _,       _},               84},
    {{"32",                             _,   _,       _},               85},
    {{"33",                             _,   _,       _},               kShapeFallback},
    {{Or("98", "99"),                   _,   _,       _},               86},
    {{_,                                _,   "3",     kInformTriangle}, 46},
    {{_,                                _,   "3",     _},               39},
    {{_,                                _,   "4",     kInformSquare},   48},
    {{_,                                _,   "4",     _},               40},
    {{Or("1", "2", "3", "4", "5"),      _,   _,       _},               kShapeFallback},
    {{"6",                              _,   _,       _},               68},
    {{"7",                              _,   _,       _},               69},
    {{"8",                              _,   _,       _},               70},
    {{"9",                              _,   _,       _},               kShapeFallback},
    {{"16",                             _,   _,       _},               38},
    {{"15",                             _,   _,       _},               41},
    {{_,                                _,   _,       _},               kShapeFallback},  // otherwise
});

// DAYMAR (daymark)
constexpr auto kDAYMAR = ColumnTable("DAYMAR", {"TOPSHP", "COLPAT", "COLOUR"}, {
    {{"12",                              "6,4", "1,1,2,1"},            66},
    {{"12",                              "6,4", "1,1,3,1"},            65},
    {{"12",                              "6,4", "1,1,6,1"},            67},
    {{"21",                              "5,2", "3,1,3,6"},            84},
    {{"12",                              "4",   "3,1,1,3"},            64},
    {{"12",                              "6,4", "1,2,1"},              63},
    {{"12",                              "6,4", "1,3,1"},              62},
    {{"12",                              "6,4", "1,4,1"},              56},
    {{"12",                              "6",   "1,1,3,1"},            65},
    {{"19",                              "6,1", Or("4,3,4", "4,4,3")}, 46},
    {{"21",                              "5,2", "3,1,3"},              78},
    {{"24",                              "2",   "11,2,11"},            23},
    {{"24",                              "6,1", "3,3,4"},              16},
    {{"24",                              "6,1", "3,3,6"},              15},
    {{"33",                              "6,5", "1,1,3"},              9},
    {{"19",                              "2",   "1,11,1"},             38},
    {{"19",                              "6,4", "11,1"},               42},
    {{"12",                              "6",   "1,3,1"},              55},
    {{"19",                              "1",   "11,11"},              44},
    {{"19",                              "6",   "3,4,3"},              33},
    {{"19",                              "6",   "4,3,4"},              37},
    {{"19",                              "6",   "4,4,6"},              34},
    {{"20",                              "2",   "3,1,3"},              77},
    {{"21",                              "2",   "1,2,1"},              93},
    {{"21",                              "2",   "1,3,1"},              82},
    {{"21",                              "2",   "2,1,2"},              89},
    {{"21",                              "2",   "3,1,3"},              78},
    {{"21",                              "2",   "3,2,3"},              88},
    {{"21",                              "2",   "3,4,3"},              91},
    {{"21",                              "2",   "4,3,4"},              95},
    {{"21",                              "2",   "6,2,6"},              85},
    {{"24",                              "6",   "3,3,6"},              21},
    {{"33",                              "6",   "1,1,3"},              9},
    {{"33",                              "6",   "1,3,1"},              103},
    {{"12",                              "2",   "1,11"},               54},
    {{"12",                              "2",   "11,1"},               53},
    {{"12",                              "6",   "1,11"},               61},
    {{"12",                              "6",   "11,1"},               58},
    {{"19",                              "6",   "1,11"},               31},
    {{"19",                              "6",   "11,1"},               35},
    {{"20",                              "1",   "11,1"},               73},
    {{"20",                              "2",   "11,2"},               70},
    {{"20",                              "6",   "11,1"},               68},
    {{"22",                              "2",   "1,11"},               12},
    {{"23",                              "2",   "1,11"},               10},
    {{"24",                              "2",   "11,2"},               20},
    {{"25",                              "2",   "11,2"},               14},
    {{"6",                               "2",   "1,2,1"},              104},
    {{"12",                              "1",   "3,1"},                52},
    {{"12",                              "2",   "1,3"},                57},
    {{"12",                              "4",   "3,1"},                64},
    {{"12",                              "6",   "1,3"},                59},
    {{"12",                              "6",   "6,6"},                60},
    {{"19",                              "1",   "3,1"},                45},
    {{"19",                              "2",   "3,1"},                36},
    {{"19",                              "6",   "1,2"},                43},
    {{"19",                              "6",   "1,3"},                4},
    {{"19",                              "6",   "2,2"},                41},
    {{"19",                              "6",   "6,6"},                47},
    {{"20",                              "1",   "3,1"},                74},
    {{"20",                              "2",   "1,3"},                75},
    {{"20",                              "2",   "3,1"},                76},
    {{"20",                              "6",   "3,1"},                69},
    {{"21",                              "1",   "1,3"},                97},
    {{"21",                              "1",   "3,1"},                98},
    {{"21",                              "2",   "1,2"},                87},
    {{"21",                              "2",   "1,3"},                80},
    {{"21",                              "2",   "1,4"},                81},
    {{"21",                              "2",   "3,1"},                79},
    {{"21",                              "2",   "3,2"},                86},
    {{"21",                              "2",   "3,4"},                90},
    {{"21",                              "2",   "4,2"},                96},
    {{"21",                              "6",   "3,1"},                92},
    {{"22",                              "2",   "3,2"},                13},
    {{"23",                              "2",   "3,2"},                11},
    {{"24",                              "6",   "3,1"},                22},
    {{"24",                              "6",   "3,6"},                25},
    {{"24",                              "6",   "4,4"},                105},
    {{"24",                              "6",   "6,6"},                24},
    {{"3",                               "6",   "4,4"},                100},
    {{"12",                              "6",   "1,4"},                5},
    {{"20",                              "4",   "1,2"},                72},
    {{"19",                              _,     "4,1,2"},              32},
    {{"19",                              _,     "3,3"},                48},
    {{"19",                              _,     "4,4"},                49},
    {{"24",                              _,     "3,3"},                26},
    {{"12",                              _,     "11"},                 51},
    {{"19",                              _,     "11"},                 40},
    {{"24",                              _,     "11"},                 18},
    {{"26",                              _,     "11"},                 99},
    {{"12",                              _,     "1"},                  50},
    {{"19",                              _,     "1"},                  27},
    {{"19",                              _,     "2"},                  29},
    {{"19",                              _,     "3"},                  28},
    {{"19",                              _,     "4"},                  30},
    {{"19",                              _,     "6"},                  39},
    {{"20",                              _,     "1"},                  72},
    {{"20",                              _,     "2"},                  71},
    {{"21",                              _,     "1"},                  83},
    {{"21",                              _,     "3"},                  94},
    {{"24",                              _,     "3"},                  19},
    {{"24",                              _,     "4"},                  3},
    {{"24",                              _,     "6"},                  17},
    {{"25",                              _,     "3"},                  2},
    {{"3",                               _,     "3"},                  101},
    {{"7",                               _,     "6"},                  7},
    {{"8",                               _,     "6"},                  6},
    {{"2",                               _,     "3"},                  2},
    {{"1",                               _,     "4"},                  3},
    {{"7",                               _,     "2"},                  102},
    {{Or("10", "11", "12", "13", "14"),  _,     _},                    8},
    {{"15",                              _,     _},                    109},
    {{"16",                              _,     _},                    110},
    {{"17",                              _,     _},                    111},
    {{"18",                              _,     _},                    112},
    {{"19",                              _,     _},                    113},
    {{"20",                              _,     _},                    114},
    {{"21",                              _,     _},                    115},
    {{"22",                              _,     _},                    116},
    {{"23",                              _,     _},                    117},
    {{"24",                              _,     _},                    118},
    {{"25",                              _,     _},                    119},
    {{"26",                              _,     _},                    120},
    {{"27",                              _,     _},                    121},
    {{"28",                              _,     _},                    122},
    {{"29",                              _,     _},                    123},
    {{"30",                              _,     _},                    124},
    {{"31",                              _,     _},                    125},
    {{"32",                              _,     _},                    126},
    {{Or("33", "1", "2", "3", "4", "5"), _,     _},                    8},
    {{"6",                               _,     _},                    106},
    {{"7",                               _,     _},                    107},
    {{"8",                               _,     _},                    108},
    {{"9",                               _,     _},                    8},
    {{_,                                 _,     _},                    1},  // otherwise
});

// One category and the TOPSHP integers that map to it. ShapeCategory checks each row in order and
// returns the category of the first row that lists the shape.
struct ShapeRow {
    // The widest row, {6, 12, 20, 22, 23, 31}, already uses all six places. A seventh shape in any
    // row will not compile until this size grows. Shorter rows are padded with zeros, and
    // ShapeCategory rejects shapes below 1 so that these zeros never match.
    std::array<int, 6> shapes;  // TOPSHP integer values; unused places are 0
    int32_t category;
};

// Topmark on a buoy, light float or light vessel.
constexpr ShapeRow kTopmarkOnFloatingAid[] = {
    {{1, 24, 29},             8},
    {{2, 25},                 9},
    {{3, 18, 26, 32},         14},
    {{4},                     15},
    {{5, 19, 21},             16},
    {{6, 12, 20, 22, 23, 31}, 17},
    {{7},                     32},
    {{8, 27, 30},             19},
    {{9},                     18},
    {{10},                    13},
    {{11},                    12},
    {{13},                    10},
    {{14},                    11},
    {{15, 16, 17, 33},        2},
    {{28},                    20},
};
// Shapes 1 to 33 each appear exactly once in the table above, so only shapes outside that range
// get this value. It equals the category of the {15, 16, 17, 33} row, so shape 40 and shape 15
// both come out as 2.
constexpr int32_t kTopmarkOnFloatingAidOtherShape = 2;  // below 1 or above 33

// Any other topmark.
constexpr ShapeRow kTopmarkElsewhere[] = {
    {{1, 24, 29},             21},
    {{2, 25},                 22},
    {{3, 18, 26, 32},         27},
    {{4},                     28},
    {{5, 19, 21},             29},
    {{6, 20, 22, 23},         30},
    {{7},                     33},
    {{8, 27, 30},             34},
    {{9},                     31},
    {{10},                    26},
    {{11},                    25},
    {{12, 31},                17},
    {{13},                    23},
    {{14},                    24},
    {{15},                    36},
    {{16},                    35},
    {{17, 33},                1},
    {{28},                    37},
};
// Shapes 1 to 33 each appear exactly once in the table above, so this value applies only outside
// that range. It equals the category of the {17, 33} row: shape 0 after the guard, shape 50 and
// shape 17 all give 1.
constexpr int32_t kTopmarkElsewhereOtherShape = 1;  // below 1 or above 33
// clang-format on

template <size_t N>
int32_t ShapeCategory(const ShapeRow (&rows)[N], int shape, int32_t otherShape) {
    // Without this guard, shape 0 would match the zero padding of the first row, {1, 24, 29, 0, 0,
    // 0}. It would then get 8 on a floating aid or 21 elsewhere, when it should get the
    // other-shape value. A negative shape would simply find nothing, but it is cut off here as
    // well.
    if (shape < 1) return otherShape;  // 0 marks unused places in the rows
    // No shape is listed twice in either table, so the row order does not change any result today.
    // If a duplicate were added, the row higher up would win.
    for (const ShapeRow& row : rows) {
        // Each row scans all six places, padding included. The padding is harmless because the
        // shape is at least 1 here.
        for (int listed : row.shapes) {
            if (listed == shape) return row.category;
        }
    }
    // A shape above 33, for example 40, matches no row and ends here.
    return otherShape;
}

// The shape fallback for a topmark, by the integer value of TOPSHP ("017"
// reads 17).
int32_t TopmarkShapeFallback(RuleContext& context, const PointFeature& point) {
    // The same integer is used with whichever table the position test selects. The TOPMAR table
    // has already looked at the raw text, so "017" can miss the table's "17" row and still land on
    // shape 17 here.
    const int shape = LenientNumber<int32_t>(context.AttributeValue(point, "TOPSHP"));
    // This is the first place a topmark asks about floating aids. It can fill the context's buoy
    // list on first use, so this call may be far more costly than the table lookups around it.
    if (HasBuoyAtPosition(context, point)) {
        // Worked case: TOPSHP "2" with COLOUR "3" reaches the fallback through the TOPMAR row
        // Or("2", "3"). On a buoy position, shape 2 matches the {2, 25} row and gives 9.
        return ShapeCategory(kTopmarkOnFloatingAid, shape, kTopmarkOnFloatingAidOtherShape);
    }
    // The same case, TOPSHP "2" with COLOUR "3", at a position with no floating aid gives 22 from
    // the {2, 25} row here.
    return ShapeCategory(kTopmarkElsewhere, shape, kTopmarkElsewhereOtherShape);
}

// The floating aids a topmark can stand on.
bool IsFloatingAidClass(const std::string& acronym) {
    // Compares the whole acronym with these eight class names. A class missing from this list is
    // never collected, so a topmark on it is drawn with the elsewhere table.
    return rules::IsOneOf(acronym, {"LITFLT", "LITVES", "BOYCAR", "BOYINB", "BOYISD", "BOYLAT", "BOYSAW", "BOYSPP"});
}

}  // namespace

// The table step runs first; the shape fallback runs only when the table gives no usable answer.
// Because HasBuoyAtPosition is reached only on the fallback path, most topmarks resolved by the
// table never touch the buoy list.
Category TOPMAR(RuleContext& context, const PointFeature& point) {
    // The table's last row tests no cells and carries kShapeFallback. A feature that matches no
    // coloured or shaped row therefore still comes back with that marker and not a real category.
    const Category category = TableCategory(kTOPMAR, context, point);
    // Both an empty result and the kShapeFallback marker go to the fallback. Example: TOPSHP "12"
    // with COLOUR "4" matches none of the rows for "12" with a colour. It then hits Or("10", "11",
    // "12", "13", "14") with kShapeFallback, and shape 12 gives 17 in both variants.
    if (category && *category != kShapeFallback) return category;
    // The fallback always returns a number, so TOPMAR never ends without a category.
    return TopmarkShapeFallback(context, point);
}

// Unlike TOPMAR, DAYMAR has no shape fallback: its last row, which tests no cells, gives 1
// directly. Example: TOPSHP "19", COLPAT "6", COLOUR "3,4,3" gives 33. TOPSHP "19" with COLOUR "5"
// passes every row with a colour and reaches the plain "19" row, giving 113.
Category DAYMAR(RuleContext& context, const PointFeature& point) {
    // The first row that holds wins. A COLPAT/COLOUR pair that appears on more than one row
    // therefore takes the category of the highest such row.
    return TableCategory(kDAYMAR, context, point);
}

}  // namespace point_blocks

// Rebuilds the context's list of floating-aid features from the chart currently bound to the
// context. The list is kept in the context and read by HasBuoyAtPosition.
void CollectBuoyFeatures(RuleContext& context) {
    // Point features are grouped by object class code. The acronym map turns each code into the
    // class name that IsFloatingAidClass compares.
    const Chart& chart = context.BoundChart();
    // A reference into the context's own list. Everything appended below stays there for later
    // position tests until the list is emptied again.
    std::vector<PointFeature>& buoys = context.BuoyFeatures();
    // Clearing first means that calling this again on the same chart rebuilds the list without
    // doubling its entries.
    buoys.clear();
    // Each entry pairs a class code with every point feature of that class, so a whole class is
    // either taken or skipped.
    for (const auto& [objl, features] : chart.pointFeatures) {
        // A class code without an acronym entry has no name to test.
        const auto acronym = chart.objectClassAcronyms.find(objl);
        // Classes with no acronym and classes that are not floating aids are both skipped, so
        // their positions never count as a buoy.
        if (acronym == chart.objectClassAcronyms.end() || !point_blocks::IsFloatingAidClass(acronym->second)) {
            // Skipping here leaves the list unchanged for this class; all the features of the next
            // class are still examined.
            continue;
        }
        // Deleted features (RUIN 2) too: only positions are consulted.
        buoys.insert(buoys.end(), features.begin(), features.end());
    }
}

// A linear scan over all collected floating aids, so each call costs time in proportion to their
// number on the chart. It is called once for each topmark that reaches the shape fallback.
bool HasBuoyAtPosition(RuleContext& context, const PointFeature& point) {
    // The handler empties the list whenever it binds another chart, so an
    // empty list is all there is to detect. A chart without floating aids
    // collects again on every call and finds nothing each time.
    if (context.BuoyFeatures().empty()) CollectBuoyFeatures(context);
    // The first floating aid at the same position ends the scan. Which class it belongs to does
    // not matter.
    for (const PointFeature& buoy : context.BuoyFeatures()) {
        // Exact equality: the topmark and its buoy share one node.
        if (buoy.position.x == point.position.x && buoy.position.y == point.position.y) return true;
    }
    // Reached when the list is empty even after collecting, or when no floating aid shares the
    // position. Either way the topmark is given the elsewhere table.
    return false;
}

}  // namespace keelson
