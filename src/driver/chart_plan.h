// What becomes of each entry of a run, decided from its files' DSIDs and
// bytes and what the database holds of its chart: the decisions alone,
// nothing read or written (process_charts.cpp reads what they need and does
// what they say).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/chart_editions.h"
#include "s57/updates.h"

namespace keelson {

// True when a file both states were read from (by position in the chain)
// holds other bytes than recorded. The folder they are in does not count:
// a chart is its cell.
bool FilesChanged(const ChartEdition& held, const ChartEdition& now);

// True when the database holds the chart exactly as its files give it now:
// the same edition and update, read cleanly from as many files with the same
// bytes, wherever they are.
bool Current(const ChartEdition& held, const ChartEdition& now);

// What a chart's entry does, its base cell and update files planned
// (`plan`, `planned` the state they give) and looked up (`stored`).
enum class ChartAction {
    kNoDsid,       // nothing to register or compare it by
    kConvert,      // an update file converted as a chart of its own (updates not applied)
    kUpdateFile,   // an update file delivered without its base cell
    kCancel,       // its chain holds an update of edition 0
    kUnchanged,    // the database holds it exactly as its files give it
    kHeldAhead,    // the database holds it past the updates beside it, from this base cell
    kReissueHeld,  // a re-issue at or below the update the database holds it at
    kLater,        // the database holds a later state
    kLoad,         // read and written: added, or replacing the chart held
};
ChartAction DecideChart(const UpdatePlan& plan, bool applyUpdates, const StoredChart& stored,
                        const ChartEdition& planned);

// An update file delivered without its base cell: what an ECDIS does with it,
// from its DSID's EDTN and UPDN and the state the database holds the chart in.
enum class DeliveredUpdate {
    kApply,           // the next update of the chart's edition
    kCancel,          // EDTN 0: the cell is withdrawn
    kAlreadyApplied,  // its edition, its number at or below the chart's update
    kOlderEdition,    // an update of an edition the chart has left
    kLaterEdition,    // an update of an edition whose base cell the database lacks
    kGap,             // an update after the next: the ones between are missing
};
DeliveredUpdate DecideDeliveredUpdate(int32_t chartEdition, int32_t chartUpdate, int32_t edition, int32_t update);

// The line that says so (without its level word and path); empty for kApply
// and kCancel, which the chart's own lines tell.
std::string DeliveredUpdateLine(DeliveredUpdate decision, int32_t chartEdition, int32_t chartUpdate, int32_t edition,
                                int32_t update);

}  // namespace keelson
