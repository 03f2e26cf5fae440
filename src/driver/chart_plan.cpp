#include "driver/delivered_update.h"

namespace keelson {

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
