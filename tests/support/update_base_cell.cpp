/*
 * Builds the base cell by chaining S57Cell builder calls, each returning the cell. Spatial records
 * come first: isolated, sounding and connected nodes, then edges joining connected nodes. Features
 * follow and refer to those records by id. The depth area is filled in as FeatureFields and added
 * through Feature before the last buoy.
 */
#include "support/update_base_cell.h"

namespace keelson::testing {

S57Cell UpdateBaseCell() {
    constexpr int32_t kBoylat = 17, kSoundg = 129, kCoalne = 30, kDepare = 42;
    constexpr int32_t kObjnam = 116, kColour = 75, kDrval1 = 87, kScamin = 133, kNobjnm = 301, kQuapos = 402;
    S57Cell cell;
    cell.IsolatedNode(1, 100, 200, {{kQuapos, "1"}})
        .SoundingNode(2, {{10, 20, 31}, {11, 21, 32}, {12, 22, 33}})
        .IsolatedNode(3, 300, 400)
        .ConnectedNode(10, 0, 0)
        .ConnectedNode(11, 50, 50)
        .ConnectedNode(12, 90, 10)
        .Edge(20, 10, 11, {{10, 10}, {20, 20}, {30, 30}})
        .Edge(21, 11, 12, {{60, 40}, {70, 30}})
        .Point(100, kBoylat, 1, {{kObjnam, "Buoy A"}, {kColour, "3"}, {kScamin, "22000"}},
               {{kNobjnm, Ucs2Value(u"Bouee A")}})
        .Point(101, kSoundg, 2)
        .Line(102, kCoalne, {20, 21});
    FeatureFields area;
    area.rcid = 103;
    area.prim = 3;
    area.objl = kDepare;
    area.attf = {{kDrval1, "5"}};
    area.ffpt = {{550, 100, 1, 2, ""}, {550, 101, 1, 2, ""}};
    area.fspt = {{20}, {21}};
    return cell.Feature(area).Point(104, kBoylat, 3, {{kObjnam, "Buoy B"}});
}

}  // namespace keelson::testing
