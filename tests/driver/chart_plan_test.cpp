// What an update file delivered without its base cell does to a chart the
// database holds at edition 4 update 2, as an ECDIS applies updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/delivered_update.h"

namespace keelson {
namespace {

TEST(DeliveredUpdate, SequenceRules) {
    struct Case {
        int32_t edition, update;
        DeliveredUpdate decision;
        std::string line;
    };
    const std::vector<Case> cases = {
        {4, 3, DeliveredUpdate::kApply, ""},
        {0, 3, DeliveredUpdate::kCancel, ""},
        {0, 0, DeliveredUpdate::kCancel, ""},
        {4, 2, DeliveredUpdate::kAlreadyApplied,
         "update 2 of edition 4 already applied (the chart is at edition 4 update 2), skipped"},
        {4, 1, DeliveredUpdate::kAlreadyApplied,
         "update 1 of edition 4 already applied (the chart is at edition 4 update 2), skipped"},
        {3, 7, DeliveredUpdate::kOlderEdition,
         "update 7 of edition 3 is of an older edition (the chart is at edition 4 update 2), skipped"},
        {5, 1, DeliveredUpdate::kLaterEdition,
         "update 1 of edition 5 is of a later edition (the chart is at edition 4 update 2): its base cell of edition 5"
         " is needed first, not applied"},
        {4, 4, DeliveredUpdate::kGap,
         "update 3 is missing (the chart is at edition 4 update 2), update 4 of edition 4 not applied; the chart stays"
         " as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.edition) + "/" + std::to_string(c.update));
        EXPECT_EQ(DecideDeliveredUpdate(4, 2, c.edition, c.update), c.decision);
        EXPECT_EQ(DeliveredUpdateLine(c.decision, 4, 2, c.edition, c.update), c.line);
    }
}

}  // namespace
}  // namespace keelson
