// An update file delivered without its base cell (an update-only delivery):
// what an ECDIS does with it, from its DSID and the state the database holds
// the chart in. The decision alone; nothing is read or written.
#pragma once

#include <cstdint>
#include <string>

namespace keelson {

enum class DeliveredUpdate {
    kApply,           // the next update of the chart's edition
    kCancel,          // EDTN 0: the cell is withdrawn
    kAlreadyApplied,  // its edition, its number at or below the chart's update
    kOlderEdition,    // an update of an edition the chart has left
    kLaterEdition,    // an update of an edition whose base cell the database lacks
    kGap,             // an update after the next: the ones between are missing
};

// What becomes of update `update` of edition `edition` (its DSID's EDTN and
// UPDN) for a chart at `chartEdition`, `chartUpdate`.
DeliveredUpdate DecideDeliveredUpdate(int32_t chartEdition, int32_t chartUpdate, int32_t edition, int32_t update);

// The line that says so (without its level word and path); empty for kApply
// and kCancel, which the chart's own lines tell.
std::string DeliveredUpdateLine(DeliveredUpdate decision, int32_t chartEdition, int32_t chartUpdate, int32_t edition,
                                int32_t update);

}  // namespace keelson
