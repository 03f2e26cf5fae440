// The small base cell that update files are applied to in the loader's tests
// and in the update mode of the whole-pipeline fuzz target.
#pragma once

#include "support/s57_fixture.h"

namespace keelson::testing {

// EDTN 1, UPDN 0 (DSID and DSPM as DsidFields and DspmFields give them):
// isolated node 1 (QUAPOS 1), sounding node 2 with the points (10,20,31),
// (11,21,32), (12,22,33), isolated node 3; connected nodes 10 (0,0),
// 11 (50,50), 12 (90,10); edge 20 from 10 to 11 through (10,10) (20,20)
// (30,30) and edge 21 from 11 to 12 through (60,40) (70,30); buoy BOYLAT 100
// on node 1 (OBJNAM "Buoy A", COLOUR 3, SCAMIN 22000, NOBJNM "Bouee A"),
// sounding 101 on node 2, coastline 102 on edges 20 and 21, depth area 103
// on both edges (DRVAL1 5, feature pointers to 100 and 101), buoy 104 on
// node 3 (OBJNAM "Buoy B").
S57Cell UpdateBaseCell();

}  // namespace keelson::testing
