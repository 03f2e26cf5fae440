#include "driver/chart_plan.h"

#include <algorithm>

namespace keelson {
namespace {

// True when `held` is a later state of the chart than `files`.
bool Later(const ChartEdition& held, const ChartEdition& files) {
    return held.edition != files.edition ? held.edition > files.edition : held.update > files.update;
}

// True when the chart was read cleanly from this very base cell and stands
// at a later update of its edition than the update files found beside it
// give: updates delivered apart from it (another volume, a later delivery).
bool HeldAhead(const ChartEdition& held, const ChartEdition& planned) {
    return held.complete && !held.identities.empty() && !planned.identities.empty() &&
           held.identities.front() == planned.identities.front() && held.edition == planned.edition &&
           held.update > planned.update;
}

// True when `base` re-issues the chart's edition (a base cell holding the
// updates up to its UPDN, later than the one the chart was read from) and
// the chart already stands at that update or a later one: the re-issue
// brings nothing.
bool HeldPastReissue(const ChartEdition& held, const CellEdition& base, const ChartEdition& planned) {
    return base.edition == held.edition && base.update > held.baseUpdate && planned.update <= held.update;
}

}  // namespace

// True when a file both states were read from (by position in the chain)
// holds other bytes than recorded. The folder they are in does not count:
// a chart is its cell.
bool FilesChanged(const ChartEdition& held, const ChartEdition& now) {
    if (held.identities.empty()) return false;  // nothing recorded to tell
    const size_t common = std::min(held.files.size(), now.files.size());
    for (size_t i = 0; i < common; ++i) {
        if (i >= now.identities.size() || held.identities[i] != now.identities[i]) return true;
    }
    return false;
}

// True when the database holds the chart exactly as its files give it now:
// the same edition and update, read cleanly from as many files with the same
// bytes, wherever they are.
bool Current(const ChartEdition& held, const ChartEdition& now) {
    return held.complete && now.complete && held.edition == now.edition && held.update == now.update &&
           held.files.size() == now.files.size() && !held.identities.empty() && held.identities == now.identities;
}

ChartAction DecideChart(const UpdatePlan& plan, bool applyUpdates, const StoredChart& stored,
                        const ChartEdition& planned) {
    if (!plan.valid) return ChartAction::kNoDsid;
    if (plan.base.expp == 2) return applyUpdates ? ChartAction::kUpdateFile : ChartAction::kConvert;
    if (plan.cancelled) return ChartAction::kCancel;
    const std::optional<ChartEdition>& held = stored.edition;
    if (!held) return ChartAction::kLoad;
    // One written before CHART_COVERAGE is read again for it.
    if (Current(*held, planned)) return stored.covered ? ChartAction::kUnchanged : ChartAction::kLoad;
    if (HeldAhead(*held, planned)) return ChartAction::kHeldAhead;
    if (HeldPastReissue(*held, plan.base, planned)) return ChartAction::kReissueHeld;
    if (Later(*held, planned)) return ChartAction::kLater;
    return ChartAction::kLoad;
}

DeliveredUpdate DecideDeliveredUpdate(int32_t chartEdition, int32_t chartUpdate, int32_t edition, int32_t update) {
    if (edition == 0) return DeliveredUpdate::kCancel;
    if (edition < chartEdition) return DeliveredUpdate::kOlderEdition;
    if (edition > chartEdition) return DeliveredUpdate::kLaterEdition;
    if (update <= chartUpdate) return DeliveredUpdate::kAlreadyApplied;
    if (update > chartUpdate + 1) return DeliveredUpdate::kGap;
    return DeliveredUpdate::kApply;
}

std::string DeliveredUpdateLine(DeliveredUpdate decision, int32_t chartEdition, int32_t chartUpdate, int32_t edition,
                                int32_t update) {
    const std::string chart =
        "the chart is at edition " + std::to_string(chartEdition) + " update " + std::to_string(chartUpdate);
    const std::string it = "update " + std::to_string(update) + " of edition " + std::to_string(edition);
    switch (decision) {
        case DeliveredUpdate::kAlreadyApplied:
            return it + " already applied (" + chart + "), skipped";
        case DeliveredUpdate::kOlderEdition:
            return it + " is of an older edition (" + chart + "), skipped";
        case DeliveredUpdate::kLaterEdition:
            return it + " is of a later edition (" + chart + "): its base cell of edition " + std::to_string(edition) +
                   " is needed first, not applied";
        case DeliveredUpdate::kGap:
            return "update " + std::to_string(chartUpdate + 1) + " is missing (" + chart + "), " + it +
                   " not applied; the chart stays as it is";
        case DeliveredUpdate::kApply:
        case DeliveredUpdate::kCancel:
            break;
    }
    return {};
}

}  // namespace keelson
