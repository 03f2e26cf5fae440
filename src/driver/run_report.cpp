#include "driver/run_report.h"

#include <cstdio>
#include <string_view>

#include "db/printed_lines.h"
#include "driver/chart_plan.h"

namespace keelson {

// What the database held of a chart before, for its result.
void NoteWas(const StoredChart& before, ChartResult& result) {
    result.was = before.registered ? "unrecorded" : "absent";
    if (const std::optional<ChartEdition>& held = before.edition) {
        result.was = "recorded";
        result.wasEdition = held->edition;
        result.wasUpdate = held->update;
    }
}

// The line a tracked chart ends with (its `result` says the same as data):
// "[CHART] WORD edition E update U applied A-B|none[ incomplete] was STATE: PATH"
// WORD is added, updated, unchanged or cancelled; E and U are the state the
// chart is in now (for a cancelled cell, edition 0 update 0); A-B the updates applied
// on top of the base cell; "incomplete" when reading them reported failures;
// STATE what the database held before: absent, unrecorded (a chart converted
// without its edition recorded) or "edition E0 update U0", followed for a
// chart updated to the same edition and update by why: " files changed"
// (the bytes of a file it was read from are not those recorded), " files
// unrecorded" (recorded before file lengths and CRCs were) or " incomplete"
// (it reported failures when it was read).
void PrintStatus(const char* word, const ChartEdition& now, const StoredChart& before, const std::string& path,
                 ChartResult& result) {
    char applied[32] = "none";
    if (now.update > now.baseUpdate) std::snprintf(applied, sizeof applied, "%d-%d", now.baseUpdate + 1, now.update);
    std::string was = "absent";
    if (before.registered && !before.edition) was = "unrecorded";
    if (const std::optional<ChartEdition>& held = before.edition) {
        was = "edition " + std::to_string(held->edition) + " update " + std::to_string(held->update);
        if (std::string_view(word) == "updated" && held->edition == now.edition && held->update == now.update) {
            if (FilesChanged(*held, now)) {
                result.reason = "files changed";
            } else if (held->identities.empty() && before.covered) {
                // (One written before CHART_COVERAGE is read again for that.)
                result.reason = "files unrecorded";
            } else if (!held->complete) {
                result.reason = "incomplete";
            }
            if (result.reason.empty()) {
                result.reason = "written before SCAMIN and coverage";  // the line says nothing
            } else {
                was += " " + result.reason;
            }
        }
    }
    result.status = word;
    result.edition = now.edition;
    result.update = now.update;
    if (now.update > now.baseUpdate) {
        result.firstApplied = now.baseUpdate + 1;
        result.lastApplied = now.update;
    }
    result.incomplete = !now.complete;
    NoteWas(before, result);
    PrintLine(LineLevel::kInfo, "[CHART] %s edition %d update %d applied %s%s was %s: %s\n", word, now.edition, now.update, applied,
                now.complete ? "" : " incomplete", was.c_str(), path.c_str());
}

// The S-63 lines of one chart.
void PrintNotices(const std::vector<s63::Notice>& notices) {
    for (const s63::Notice& notice : notices) {
        if (notice.failure) {
            PrintFailure("[ERROR] %s\n", notice.text.c_str());
        } else {
            PrintWarning("[WARNING] %s\n", notice.text.c_str());
        }
    }
}

}  // namespace keelson
