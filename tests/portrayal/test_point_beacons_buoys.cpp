// Beacon and buoy categories: colour rows before shape rows, whole-text
// comparison of shapes and colour lists, and the rows that only a later
// column decides.
#include <gtest/gtest.h>

#include "test_point_cases.h"

namespace keelson::testing {
namespace {

// Each row gives an acronym, attribute texts and the expected category, and rows that differ in
// one attribute show which row wins. For BCNCAR, shape "3" gives 12 with colour list "2,6,2" but 9
// with "2,6,2,6", so a longer list does not match the shorter row. Shape "1" with "2,6,2" gives 5.
// Shape "3 " with its trailing space gives 2, the same as a feature with no attributes.
TEST(PointBeaconCategory, FirstMatchingRowDecides) {
    // ExpectCategories gives every row its own FakeRuleContext on one shared chart with no
    // features, so no row depends on the rows before it. A failing row is reported with its
    // acronym and attribute texts.
    ExpectCategories({
        // Cardinal beacon: shape-and-colour rows, then colour rows, then shape.
        {"BCNCAR", {{"BCNSHP", "3"}, {"COLOUR", "2,6,2"}}, 12},
        {"BCNCAR", {{"BCNSHP", "3"}, {"COLOUR", "6,2"}}, 11},
        {"BCNCAR", {{"BCNSHP", "1"}, {"COLOUR", "2,6,2"}}, 5},
        {"BCNCAR", {{"BCNSHP", "3"}, {"COLOUR", "2,6,2,6"}}, 9},
        {"BCNCAR", {{"BCNSHP", "7"}}, 1},
        {"BCNCAR", {{"BCNSHP", "6"}, {"COLOUR", "1"}}, 2},
        {"BCNCAR", {}, 2},
        // Whole texts: "03" and "3 " are not "3".
        {"BCNCAR", {{"BCNSHP", "03"}, {"COLOUR", "2,6"}}, 3},
        {"BCNCAR", {{"BCNSHP", "3 "}}, 2},
        {"BCNISD", {{"BCNSHP", "3"}, {"COLOUR", "2,3,2"}}, 6},
        {"BCNISD", {{"BCNSHP", "4"}, {"COLOUR", "2,3,2"}}, 3},
        {"BCNISD", {{"BCNSHP", "4"}}, 4},
        // Lateral beacon.
        {"BCNLAT", {{"BCNSHP", "3"}, {"COLOUR", "3,4,3"}, {"COLPAT", "1"}, {"CATLAM", "4"}}, 29},
        {"BCNLAT", {{"BCNSHP", "3"}, {"COLOUR", "3,4,3"}, {"COLPAT", "1"}, {"CATLAM", "3"}}, 21},
        {"BCNLAT", {{"BCNSHP", "5"}, {"COLOUR", "4"}, {"CATLAM", "1"}}, 15},
        {"BCNLAT", {{"BCNSHP", "5"}, {"COLOUR", "4"}, {"CATLAM", "2"}}, 10},
        {"BCNLAT", {{"BCNSHP", "5"}, {"COLOUR", "4"}}, 12},
        {"BCNLAT", {{"BCNSHP", "2"}, {"CATLAM", "1"}}, 33},
        {"BCNLAT", {{"BCNSHP", "6"}, {"CONVIS", "1"}}, 32},
        {"BCNLAT", {{"BCNSHP", "6"}}, 9},
        {"BCNLAT", {{"BCNSHP", "6"}, {"COLOUR", "3,1"}}, 17},
        {"BCNLAT", {{"COLOUR", "4,3"}}, 10},  // "4,3" needs COLPAT "1": otherwise row
        {"BCNLAT", {{"COLOUR", "4,3"}, {"COLPAT", "1"}}, 20},
        {"BCNSAW", {{"BCNSHP", "1"}, {"COLOUR", "3,1"}}, 5},
        {"BCNSAW", {{"BCNSHP", "1"}}, 4},
        {"BCNSAW", {{"BCNSHP", "5"}}, 1},
        // Special purpose beacon: CATSPM "18" with yellow comes before the
        // shape-and-colour rows.
        {"BCNSPP", {{"BCNSHP", "3"}, {"COLOUR", "2,1,2"}, {"COLPAT", "1"}}, 27},
        {"BCNSPP", {{"BCNSHP", "3"}, {"COLOUR", "2,1,2"}}, 19},
        {"BCNSPP", {{"BCNSHP", "1"}, {"COLOUR", "6"}, {"CATSPM", "18"}}, 35},
        {"BCNSPP", {{"BCNSHP", "1"}, {"COLOUR", "6"}}, 11},
        {"BCNSPP", {{"CATSPM", "18"}}, 34},
        {"BCNSPP", {{"BCNSHP", "5"}, {"COLOUR", "4"}, {"CATSPM", "1"}}, 13},
        {"BCNSPP", {{"BCNSHP", "6"}, {"CONVIS", "1"}}, 33},
        {"BCNSPP", {{"BCNSHP", "6"}}, 32},
        {"BCNSPP", {{"COLOUR", "2"}}, 6},
        {"BCNSPP", {{"BCNSHP", "9"}}, 1},
    });
}

// BOYCAR shape "4" with CATCAM "3" gives 15, and adding colour "2,6,2" makes it 16. BOYSAW shape
// "4" gives 4 with colour "3" and with "3,1", while shape "1" goes from 1 to 2 when "3,1" is
// added. For BOYSPP, COLPAT "1,2" gives 24 and "2,1" gives 17, so the order of a list counts.
// INFORM "White/orange" with a capital gives 7, not the 12 of "white/orange".
TEST(PointBuoyCategory, FirstMatchingRowDecides) {
    // BOYLAT shape "2" gives 10 on colour "3,1,3,1,3" and 11 on "3,1,3,1" with CATLAM "7". Without
    // CATLAM "7" they give 8 (with CATLAM "1") and 2. A BOYSPP with no attributes still gets a
    // category, 25, rather than -1.
    ExpectCategories({
        // Cardinal buoy: colours win over CATCAM.
        {"BOYCAR", {{"BOYSHP", "4"}, {"COLOUR", "2,6,2"}, {"CATCAM", "3"}}, 16},
        {"BOYCAR", {{"BOYSHP", "4"}, {"CATCAM", "3"}}, 15},
        {"BOYCAR", {{"BOYSHP", "1"}, {"COLOUR", "6,2"}}, 9},
        {"BOYCAR", {{"BOYSHP", "8"}}, 23},
        {"BOYCAR", {{"COLOUR", "2,6,2"}}, 12},
        {"BOYINB", {{"BOYSHP", "6"}, {"COLOUR", "6"}}, 1},
        {"BOYINB", {{"BOYSHP", "6"}, {"COLOUR", "1"}}, 2},
        {"BOYINB", {{"BOYSHP", "7"}, {"COLOUR", "6"}}, 3},
        {"BOYISD", {{"BOYSHP", "1"}, {"COLOUR", "1,11"}, {"COLPAT", "1"}}, 6},
        {"BOYISD", {{"BOYSHP", "1"}, {"COLOUR", "1,11"}}, 4},
        {"BOYISD", {{"BOYSHP", "4"}, {"COLOUR", "2,3"}}, 9},
        {"BOYISD", {{"BOYSHP", "9"}}, 7},
        // Lateral buoy: CATLAM "7" only for the banded can buoys.
        {"BOYLAT", {{"BOYSHP", "2"}, {"COLOUR", "3,1,3,1,3"}, {"CATLAM", "7"}}, 10},
        {"BOYLAT", {{"BOYSHP", "2"}, {"COLOUR", "3,1,3,1,3"}, {"CATLAM", "1"}}, 8},
        {"BOYLAT", {{"BOYSHP", "2"}, {"COLOUR", "3,1,3,1"}, {"CATLAM", "7"}}, 11},
        {"BOYLAT", {{"BOYSHP", "2"}, {"COLOUR", "3,1,3,1"}}, 2},
        {"BOYLAT", {{"BOYSHP", "3"}, {"COLOUR", "6"}, {"CATLAM", "23"}}, 30},
        {"BOYLAT", {{"BOYSHP", "3"}, {"COLOUR", "6"}}, 29},
        {"BOYLAT", {{"BOYSHP", "1"}, {"COLOUR", "3,4"}, {"COLPAT", "1"}}, 33},
        {"BOYLAT", {{"BOYSHP", "1"}, {"COLOUR", "3,4"}}, 12},
        {"BOYLAT", {{"COLOUR", "3"}, {"CATLAM", "2"}}, 24},
        {"BOYLAT", {{"COLOUR", "3"}}, 22},
        {"BOYSAW", {{"BOYSHP", "4"}, {"COLOUR", "3"}}, 4},
        {"BOYSAW", {{"BOYSHP", "4"}, {"COLOUR", "3,1"}}, 4},
        {"BOYSAW", {{"BOYSHP", "1"}, {"COLOUR", "3,1"}}, 2},
        {"BOYSAW", {{"BOYSHP", "1"}}, 1},
        {"BOYSAW", {{"BOYSHP", "7"}}, 10},
        // Special purpose buoy: INFORM only when no colour row of shape 2
        // applies first; whole-text comparison of INFORM as well.
        {"BOYSPP", {{"BOYSHP", "2"}, {"INFORM", "white/orange"}}, 12},
        {"BOYSPP", {{"BOYSHP", "2"}, {"COLOUR", "1"}, {"INFORM", "white/orange"}}, 10},
        {"BOYSPP", {{"BOYSHP", "2"}, {"INFORM", "White/orange"}}, 7},
        {"BOYSPP", {{"BOYSHP", "2"}, {"COLOUR", "1"}, {"CATSPM", "14"}}, 27},
        {"BOYSPP", {{"BOYSHP", "2"}, {"CATSPM", "14"}}, 26},
        {"BOYSPP", {{"BOYSHP", "1"}, {"COLOUR", "5,3,1,5"}, {"COLPAT", "1,2"}}, 24},
        {"BOYSPP", {{"BOYSHP", "1"}, {"COLOUR", "5,3,1,5"}, {"COLPAT", "2,1"}}, 17},
        {"BOYSPP", {{"CATSPM", "15"}}, 46},
        {"BOYSPP", {{"COLOUR", "6"}}, 40},
        {"BOYSPP", {{"BOYSHP", "9"}}, 45},
        {"BOYSPP", {}, 25},
    });
}

}  // namespace
}  // namespace keelson::testing
