// Categories of landmarks, facilities and dangers: first-match order of the
// landmark and building tables, the small blocks, and the depth derivations
// of obstructions, rocks and wrecks with the isolated-danger test.
#include <gtest/gtest.h>

#include "test_point_cases.h"

namespace keelson::testing {
namespace {

// BUISGL function "20" with CONVIS gives 4 and "21" gives 1, but the list "20,21" gives 0, so a
// two-code list matches neither single-code row. Order within a list also counts: tower FUNCTN
// "31,33" gives 26, while "33,31" gives 23, the same as "33" alone.
TEST(PointLandmarkCategory, BuildingsLandmarksAndFacilities) {
    // For CATLMK "17" with FUNCTN "33", colour "1,2,1" with COLPAT "1" gives 30 and "1,2" gives
    // 42. Dropping FUNCTN from the "1,2" row gives 45. With no colour the result rests on CONVIS:
    // 24 with it, 23 without. DISMAR "3" without HUNITS and PRDARE "8" without CONVIS both give 0.
    ExpectCategories({
        {"BUISGL", {{"FUNCTN", "33"}, {"CONVIS", "1"}, {"OBJNAM", "x"}}, 9},
        {"BUISGL", {{"FUNCTN", "34"}, {"CONVIS", "1"}}, 8},
        {"BUISGL", {{"FUNCTN", "34"}}, 0},
        {"BUISGL", {{"FUNCTN", "20"}, {"CONVIS", "1"}}, 4},
        {"BUISGL", {{"FUNCTN", "21"}}, 1},
        {"BUISGL", {{"FUNCTN", "35"}, {"CONVIS", "1"}}, 11},
        {"BUISGL", {{"FUNCTN", "20,21"}}, 0},
        // Landmark: colour-pattern rows of a tower before its plain rows.
        {"LNDMRK", {{"CATLMK", "17"}, {"FUNCTN", "33"}, {"COLOUR", "1,2,1"}, {"COLPAT", "1"}}, 30},
        {"LNDMRK", {{"CATLMK", "17"}, {"FUNCTN", "33"}, {"COLOUR", "1,2"}, {"COLPAT", "1"}}, 42},
        {"LNDMRK", {{"CATLMK", "17"}, {"COLOUR", "1,2"}, {"COLPAT", "1"}}, 45},
        {"LNDMRK", {{"CATLMK", "17"}, {"FUNCTN", "33"}, {"COLOUR", "1"}}, 25},
        {"LNDMRK", {{"CATLMK", "17"}, {"FUNCTN", "33"}, {"CONVIS", "1"}}, 24},
        {"LNDMRK", {{"CATLMK", "17"}, {"FUNCTN", "33"}}, 23},
        {"LNDMRK", {{"CATLMK", "17"}, {"FUNCTN", "31,33"}}, 26},
        {"LNDMRK", {{"CATLMK", "17"}, {"FUNCTN", "33,31"}}, 23},
        {"LNDMRK", {{"CATLMK", "15"}, {"FUNCTN", "21"}, {"CONVIS", "1"}}, 2},
        {"LNDMRK", {{"CATLMK", "15"}, {"CONVIS", "1"}}, 9},
        {"LNDMRK", {{"CATLMK", "20"}, {"FUNCTN", "20"}, {"CONVIS", "1"}}, 2},
        {"LNDMRK", {{"CATLMK", "20"}, {"FUNCTN", "20"}}, 1},
        {"LNDMRK", {{"CATLMK", "20"}, {"CONVIS", "1"}}, 20},
        {"LNDMRK", {{"CATLMK", "12"}, {"CONVIS", "1"}}, 16},
        {"LNDMRK", {{"CATLMK", "5"}, {"CONVIS", "1"}}, 14},
        {"LNDMRK", {{"CONVIS", "1"}}, 20},
        {"LNDMRK", {{"CATLMK", "2"}}, 19},
        {"CHKPNT", {{"CATCHP", "1"}}, 2},
        {"CHKPNT", {}, 3},
        {"CURENT", {{"ORIENT", "90"}}, 1},
        {"CURENT", {}, 0},
        {"DISMAR", {{"CATDIS", "3"}, {"HUNITS", "3"}}, 2},
        {"DISMAR", {{"CATDIS", "3"}}, 0},
        {"DISMAR", {{"CATDIS", "5"}}, 2},
        {"FSHFAC", {{"CATFIF", "3"}}, 1},
        {"FSHFAC", {{"CATFIF", "5"}}, 3},
        {"HRBFAC", {{"CATHAF", "5"}}, 4},
        {"HRBFAC", {{"CATHAF", "2"}}, 1},
        {"MORFAC", {{"CATMOR", "7"}, {"BOYSHP", "3"}}, 1},
        {"MORFAC", {{"CATMOR", "7"}}, 3},
        {"MORFAC", {{"CATMOR", "5"}}, 6},
        {"MORFAC", {}, 4},
        {"NEWOBJ", {{"SYMINS", "CHDATA01"}}, 1},
        {"NEWOBJ", {}, 2},
        {"PRDARE", {{"CATPRA", "8"}, {"CONVIS", "1"}}, 2},
        {"PRDARE", {{"CATPRA", "8"}}, 0},
        {"RADSTA", {{"CATRAS", "2"}}, 2},
        {"RADSTA", {{"CATRAS", "1"}}, 1},
        {"RDOCAL", {{"TRAFIC", "2"}, {"ORIENT", "45"}}, 2},
        {"RDOCAL", {{"TRAFIC", "4"}, {"ORIENT", "0"}}, 3},
        {"RDOCAL", {{"TRAFIC", "2"}}, 1},
        {"RCTLPT", {{"ORIENT", "0"}}, 1},
        {"RCTLPT", {}, 2},
        {"SLCONS", {{"CATSLC", "4"}}, 4},
        {"SLCONS", {{"CATSLC", "6"}}, 1},
        {"SILTNK", {{"CONVIS", "1"}}, 4},
        {"SILTNK", {}, 3},
        {"SILTNK", {{"CATSIL", "3"}, {"CONVIS", "1"}}, 7},
        {"SILTNK", {{"CATSIL", "3"}}, 5},
        {"VEGATN", {{"CATVEG", "22"}}, 1},
        {"VEGATN", {{"CATVEG", "21"}}, 2},
        {"VEGATN", {{"CATVEG", "7,21"}}, 0},
        {"VEGATN", {{"CATVEG", "1"}}, 0},
        {"TS_FEB", {{"CAT_TS", "1"}, {"ORIENT", "90"}}, 4},
        {"TS_FEB", {{"CAT_TS", "3"}, {"ORIENT", "10"}}, 2},
        {"TS_FEB", {{"CAT_TS", "1"}}, 1},
    });
}

// Only the whole text "3" gives a category. "1", "03" and a missing CATDAM all give -1, the value
// an acronym without any block also gets, unlike the 0 that other blocks can return.
TEST(PointLandmarkCategory, DamWithoutCategoryThreeHasNoCategory) {
    ExpectCategories({
        {"DAMCON", {{"CATDAM", "3"}}, 3},
        {"DAMCON", {{"CATDAM", "1"}}, -1},
        {"DAMCON", {{"CATDAM", "03"}}, -1},
        {"DAMCON", {}, -1},
    });
}

// With a sounding, WATLEV changes the result. VALSOU "5" gives 9 alone, 11 with WATLEV "3", and 10
// with "6" or "07". VALSOU "20" gives 13 with WATLEV "2" and 12 with "4". VALSOU "25" gives 11
// with or without WATLEV "1". Without VALSOU, WATLEV alone decides: "4" gives 7, "1" gives 8, and
// "3" and no attributes both give 6.
TEST(PointDangerCategory, Obstructions) {
    // CATOBS rows come before the depth rows. CATOBS "7" with the same VALSOU "5" and WATLEV "3"
    // that give 11 returns 4. WATLEV "7" gives 1 with CATOBS "9" but 2 with VALSOU "5" instead.
    ExpectCategories({
        {"OBSTRN", {{"CATOBS", "7"}, {"VALSOU", "5"}, {"WATLEV", "3"}}, 4},
        {"OBSTRN", {{"CATOBS", "10"}}, 2},
        {"OBSTRN", {{"CATOBS", "9"}, {"WATLEV", "7"}}, 1},
        {"OBSTRN", {{"WATLEV", "7"}, {"VALSOU", "5"}}, 2},
        {"OBSTRN", {{"VALSOU", "5"}}, 9},
        {"OBSTRN", {{"VALSOU", "5"}, {"WATLEV", "3"}}, 11},
        {"OBSTRN", {{"VALSOU", "20"}, {"WATLEV", "2"}}, 13},
        {"OBSTRN", {{"VALSOU", "20"}, {"WATLEV", "4"}}, 12},
        {"OBSTRN", {{"VALSOU", "5"}, {"WATLEV", "6"}}, 10},
        // "07" is not "7" in step 2 but reads 7 as an integer.
        {"OBSTRN", {{"VALSOU", "5"}, {"WATLEV", "07"}}, 10},
        {"OBSTRN", {{"VALSOU", "25"}}, 11},
        {"OBSTRN", {{"VALSOU", "25"}, {"WATLEV", "1"}}, 11},
        {"OBSTRN", {{"WATLEV", "4"}}, 7},
        {"OBSTRN", {{"WATLEV", "1"}}, 8},
        {"OBSTRN", {{"WATLEV", "3"}}, 6},
        {"OBSTRN", {}, 6},
    });
}

// The depth boundary lies between 20 and 21: VALSOU "15" and "20" give 1, and "21" gives 2. WATLEV
// "5" turns the "15" case into 6. Without a sounding WATLEV decides: "2" gives 3, also with CATOBS
// "6", and "3" gives 5.
TEST(PointDangerCategory, UnderwaterRocks) {
    ExpectCategories({
        {"UWTROC", {{"VALSOU", "15"}, {"WATLEV", "5"}}, 6},
        {"UWTROC", {{"VALSOU", "15"}}, 1},
        {"UWTROC", {{"VALSOU", "20"}}, 1},
        {"UWTROC", {{"VALSOU", "21"}}, 2},
        {"UWTROC", {{"WATLEV", "2"}}, 3},
        {"UWTROC", {{"WATLEV", "3"}}, 5},
        {"UWTROC", {{"CATOBS", "6"}, {"WATLEV", "2"}}, 3},
        // No depth: -15 goes to the danger test, which yields nothing.
        {"UWTROC", {}, 6},
        // EXPSOU 1 gives the no-depth value, but EXPSOU 1 also ends the
        // danger test.
        {"UWTROC", {{"EXPSOU", "1"}}, 6},
        // Only a sounding equal to the no-depth value reaches the danger.
        {"UWTROC", {{"VALSOU", "1000000"}}, 4},
        {"UWTROC", {{"VALSOU", "1000000"}, {"WATLEV", "2"}}, 2},
    });
}

// QUASOU is read as a code list. "7" and "1,7" both move VALSOU "12" from 3 to 8, but ",7" leaves
// it at 3, so a 7 after an empty item is not matched. VALSOU "30" gives 4. CATWRK "3" with VALSOU
// "5" and QUASOU "7" gives 1, so that CATWRK row comes before the depth rows.
TEST(PointDangerCategory, Wrecks) {
    // Without VALSOU, CATWRK and WATLEV together decide. CATWRK "2" gives 7 with WATLEV "3" or "7"
    // and 5 with "4". CATWRK "1" with "3" gives 6. CATWRK "4" with "1" and "5" with "6" give 5.
    // CATWRK "1" or "4" with no WATLEV gives 0.
    ExpectCategories({
        {"WRECKS", {{"CATWRK", "3"}, {"VALSOU", "5"}, {"QUASOU", "7"}}, 1},
        {"WRECKS", {{"VALSOU", "12"}}, 3},
        {"WRECKS", {{"VALSOU", "30"}}, 4},
        {"WRECKS", {{"VALSOU", "12"}, {"QUASOU", "7"}}, 8},
        {"WRECKS", {{"VALSOU", "12"}, {"QUASOU", "1,7"}}, 8},
        {"WRECKS", {{"VALSOU", "12"}, {"QUASOU", ",7"}}, 3},
        {"WRECKS", {}, 0},
        // Unknown depth: an isolated danger unless EXPSOU is 1 or QUASOU 7.
        {"WRECKS", {{"WATLEV", "7"}}, 2},
        {"WRECKS", {{"WATLEV", "7"}, {"EXPSOU", "1"}}, 0},
        {"WRECKS", {{"WATLEV", "7"}, {"QUASOU", "7"}}, 0},
        {"WRECKS", {{"VALSOU", "1000000"}}, 2},
        {"WRECKS", {{"VALSOU", "1000000"}, {"QUASOU", "7"}}, 8},
        {"WRECKS", {{"CATWRK", "03"}}, 2},  // reads 3 but is not "3"
        // Derived depths.
        {"WRECKS", {{"CATWRK", "1"}, {"WATLEV", "3"}}, 6},
        {"WRECKS", {{"CATWRK", "2"}, {"WATLEV", "3"}}, 7},
        {"WRECKS", {{"CATWRK", "2"}, {"WATLEV", "4"}}, 5},
        {"WRECKS", {{"CATWRK", "2"}, {"WATLEV", "7"}}, 7},
        {"WRECKS", {{"CATWRK", "4"}, {"WATLEV", "1"}}, 5},
        {"WRECKS", {{"CATWRK", "5"}, {"WATLEV", "6"}}, 5},
        {"WRECKS", {{"CATWRK", "4"}}, 0},
        {"WRECKS", {{"CATWRK", "1"}}, 0},
    });
}

}  // namespace
}  // namespace keelson::testing
