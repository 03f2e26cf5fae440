// What becomes of a chart's entry, and of an update file delivered without
// its base cell, for a chart the database holds at edition 4 update 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/chart_plan.h"

namespace keelson {
namespace {

// The held chart is at edition 4 update 2, so only update 3 of edition 4 applies, and any delivery
// of edition 0 cancels whatever its update number. Updates 1 and 2 of edition 4 are already in,
// editions 3 and 5 are older and later, and update 4 leaves update 3 missing. Apply and cancel
// give no line; every other decision names the held state in its line.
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

// The database holds the chart read cleanly from base cell A (UPDN 0) with
// updates B and C (edition 4 update 2); each case's files are planned as
// given.
TEST(ChartPlan, WhatAChartsEntryDoes) {
    // Builds a planned edition whose last update is the base update plus one per file after the
    // base. So edition(4, 0, {A, B, C}) is at update 2, and edition(4, 2, {R}) is also at update
    // 2. Each file is named and identified by its CRC, with a fixed size of 100.
    auto edition = [](int32_t ed, int32_t baseUpdate, std::vector<uint32_t> crcs) {
        ChartEdition state;
        state.edition = ed;
        state.baseUpdate = baseUpdate;
        state.update = baseUpdate + static_cast<int32_t>(crcs.size()) - 1;
        for (uint32_t crc : crcs) {
            state.files.push_back("F" + std::to_string(crc));
            state.identities.push_back(FileIdentity{100, crc});
        }
        return state;
    };
    struct Case {
        const char* name;
        ChartEdition planned;
        ChartAction action;
        // The defaults describe a chart held completely with its coverage, a valid plan that is
        // not cancelled, a base cell (EXPP 1) and updates applied. Cases override them
        // positionally in this field order.
        bool held = true, covered = true, heldComplete = true, valid = true, cancelled = false;
        int32_t expp = 1;
        bool applyUpdates = true;
    };
    // Distinct CRC values stand for distinct files; R is a base cell other than A.
    const uint32_t A = 0xA, B = 0xB, C = 0xC, D = 0xD, R = 0xE;
    // A base cell whose own update number is at or below the held update 2 gives kReissueHeld, and
    // one above it loads. Another base cell of edition 4 with fewer updates gives kLater, and so
    // does one of an older edition.
    const std::vector<Case> cases = {
        {"no DSID", {}, ChartAction::kNoDsid, true, true, true, false},
        {"an update file, updates not applied", {}, ChartAction::kConvert, true, true, true, true, false, 2, false},
        {"an update file delivered alone", {}, ChartAction::kUpdateFile, true, true, true, true, false, 2},
        {"cancelled by an update", edition(4, 0, {A, B}), ChartAction::kCancel, true, true, true, true, true},
        {"not in the database", edition(4, 0, {A, B, C}), ChartAction::kLoad, false},
        {"the same files", edition(4, 0, {A, B, C}), ChartAction::kUnchanged},
        {"the same files, written before coverage", edition(4, 0, {A, B, C}), ChartAction::kLoad, true, false},
        {"the same files, incomplete before", edition(4, 0, {A, B, C}), ChartAction::kLoad, true, true, false},
        {"a file changed", edition(4, 0, {A, B, D}), ChartAction::kLoad},
        {"a later update beside it", edition(4, 0, {A, B, C, D}), ChartAction::kLoad},
        {"its updates delivered apart", edition(4, 0, {A}), ChartAction::kHeldAhead},
        {"a re-issue at the chart's update", edition(4, 2, {R}), ChartAction::kReissueHeld},
        {"a re-issue below it", edition(4, 1, {R}), ChartAction::kReissueHeld},
        {"a re-issue above it", edition(4, 3, {R}), ChartAction::kLoad},
        {"another base cell of the edition, fewer updates", edition(4, 0, {R, B}), ChartAction::kLater},
        {"an older edition", edition(3, 0, {R, B, C, D}), ChartAction::kLater},
        {"a new edition", edition(5, 0, {R}), ChartAction::kLoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredChart stored;
        stored.registered = c.held;
        stored.covered = c.covered;
        // The held state is the same in every case: edition 4 from base A with updates B and C, at
        // update 2.
        if (c.held) {
            stored.edition = edition(4, 0, {A, B, C});
            stored.edition->complete = c.heldComplete;
        }
        UpdatePlan plan;
        plan.valid = c.valid;
        plan.cancelled = c.cancelled;
        // The plan's base cell takes its edition and update number from the planned edition.
        plan.base.expp = c.expp;
        plan.base.edition = c.planned.edition;
        plan.base.update = c.planned.baseUpdate;
        EXPECT_EQ(DecideChart(plan, c.applyUpdates, stored, c.planned), c.action);
    }
}

}  // namespace
}  // namespace keelson
