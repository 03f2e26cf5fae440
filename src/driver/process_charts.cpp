#include "driver/process_charts.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "db/chart_editions.h"
#include "db/db_handler.h"
#include "pg/pg_handler.h"
#include "s57/chart.h"
#include "s57/updates.h"

namespace keelson {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A directory opens for reading too; only its reads fail.
bool IsReadableFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    struct stat status {};
    const bool usable = ::fstat(::fileno(file), &status) == 0 && !S_ISDIR(status.st_mode);
    std::fclose(file);
    return usable;
}

// The caller's question whether to stop, latched: once it said yes the run
// stops and it is not asked again.
class Interruption {
public:
    explicit Interruption(const std::function<bool()>& ask) : ask_(ask) {}
    bool Now() {
        if (!stopped_ && ask_ && ask_()) stopped_ = true;
        return stopped_;
    }
    bool Stopped() const { return stopped_; }

private:
    const std::function<bool()>& ask_;
    bool stopped_ = false;
};

// The name BindChart registers a chart under: the cell path after its last
// backslash, as S57Load sets the chart's fileName.
std::string RegistryName(const std::string& path) {
    const size_t backslash = path.find_last_of('\\');
    return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

// ---------------------------------------------------------------------------
// Load phase: files only, no database.

// The chain a chart is read with, from DSIDs alone: the base cell and the
// update files beside it that follow on, or the base cell alone.
UpdatePlan PlanChart(const std::string& path, bool applyUpdates) {
    if (applyUpdates) return PlanUpdates(path);
    UpdatePlan plan;
    plan.valid = ReadCellEdition(path, plan.base);
    return plan;
}

// The state a chart read from `base` and `applied` is in.
ChartEdition EditionOf(const CellEdition& base, const std::vector<CellEdition>& applied) {
    ChartEdition edition;
    edition.edition = base.edition;
    edition.baseUpdate = base.update;
    edition.update = applied.empty() ? base.update : applied.back().update;
    edition.baseIssueDate = base.issueDate;
    edition.updateIssueDate = applied.empty() ? std::string() : applied.back().issueDate;
    edition.applicationDate = base.applicationDate;
    edition.files.push_back(base.path);
    for (const CellEdition& update : applied) edition.files.push_back(update.path);
    return edition;
}

// Catalogue, cell, its update files in order, topology and scaling. An update
// file that fails is applied not at all and ends the chain: the chart is
// then the base cell with the updates before it. Returns those applied.
std::vector<CellEdition> LoadChart(Chart& chart, const std::string& path, const std::string& resourceFolder,
                                   const std::vector<CellEdition>& updates) {
    std::printf("[DEBUG] LoadCodeNameSystem...\n");
    chart.LoadCodeNameSystem(resourceFolder);

    // A cell that cannot be read leaves the chart without features; what was
    // loaded before a failure is still written.
    std::printf("[DEBUG] S57Load...\n");
    const bool whole = chart.S57Load(path) == 0;

    std::vector<CellEdition> applied;
    if (!whole && !updates.empty()) {
        // Its updates name records the cell may not hold.
        std::printf("[ERROR] Cell not read whole, its update files not applied: %s\n", path.c_str());
    }
    for (size_t i = 0; whole && i < updates.size(); ++i) {
        const CellEdition& update = updates[i];
        std::printf("[DEBUG] ApplyUpdate: %s\n", update.path.c_str());
        std::fflush(stdout);  // before the loader's own report on stderr
        if (chart.ApplyUpdate(update.path) != 0) {
            // The chain is consecutive: the chart stays at the update before.
            std::printf("[ERROR] Update file not applied, the chart stays at update %d: %s\n", update.update - 1,
                        update.path.c_str());
            break;
        }
        applied.push_back(update);
    }

    std::printf("[DEBUG] SetupFeatures...\n");
    for (auto& [rcid, edge] : chart.edges) edge.CompleteEdge(chart.connectedNodes);
    chart.ScaleCoordinates();

    chart.chartLevel = 10;
    std::printf("[DEBUG] Chart level\n");
    return applied;
}

// ---------------------------------------------------------------------------
// Write phase: through the handler interface alone, for either target.

// Writes a loaded chart: its registry row, then (when it replaces an earlier
// state) the removal of its earlier rows, the layers and, for a chart whose
// edition is tracked, its CHART_EDITION row, all in one transaction. A
// tracked chart goes in whole or not at all; an untracked one keeps the
// layers that went in, as the insert pattern has it. An interruption, asked
// for before the chart is bound and before each layer, rolls the chart back
// whole. True when committed. `reachable` turns false when the database can
// no longer be written at all.
bool WriteChart(DBH_Base& handler, Chart& chart, const std::string& path, const ChartEdition* edition,
                bool replace, bool& reachable, Interruption& interruption) {
    // Everything the chart writes, from its registry row to its last layer,
    // commits at once (each layer still all or nothing on its own).
    const std::unique_ptr<ChartWrite> transaction = handler.BeginChart();
    if (!transaction) {
        reachable = false;  // BeginChart said why
        return false;
    }
    if (edition != nullptr && !transaction->Began()) {
        // Without the one transaction the old rows could go and the new ones not.
        std::printf("[ERROR] Chart transaction not begun (%s), chart not written: %s\n", handler.LastError().c_str(),
                    path.c_str());
        return false;
    }
    auto stop = [&] {
        transaction->Rollback();
        handler.tablesPrepared = false;  // their creation may have gone with it
        std::printf("[INTERRUPTED] Run stopped, chart rolled back: %s\n", path.c_str());
        return false;
    };
    if (interruption.Now()) return stop();
    std::printf("[DEBUG] Binding chart loader to DB...\n");
    handler.BindChart(chart);
    if (handler.chartUidText.empty()) {
        // BindChart said why; every writer would only fail to prepare.
        std::printf("[ERROR] Chart not registered, no layer written: %s\n", path.c_str());
        return false;
    }
    auto giveUp = [&](const char* why) {
        transaction->Rollback();
        handler.tablesPrepared = false;  // their creation may have gone with it
        std::printf("[ERROR] Chart rolled back whole (%s), the database keeps its earlier state: %s\n", why,
                    path.c_str());
        return false;
    };
    if (replace) {
        std::printf("[DEBUG] Removing the chart's earlier rows...\n");
        if (!handler.RemoveChartRows(handler.chartUid)) return giveUp("its earlier rows not removed");
    }
    using Step = void (DBH_Base::*)();
    const std::pair<const char*, Step> steps[] = {
        {"[DEBUG] Preparing chart tables...\n", &DBH_Base::PrepareChartTables},
        {"[DEBUG] Processing area common a...\n", &DBH_Base::ProcessAreaCommonA},
        {"[DEBUG] Processing area common l...\n", &DBH_Base::ProcessAreaCommonL},
        {"[DEBUG] Processing area common m...\n", &DBH_Base::ProcessAreaCommonM},
        {"[DEBUG] Processing area customize...\n", &DBH_Base::ProcessAreaCustomize},
        {"[DEBUG] Processing line common ML...\n", &DBH_Base::ProcessLineCommonML},
        {"[DEBUG] Processing point common icon...\n", &DBH_Base::ProcessPointCommonIcon},
        {"[DEBUG] Processing point SOUNDG...\n", &DBH_Base::ProcessPointSOUNDG},
    };
    try {
        for (const auto& [message, step] : steps) {
            if (interruption.Now()) return stop();
            std::printf("%s", message);
            (handler.*step)();
            if (transaction->Lost()) {
                // The chart's registry row is gone: a later layer committed on
                // its own would file rows under an identifier the next chart
                // may be given. Tables created in the lost transaction are gone
                // too and are made again for the next chart.
                std::printf("[ERROR] Chart rolled back by the database, no layer written: %s\n", path.c_str());
                handler.tablesPrepared = false;
                return false;
            }
        }
    } catch (...) {
        // A tracked chart half written would stand as current; an untracked
        // one keeps what went in (the transaction commits on the way out).
        if (edition != nullptr) {
            transaction->Rollback();
            handler.tablesPrepared = false;
        }
        throw;
    }
    if (edition != nullptr) {
        if (!transaction->Complete()) return giveUp("a row did not go in");
        if (!handler.WriteChartEdition(handler.chartUid, *edition)) {
            return giveUp("its CHART_EDITION row not written");
        }
    }
    if (!transaction->Commit()) {
        handler.tablesPrepared = false;
        return false;
    }
    return true;
}

// The line a tracked chart ends with, for callers to parse:
// "[CHART] WORD edition E update U applied A-B|none was STATE: PATH"
// WORD is added, updated, unchanged or cancelled; E and U are the state the
// chart is in now (for a cancelled cell, edition 0 update 0); A-B the updates applied
// on top of the base cell; STATE what the database held before: absent,
// unrecorded (a chart converted without its edition recorded) or
// "edition E0 update U0".
void PrintStatus(const char* word, const ChartEdition& now, const StoredChart& before, const std::string& path) {
    char applied[32] = "none";
    if (now.update > now.baseUpdate) std::snprintf(applied, sizeof applied, "%d-%d", now.baseUpdate + 1, now.update);
    char was[64] = "absent";
    if (before.registered && !before.edition) std::snprintf(was, sizeof was, "unrecorded");
    if (before.edition) {
        std::snprintf(was, sizeof was, "edition %d update %d", before.edition->edition, before.edition->update);
    }
    std::printf("[CHART] %s edition %d update %d applied %s was %s: %s\n", word, now.edition, now.update, applied, was,
                path.c_str());
}

// True when `held` is a later state of the chart than `files`.
bool Later(const ChartEdition& held, const ChartEdition& files) {
    return held.edition != files.edition ? held.edition > files.edition : held.update > files.update;
}

// A cancelled cell: its rows, CHART_EDITION row and registry row go, in one
// transaction. A withdrawn chart keeps no registry row: one without rows
// would still be listed as a chart of the database, and the registry never
// gives its CHART_UID to another chart.
void CancelChart(DBH_Base& handler, const StoredChart& stored, const std::string& path, bool& reachable) {
    const ChartEdition cancelled;  // EDTN 0, nothing applied
    std::printf("[DEBUG] Cell cancelled by its update files: %s\n", path.c_str());
    if (stored.registered) {
        handler.chart = nullptr;  // no chart is bound while it goes
        handler.chartUid = stored.chartUid;
        handler.chartUidText = std::to_string(stored.chartUid);
        const std::unique_ptr<ChartWrite> transaction = handler.BeginChart();
        if (!transaction) {
            reachable = false;  // BeginChart said why
            return;
        }
        if (!transaction->Began()) {
            std::printf("[ERROR] Chart transaction not begun (%s), cancelled chart not removed: %s\n",
                        handler.LastError().c_str(), path.c_str());
            return;
        }
        std::printf("[DEBUG] Removing the chart...\n");
        if (!handler.RemoveChart(stored.chartUid)) {
            transaction->Rollback();
            std::printf("[ERROR] Cancelled chart not removed: %s\n", path.c_str());
            return;
        }
        if (!transaction->Commit()) return;
    }
    PrintStatus("cancelled", cancelled, stored, path);
}

// The chart steps for a chart whose edition is not tracked: as the chart
// registry and the insert pattern have it, each layer adding what is not
// there yet.
void ConvertChart(DBH_Base& handler, const std::string& path, const std::string& resourceFolder, bool& reachable,
                  Interruption& interruption) {
    auto chart = std::make_unique<Chart>();
    LoadChart(*chart, path, resourceFolder, {});
    WriteChart(handler, *chart, path, nullptr, false, reachable, interruption);
}

// A chart whose edition is tracked in CHART_EDITION: planned from its DSIDs,
// compared with what the database holds, and then added, replaced whole,
// left alone or removed.
void ProcessTrackedChart(DBH_Base& handler, const std::string& path, const std::string& resourceFolder,
                         bool applyUpdates, bool& reachable, Interruption& interruption) {
    const UpdatePlan plan = PlanChart(path, applyUpdates);
    StoredChart stored;
    if (!handler.LookUpChart(RegistryName(path), stored)) {
        std::printf("[ERROR] Chart not looked up in the database, not written: %s\n", path.c_str());
        return;
    }
    if (!plan.valid && stored.edition) {
        // Whatever of the cell could still be read would be mixed into rows
        // of a known state.
        std::printf("[ERROR] No DSID read, the chart in the database is left as it is: %s\n", path.c_str());
        return;
    }
    if (!plan.valid || (plan.base.expp == 2 && !applyUpdates)) {
        // No DSID to go by (reported), or an update file converted as a chart
        // of its own: the plain conversion, without an edition recorded.
        ConvertChart(handler, path, resourceFolder, reachable, interruption);
        return;
    }
    if (plan.base.expp == 2) {
        std::printf("[ERROR] An update file, not a base cell, chart not written: %s\n", path.c_str());
        return;
    }
    if (plan.cancelled) {
        CancelChart(handler, stored, path, reachable);
        return;
    }
    const ChartEdition planned = EditionOf(plan.base, plan.updates);
    if (stored.edition) {
        const ChartEdition& held = *stored.edition;
        if (held.edition == planned.edition && held.update == planned.update) {
            PrintStatus("unchanged", held, stored, path);
            return;
        }
        if (Later(held, planned)) {
            // Never make a chart older than the database has it.
            std::printf("[ERROR] The database holds a later state of the chart (edition %d update %d) than its"
                        " files (edition %d update %d), kept: %s\n",
                        held.edition, held.update, planned.edition, planned.update, path.c_str());
            PrintStatus("unchanged", held, stored, path);
            return;
        }
    }
    auto chart = std::make_unique<Chart>();
    const ChartEdition loaded = EditionOf(plan.base, LoadChart(*chart, path, resourceFolder, plan.updates));
    if (stored.edition && stored.edition->edition == loaded.edition && stored.edition->update == loaded.update) {
        // An update file failed again: the chart is where the database has it.
        PrintStatus("unchanged", *stored.edition, stored, path);
        return;
    }
    if (WriteChart(handler, *chart, path, &loaded, stored.registered, reachable, interruption)) {
        PrintStatus(stored.registered ? "updated" : "added", loaded, stored, path);
    }
}

// The handler for `target`: PostGIS for a PostgreSQL connection string, the
// SpatiaLite file otherwise.
std::unique_ptr<DBH_Base> OpenHandler(const std::string& target) {
    if (IsPostgresTarget(target)) {
        std::printf("[DEBUG] Preparing spatial database: %s\n", PrintableTarget(target).c_str());
        return std::make_unique<DBHandler_PostGIS>();
    }
    std::printf("[DEBUG] Preparing spatial database: %s\n", target.c_str());
    return std::make_unique<DBHandler_Spatialite>();
}

}  // namespace

void processCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
                   const std::string& resourceFolder, const ProcessOptions& options) {
    const std::unique_ptr<DBH_Base> opened = OpenHandler(dbPath);
    DBH_Base& handler = *opened;
    try {
        if (!handler.InitDB(dbPath)) {
            handler.CloseDB();
            std::fflush(stdout);
            return;
        }
        if (!IsDirectory(resourceFolder)) {
            std::printf("[ERROR] resourceFolder does not exist: %s\n", resourceFolder.c_str());
            handler.CloseDB();
            std::fflush(stdout);
            return;
        }
        // Editions are compared and recorded when updates are applied, and in
        // a database that records them already; otherwise the plain run.
        const bool tracked = options.applyUpdates || handler.EditionsRecorded();
        bool reachable = true;
        Interruption interruption(options.interrupted);
        const size_t count = chartFiles.size();
        for (size_t i = 0; i < count && reachable && !interruption.Stopped(); ++i) {
            const std::string& path = chartFiles[i];
            if (interruption.Now()) {
                std::printf("[INTERRUPTED] Run stopped before chart (%zu/%zu): %s\n", i + 1, count, path.c_str());
                break;
            }
            if (!IsReadableFile(path)) {
                std::printf("[ERROR] Chart file does not exist: %s\n", path.c_str());
                continue;
            }
            if (!handler.Reachable()) break;
            std::printf("[DEBUG] Loading chart file (%zu/%zu): %s\n", i + 1, count, path.c_str());
            try {
                if (tracked) {
                    ProcessTrackedChart(handler, path, resourceFolder, options.applyUpdates, reachable, interruption);
                } else {
                    ConvertChart(handler, path, resourceFolder, reachable, interruption);
                }
            } catch (const std::exception& error) {
                std::printf("[EXCEPTION] std::exception caught: %s\n", error.what());
                handler.tablesPrepared = false;  // their creation may not have been committed
            } catch (...) {
                std::printf("[EXCEPTION] Unknown exception caught while processing file: %s\n",
                            path.c_str());
                handler.tablesPrepared = false;
            }
            handler.chart = nullptr;  // the chart is gone with its step
            handler.ReleaseMemory();
            std::fflush(stdout);
        }
        // An interrupted run closes the database without the closing line.
        if (!interruption.Stopped()) std::printf("[DEBUG] Closing database...\n");
    } catch (const std::exception& error) {
        std::printf("[EXCEPTION] std::exception caught in processCharts: %s\n", error.what());
    } catch (...) {
        std::printf("[EXCEPTION] Unknown exception caught in processCharts\n");
    }
    handler.CloseDB();
    std::fflush(stdout);
}

}  // namespace keelson
