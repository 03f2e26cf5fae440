/*
 * Works out which entries of a chart list, and which registry rows, describe the same cell.
 * ListCells reads each entry's DSIDs silently and marks the entries that a later file of the same
 * cell supersedes. SkippedPaths and PrintSkipped turn those marks into paths to pass over and
 * their warnings. MendRegistry removes duplicate registry rows inside one transaction, checking
 * again once it has begun.
 */
#include "driver/chart_identity.h"

#include <cstdio>
#include <map>
#include <memory>

#include "db/chart_editions.h"
#include "db/db_handler.h"
#include "db/printed_lines.h"
#include "driver/load_ahead.h"
#include "s57/updates.h"

namespace keelson {

std::vector<ListedCell> ListCells(const std::vector<std::string>& files, bool applyUpdates, const AdmitFile& admit) {
    Transcript unprinted;
    const TranscriptScope quiet(unprinted);
    // Sized to the list so indices match files; refused or unreadable entries keep read false and
    // take no part in what follows.
    std::vector<ListedCell> cells(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        // A base cell its catalogue does not vouch for is not read, nor
        // converted in place of another.
        if (!admit(files[i])) continue;
        // The update chain by DSIDs alone: the files' CRC-32s are checked at
        // the chart's turn.
        const UpdatePlan plan =
            applyUpdates ? PlanUpdates(files[i], [](const std::string&) { return true; }) : UpdatePlan{};
        CellEdition base = plan.base;
        const bool valid = applyUpdates ? plan.valid : ReadCellEdition(files[i], base);
        ListedCell& cell = cells[i];
        cell.read = valid && base.expp != 2;  // an update file is no cell of its own
        cell.dsnm = IdentityOf(base.dsnm, files[i]).cell;
        cell.edition = base.edition;
        // The number of the last update in the chain, or the base's own when there are none.
        cell.update = plan.updates.empty() ? base.update : plan.updates.back().update;
    }
    // The latest file of each cell.
    std::map<std::string, size_t> latest;
    for (size_t i = 0; i < files.size(); ++i) {
        const ListedCell& cell = cells[i];
        if (!cell.read) continue;
        const auto [at, first] = latest.emplace(cell.dsnm, i);
        const ListedCell& best = cells[at->second];
        // A higher edition wins, and at equal editions a higher or equal update wins. So edition 3
        // update 0 beats edition 2 update 5, and of two entries at edition 3 update 1 the later
        // one stays.
        if (!first && (cell.edition != best.edition ? cell.edition > best.edition : cell.update >= best.update)) {
            at->second = i;  // at equal states the later in the list
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (!cells[i].read) continue;
        const size_t later = latest[cells[i].dsnm];
        // An entry naming the same path as the latest file is not marked, so a path listed twice
        // is never superseded by itself.
        if (files[later] != files[i]) cells[i].supersededBy = later;
    }
    return cells;
}

std::set<std::string> SkippedPaths(const std::vector<std::string>& files, const std::vector<ListedCell>& cells) {
    std::set<std::string> skipped;
    std::set<std::string> converted;
    // Unread entries count as converted.
    for (size_t i = 0; i < files.size(); ++i) (cells[i].supersededBy ? skipped : converted).insert(files[i]);
    // A path is skipped only when no entry naming it is converted.
    for (const std::string& path : converted) skipped.erase(path);
    return skipped;
}

void PrintSkipped(const std::string& path, const ListedCell& cell, const std::string& laterPath,
                  const ListedCell& later) {
    PrintWarning("[WARNING] Skipped %s: the same cell (%s) as %s, which is edition %d update %d (this file: edition %d"
                 " update %d)\n",
                 path.c_str(), cell.dsnm.c_str(), laterPath.c_str(), later.edition, later.update, cell.edition,
                 cell.update);
}

namespace {

bool RemoveDuplicates(DBH_Base& handler, const std::vector<DuplicateChart>& duplicates) {
    for (const DuplicateChart& duplicate : duplicates) {
        // The first failed removal stops the loop, so the caller can roll back.
        handler.BindRegisteredChart(duplicate.removed.uid);
        if (!handler.RemoveChart(duplicate.removed.uid)) return false;
    }
    return true;
}

}  // namespace

void MendRegistry(DBH_Base& handler) {
    std::vector<RegisteredChart> rows;
    // A first read outside any transaction, so none is opened when the registry has no duplicates
    // or cannot be listed.
    if (!handler.ListCharts(rows) || DuplicateCharts(rows).empty()) return;
    const std::unique_ptr<ChartWrite> transaction = handler.BeginChart();
    if (!transaction) return;  // BeginChart said why
    if (!transaction->Began()) {
        PrintFailure("[ERROR] Transaction not begun (%s), charts registered twice not mended\n",
                     handler.LastError().c_str());
        return;
    }
    // Read again under the transaction: another writer may have mended first.
    const std::vector<DuplicateChart> duplicates =
        handler.ListCharts(rows) ? DuplicateCharts(rows) : std::vector<DuplicateChart>{};
    const bool removed = RemoveDuplicates(handler, duplicates);
    if (!removed) {
        transaction->Rollback();
        PrintFailure("[ERROR] Charts registered twice not mended, the database is left as it was\n");
        return;
    }
    // Warnings follow only a successful commit; a failed commit returns without them.
    if (!transaction->Commit()) return;
    for (const DuplicateChart& duplicate : duplicates) {
        PrintWarning("[WARNING] Cell %s was registered twice: removed chart %d (%s, %s), kept chart %d (%s, %s)\n",
                     duplicate.kept.Cell().c_str(), duplicate.removed.uid, duplicate.removed.name.c_str(),
                     duplicate.removed.State().c_str(), duplicate.kept.uid, duplicate.kept.name.c_str(),
                     duplicate.kept.State().c_str());
    }
}

}  // namespace keelson
