#include "driver/process_charts.h"

#include <cpl_error.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/chart_editions.h"
#include "db/db_handler.h"
#include "db/printed_lines.h"
#include "driver/chart_identity.h"
#include "driver/chart_lines.h"
#include "driver/chart_load.h"
#include "driver/chart_plan.h"
#include "driver/chart_write.h"
#include "driver/interruption.h"
#include "driver/lanes.h"
#include "driver/run_files.h"
#include "driver/run_report.h"
#include "iso8211/file_source.h"
#include "numbers/number_text.h"
#include "s57/chart.h"
#include "s57/updates.h"
#include "targets/targets.h"

namespace keelson {
namespace {

// A chart registered without a CHART_COVERAGE row was written before the
// table and the layers' SCAMIN column existed: its rows lack both, and it is
// read again and replaced whole.
bool WrittenBeforeCoverage(const StoredChart& stored, const std::string& path) {
    if (!stored.registered || stored.covered) return false;
    PrintLine(LineLevel::kDebug, "[DEBUG] Chart written before SCAMIN and CHART_COVERAGE were stored, replaced whole: %s\n",
                path.c_str());
    return true;
}

// The chart steps for a chart whose edition is not tracked: as the chart
// registry and the insert pattern have it, each layer adding what is not
// there yet; a chart written before SCAMIN and CHART_COVERAGE is replaced.
void ConvertChart(DBH_Base& handler, ChartsAhead& ahead, size_t index, const std::string& path,
                  const std::string& dsnm, bool& reachable, Interruption& interruption, const RegistrationTurn& turn,
                  ChartResult& result) {
    StoredChart stored;
    const bool replace = handler.LookUpChart(IdentityOf(dsnm, RegistryName(path)), stored, true) &&
                         WrittenBeforeCoverage(stored, path);
    NoteWas(stored, result);
    LoadResult loaded;
    const std::unique_ptr<Chart> chart = ahead.Take(index, {}, &loaded);
    if (!WriteChart(handler, *chart, path, nullptr, replace, reachable, interruption, turn)) return;
    ChartEdition now;
    now.edition = LenientNumber<int32_t>(chart->dsid.edtn);
    now.update = now.baseUpdate = LenientNumber<int32_t>(chart->dsid.updn);
    if (replace) {
        PrintStatus("updated", now, stored, path, result);
    } else {
        result.status = "converted";
        result.edition = now.edition;
        result.update = now.update;
    }
    result.incomplete = !loaded.clean;
}

// What becomes of a chart's entry, decided from its files' bytes and DSIDs
// and what the database holds (DecideChart); nothing is written. Reading the
// DSIDs reports what does not read; `report` false keeps everything
// unprinted (a decision taken ahead of the chart's turn).
struct TrackedPlan {
    bool admitted = false;  // false: its catalogue refused it (Admit said why)
    bool lookedUp = false;  // false: the database could not be asked
    ChartAction action = ChartAction::kNoDsid;
    UpdatePlan plan;
    StoredChart stored;
    ChartEdition planned;
};

TrackedPlan PlanTracked(DBH_Base& handler, RunFiles& files, const std::string& path, bool applyUpdates,
                        bool report) {
    TrackedPlan tracked;
    // Nothing of a base cell its catalogue does not vouch for is read.
    tracked.admitted = files.Admit(path, true, report, RunFiles::kBaseRefused);
    if (!tracked.admitted) return tracked;
    tracked.plan = PlanChart(path, applyUpdates, files, [&files, report](const std::string& update) {
        return files.Admit(update, true, report, RunFiles::kUpdateRefused);
    });
    const UpdatePlan& plan = tracked.plan;
    const ChartIdentity identity = IdentityOf(plan.valid ? plan.base.dsnm : std::string(), RegistryName(path));
    tracked.lookedUp = handler.LookUpChart(identity, tracked.stored, report);
    if (!tracked.lookedUp) return tracked;
    if (plan.valid) tracked.planned = EditionOf(plan.base, plan.updates, files);
    tracked.action = DecideChart(plan, applyUpdates, tracked.stored, tracked.planned);
    return tracked;
}

// The update files a tracked chart will be read with at its turn, as far as
// can be told now; none when it will not be read. Prints nothing.
std::optional<std::vector<CellEdition>> TrackedLoad(DBH_Base& handler, RunFiles& files, const std::string& path,
                                                    bool applyUpdates) {
    Transcript unprinted;
    const TranscriptScope quiet(unprinted);
    const TrackedPlan tracked = PlanTracked(handler, files, path, applyUpdates, false);
    if (!tracked.admitted || !tracked.lookedUp) return std::nullopt;
    if (tracked.action == ChartAction::kConvert) return std::vector<CellEdition>{};
    if (tracked.action == ChartAction::kLoad) return tracked.plan.updates;
    return std::nullopt;
}

// An update file delivered without its base cell: applied to the chart the
// database holds when it is the chart's next update, from the files the
// database keeps of it; otherwise said why not, and the chart left as it is.
void ApplyUpdateFile(DBH_Base& handler, RunFiles& files, ChartsAhead& ahead, size_t index, const std::string& path,
                     const CellEdition& update, bool& reachable, Interruption& interruption,
                     const RegistrationTurn& turn, ChartResult& result) {
    // The cell it updates: its DSNM with the base cell's extension.
    const std::string cell = update.dsnm.substr(0, update.dsnm.find_last_of('.')) + ".000";
    StoredChart stored;
    if (!handler.LookUpChart(IdentityOf(cell, cell), stored, true)) {
        PrintFailure("[ERROR] Chart not looked up in the database, update file not applied: %s\n", path.c_str());
        return;
    }
    NoteWas(stored, result);
    if (!stored.registered) {
        PrintFailure("[ERROR] No base cell for the update file: %s is neither in the database nor in this run: %s\n",
                     cell.c_str(), path.c_str());
        return;
    }
    if (!stored.edition) {
        PrintFailure("[ERROR] %s is in the database without its edition recorded, the update file not applied"
                     " (convert its base cell with its update files): %s\n", cell.c_str(), path.c_str());
        return;
    }
    const ChartEdition& held = *stored.edition;
    const DeliveredUpdate decision = DecideDeliveredUpdate(held.edition, held.update, update.edition, update.update);
    switch (decision) {
        case DeliveredUpdate::kCancel:
            CancelChart(handler, stored, path, reachable, result);
            return;
        case DeliveredUpdate::kAlreadyApplied:
        case DeliveredUpdate::kOlderEdition: {
            const std::string line = DeliveredUpdateLine(decision, held.edition, held.update, update.edition, update.update);
            PrintWarning("[WARNING] %s: %s\n", line.c_str(), path.c_str());
            result.status = "skipped";
            result.reason = decision == DeliveredUpdate::kAlreadyApplied ? "already applied" : "older edition";
            return;
        }
        case DeliveredUpdate::kLaterEdition:
        case DeliveredUpdate::kGap: {
            const std::string line = DeliveredUpdateLine(decision, held.edition, held.update, update.edition, update.update);
            PrintFailure("[ERROR] %s: %s\n", line.c_str(), path.c_str());
            return;
        }
        case DeliveredUpdate::kApply:
            break;
    }
    std::vector<ChartSource> sources;
    if (!handler.ReadChartSources(stored.chartUid, sources)) {
        PrintFailure("[ERROR] The chart's kept files not read, update file not applied: %s\n", path.c_str());
        return;
    }
    if (sources.size() != held.files.size() || sources.empty()) {
        PrintFailure("[ERROR] The database keeps no files of %s to apply the update file to (convert its base cell"
                     " with its update files): %s\n", cell.c_str(), path.c_str());
        return;
    }
    const RestoredFiles restored(sources);
    if (!restored.Failed().empty()) {
        PrintFailure("[ERROR] Memory file %s not written, update file not applied: %s\n", restored.Failed().c_str(),
                     path.c_str());
        return;
    }
    // The chain as kept, then the update delivered; nothing else is read.
    const UpdatePlan plan = PlanUpdates(restored.Paths().front(), {}, {path});
    if (!plan.valid || plan.updates.size() != sources.size() || plan.updates.back().path != path) {
        PrintFailure("[ERROR] The chart's kept files do not make its chain with the update file, not applied: %s\n",
                     path.c_str());
        return;
    }
    LoadResult reading;
    const std::unique_ptr<Chart> chart = ahead.ReadNow(index, plan.base.path, plan.updates, &reading);
    if (reading.applied.size() != plan.updates.size()) return;  // the loader said why; the chart stays as it is
    chart->fileName = stored.name;  // registered under its path, not the memory copy's
    ChartEdition loaded = EditionOf(plan.base, reading.applied, files);
    loaded.complete = reading.clean;
    loaded.files = held.files;
    loaded.files.push_back(path);
    sources.push_back({path, {}});
    std::string error;
    if (!ReadFileBytes(path, sources.back().bytes, error)) {
        PrintFailure("[ERROR] Update file not read to keep it (%s), not applied: %s\n", error.c_str(), path.c_str());
        return;
    }
    if (WriteChart(handler, *chart, path, &loaded, true, reachable, interruption, turn, &sources)) {
        PrintStatus("updated", loaded, stored, path, result);
    }
}

// A chart whose edition is tracked in CHART_EDITION: planned from its files,
// compared with what the database holds, and then added, replaced whole,
// left alone or removed.
void ProcessTrackedChart(DBH_Base& handler, RunFiles& files, ChartsAhead& ahead, size_t index,
                         const std::string& path, bool applyUpdates, bool& reachable, Interruption& interruption,
                         const RegistrationTurn& turn, ChartResult& result) {
    using Action = ChartAction;
    const TrackedPlan tracked = PlanTracked(handler, files, path, applyUpdates, true);
    const StoredChart& stored = tracked.stored;
    NoteWas(stored, result);
    if (!tracked.admitted) return;  // Admit said why; the database keeps the chart as it was
    if (!tracked.lookedUp) {
        PrintFailure("[ERROR] Chart not looked up in the database, not written: %s\n", path.c_str());
        return;
    }
    switch (tracked.action) {
        case Action::kNoDsid:
            // Nothing to register it by or compare; whatever of the cell could
            // still be read would be mixed into rows of a known state.
            if (stored.registered) {
                PrintFailure("[ERROR] No DSID read, the chart in the database is left as it is: %s\n", path.c_str());
            } else {
                PrintFailure("[ERROR] No DSID read, chart not registered: %s\n", path.c_str());
            }
            return;
        case Action::kConvert:
            // An update file converted as a chart of its own: the plain
            // conversion, without an edition recorded.
            ConvertChart(handler, ahead, index, path, tracked.plan.base.dsnm, reachable, interruption, turn, result);
            return;
        case Action::kUpdateFile:
            ApplyUpdateFile(handler, files, ahead, index, path, tracked.plan.base, reachable, interruption, turn,
                            result);
            return;
        case Action::kCancel:
            CancelChart(handler, stored, path, reachable, result);
            return;
        case Action::kUnchanged:
            if ((stored.name != RegistryName(path) || !stored.named) &&
                !FollowFolder(handler, stored, tracked.planned, tracked.plan.base.dsnm, path, reachable)) {
                return;
            }
            PrintStatus("unchanged", *stored.edition, stored, path, result);
            return;
        case Action::kHeldAhead:
            PrintStatus("unchanged", *stored.edition, stored, path, result);
            return;
        case Action::kReissueHeld: {
            const ChartEdition& held = *stored.edition;
            PrintWarning("[WARNING] Re-issue at update %d of edition %d, the chart is at update %d already, skipped:"
                         " %s\n", tracked.plan.base.update, held.edition, held.update, path.c_str());
            result.status = "skipped";
            result.reason = "re-issue held";
            return;
        }
        case Action::kLater: {
            // Never make a chart older than the database has it.
            const ChartEdition& held = *stored.edition;
            PrintFailure("[ERROR] The database holds a later state of the chart (edition %d update %d) than its"
                         " files (edition %d update %d), kept: %s\n",
                         held.edition, held.update, tracked.planned.edition, tracked.planned.update, path.c_str());
            PrintStatus("unchanged", held, stored, path, result);
            return;
        }
        case Action::kLoad:
            break;
    }
    const bool stale = WrittenBeforeCoverage(stored, path);
    LoadResult reading;
    const std::unique_ptr<Chart> chart = ahead.Take(index, tracked.plan.updates, &reading);
    ChartEdition loaded = EditionOf(tracked.plan.base, reading.applied, files);
    loaded.complete = reading.clean;
    if (!stale && stored.edition && Current(*stored.edition, loaded)) {
        // An update file failed again: the chart is where the database has it.
        PrintStatus("unchanged", *stored.edition, stored, path, result);
        return;
    }
    std::vector<ChartSource> sources;
    if (!KeptSources(loaded.files, sources, path)) return;
    if (WriteChart(handler, *chart, path, &loaded, stored.registered, reachable, interruption, turn, &sources)) {
        PrintStatus(stored.registered ? "updated" : "added", loaded, stored, path, result);
    }
}

// An encrypted chart's turn: its base cell and update files authenticated
// and their S-63 lines printed; false when the base cell is refused.
bool ExamineEncrypted(s63::EncryptedCharts& encrypted, const std::string& path, bool applyUpdates) {
    std::vector<s63::Notice> notices;
    const bool accepted =
        encrypted.Examine(path, applyUpdates ? FindUpdateFiles(path) : std::vector<std::string>{}, notices);
    PrintNotices(notices);
    return accepted;
}

// The run over `chartFiles`. With `encrypted`, the run's file source: this
// thread and the load-ahead thread read encrypted files through it, each
// decrypted while it is read, by the caller's paths.
void RunCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
               s63::EncryptedCharts* encrypted, const std::string& resourceFolder, const ProcessOptions& options,
               Reporting& reporting, const Lane* lane = nullptr) {
    const FileSourceScope source(encrypted);
    const std::vector<std::string>& listed = chartFiles;
    const std::unique_ptr<DBH_Base> opened = OpenTarget(dbPath);
    DBH_Base& handler = *opened;
    // Editions are compared and recorded when updates are applied, and in a
    // database that records them already; otherwise the plain run. Known
    // once the database is open.
    bool tracked = options.applyUpdates;
    RunFiles files(options.checkCrc);
    // Two files of one cell: the later is converted, the other skipped.
    const std::vector<ListedCell> cells =
        ListCells(listed, options.applyUpdates, [&files](const std::string& path) {
            return IsReadableFile(path) && files.Admit(path, false, false, RunFiles::kBaseRefused);
        });
    const std::set<std::string> skipped = SkippedPaths(listed, cells);  // not read ahead
    ChartsAhead ahead(listed, resourceFolder, options.jobs > 1 ? options.jobs - 1 : 0,
                      [&](const std::string& path) -> std::optional<std::vector<CellEdition>> {
                          if (skipped.count(path) != 0) return std::nullopt;
                          if (tracked) return TrackedLoad(handler, files, path, options.applyUpdates);
                          if (!files.Admit(path, false, false, RunFiles::kBaseRefused)) return std::nullopt;
                          return std::vector<CellEdition>{};
                      });
    try {
        ahead.StartFirst(options.applyUpdates, files);  // read while the database opens
        std::optional<ChartLines> opening(std::in_place);
        bool ready = handler.InitDB(dbPath);
        if (ready && !IsDirectory(resourceFolder)) {
            PrintFailure("[ERROR] resourceFolder does not exist: %s\n", resourceFolder.c_str());
            ready = false;
        }
        if (!ready) {
            handler.CloseDB();
            std::fflush(stdout);
            const std::vector<std::string> why = std::move(opening->failures);
            opening.reset();
            for (size_t i = 0; i < listed.size() && options.events != nullptr; ++i) {
                ChartResult result;
                result.index = i;
                result.path = chartFiles[i];
                result.errors = why;
                reporting.Finished(result);
            }
            return;
        }
        opening.reset();
        MendRegistry(handler);
        tracked = options.applyUpdates || handler.EditionsRecorded();
        if (lane != nullptr) lane->opened();
        bool reachable = true;
        Interruption interruption(options.interrupted);
        const size_t count = listed.size();
        size_t i = 0;
        for (; i < count && reachable && !interruption.Stopped(); ++i) {
            if (lane != nullptr && !lane->claims(i)) continue;  // another lane's
            const std::string& path = listed[i];
            const RegistrationTurn turn{lane != nullptr ? lane->turns : nullptr, i};
            reporting.Starting(i, chartFiles[i]);
            if (interruption.Now()) {
                PrintLine(LineLevel::kInfo, "[INTERRUPTED] Run stopped before chart (%zu/%zu): %s\n", i + 1, count, path.c_str());
                break;
            }
            ChartResult result;
            result.index = i;
            result.path = chartFiles[i];
            std::optional<ChartLines> lines(std::in_place);
            // What was printed for the chart, and what it wrote, to the caller.
            auto done = [&] {
                std::fflush(stdout);
                result.errors = std::move(lines->failures);
                result.warnings = std::move(lines->warnings);
                lines.reset();
                std::vector<std::pair<std::string, int64_t>> rows = handler.TakeLayerRows();
                if (result.status != "failed") result.rows = std::move(rows);
                if (!interruption.Stopped()) reporting.Finished(result);
                turn.Pass();  // when it registered nothing
            };
            if (encrypted != nullptr && !ExamineEncrypted(*encrypted, path, options.applyUpdates)) {
                PrintFailure("[ERROR] Encrypted chart not converted: %s\n", path.c_str());
                ahead.Drop(i);
                done();
                continue;
            }
            if (!IsReadableFile(path)) {
                PrintFailure("[ERROR] Chart file does not exist: %s\n", path.c_str());
                ahead.Drop(i);
                done();
                continue;
            }
            if (const std::optional<size_t> later = cells[i].supersededBy) {
                PrintSkipped(path, cells[i], listed[*later], cells[*later]);
                result.status = "skipped";
                ahead.Drop(i);
                done();
                continue;
            }
            if (!handler.Reachable()) break;
            PrintLine(LineLevel::kDebug, "[DEBUG] Loading chart file (%zu/%zu): %s\n", i + 1, count, path.c_str());
            try {
                if (tracked) {
                    ProcessTrackedChart(handler, files, ahead, i, path, options.applyUpdates, reachable,
                                        interruption, turn, result);
                } else if (files.Admit(path, false, true, RunFiles::kBaseRefused)) {
                    ConvertChart(handler, ahead, i, path, cells[i].dsnm, reachable, interruption, turn, result);
                }
            } catch (const std::exception& error) {
                PrintLine(LineLevel::kException, "[EXCEPTION] std::exception caught: %s\n", error.what());
                handler.ChartStepAbandoned();
            } catch (...) {
                PrintLine(LineLevel::kException, "[EXCEPTION] Unknown exception caught while processing file: %s\n", path.c_str());
                handler.ChartStepAbandoned();
            }
            ahead.Drop(i);  // read ahead for nothing: the chart was not read at its turn
            handler.UnbindChart();
            handler.ReleaseMemory();
            done();
        }
        if (lane != nullptr && i < count) lane->leftEarly();
        reporting.Between();
        // An interrupted run closes the database without the closing line.
        if (!interruption.Stopped()) PrintLine(LineLevel::kDebug, "[DEBUG] Closing database...\n");
    } catch (const std::exception& error) {
        PrintLine(LineLevel::kException, "[EXCEPTION] std::exception caught in processCharts: %s\n", error.what());
    } catch (...) {
        PrintLine(LineLevel::kException, "[EXCEPTION] Unknown exception caught in processCharts\n");
    }
    handler.CloseDB();
    std::fflush(stdout);
}

}  // namespace

void processCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
                   const std::string& resourceFolder, const ProcessOptions& options) {
    if (!options.s63 && options.jobs > 1 && chartFiles.size() > 1 && TakesConcurrentWriters(dbPath)) {
        // Several writers, each a run of its own over the entries it takes.
        RunInLanes(chartFiles, std::min<size_t>(options.jobs, chartFiles.size()), options,
                   [&](const ProcessOptions& laneOptions, const Lane& lane) {
                       Reporting reporting(laneOptions);
                       RunCharts(dbPath, chartFiles, nullptr, resourceFolder, laneOptions, reporting, &lane);
                   });
        return;
    }
    Reporting reporting(options);
    if (!options.s63) {
        RunCharts(dbPath, chartFiles, nullptr, resourceFolder, options, reporting);
        return;
    }
    s63::EncryptedCharts encrypted(*options.s63, options.interrupted);
    RunCharts(dbPath, chartFiles, &encrypted, resourceFolder, options, reporting);
}

}  // namespace keelson
