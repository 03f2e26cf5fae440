#include "driver/process_charts.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "db/chart_editions.h"
#include "db/db_handler.h"
#include "db/printed_lines.h"
#include "driver/chart_identity.h"
#include "driver/chart_lines.h"
#include "driver/load_ahead.h"
#include "exchange/exchange_set.h"
#include "exchange/file_identity.h"
#include "iso8211/file_source.h"
#include "numbers/number_text.h"
#include "s57/chart.h"
#include "s57/updates.h"
#include "targets/targets.h"

namespace keelson {
namespace {

bool InMemory(const std::string& path) { return path.rfind(kMemoryFolder, 0) == 0; }

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A directory opens for reading too; only its reads fail.
bool IsReadableFile(const std::string& path) {
    if (InMemory(path)) {
        VSIStatBufL status;
        return VSIStatL(path.c_str(), &status) == 0 && VSI_ISREG(status.st_mode);
    }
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

// The run's report lines handed to the caller's events instead of printed,
// GDAL's reports on the calling thread among them (as GDAL's own handler
// prints them), each with the list entry it belongs to.
class EventLines final : public ReportSink {
public:
    explicit EventLines(RunEvents& events) : events_(events), scope_(*this) { CPLPushErrorHandlerEx(Gdal, this); }
    ~EventLines() { CPLPopErrorHandler(); }
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;

    void Reported(LineLevel level, LineStream stream, const std::string& text) override {
        events_.Line(level, chart, stream, text);
    }

    std::optional<size_t> chart;

private:
    static void CPL_STDCALL Gdal(CPLErr kind, CPLErrorNum number, const char* message) {
        auto* lines = static_cast<EventLines*>(CPLGetErrorHandlerUserData());
        const std::string text = message != nullptr ? message : "";
        switch (kind) {
            case CE_Debug:
                lines->Reported(LineLevel::kDebug, LineStream::kStderr, text);
                break;
            case CE_Warning:
                lines->Reported(LineLevel::kWarning, LineStream::kStderr,
                                "Warning " + std::to_string(number) + ": " + text);
                break;
            default:
                lines->Reported(LineLevel::kError, LineStream::kStderr,
                                "ERROR " + std::to_string(number) + ": " + text);
                break;
        }
    }

    RunEvents& events_;
    ReportScope scope_;
};

// The caller's view of the run: its events, and where its lines go.
class Reporting {
public:
    explicit Reporting(const ProcessOptions& options) : events_(options.events) {
        if (events_ != nullptr && !options.printLines) lines_.emplace(*events_);
    }
    // List entry `index` is taken on next; what was printed before belongs
    // to the entries before it.
    void Starting(size_t index, const std::string& path) {
        if (events_ == nullptr) return;
        std::fflush(stdout);
        std::cerr.flush();
        if (lines_) lines_->chart = index;
        events_->ChartStarted(index, path);
    }
    void Finished(const ChartResult& result) {
        if (events_ != nullptr) events_->ChartFinished(result);
        Between();
    }
    // No entry is being taken on: the lines that follow are the run's.
    void Between() {
        if (lines_) lines_->chart.reset();
    }

private:
    RunEvents* events_;
    std::optional<EventLines> lines_;
};

// The name BindChart registers a chart under: the cell path after its last
// backslash, as S57Load sets the chart's fileName.
std::string RegistryName(const std::string& path) {
    const size_t backslash = path.find_last_of('\\');
    return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

// ---------------------------------------------------------------------------
// The files of a run, before anything of them is read.

// What is known of each file a run reads: its length and CRC-32, read once
// per run, and the exchange-set catalogue that lists it. A file that a
// catalogue lists with another CRC-32 is not read at all.
class RunFiles {
public:
    explicit RunFiles(bool checkCrc) : checkCrc_(checkCrc) {}

    // What becomes of the chart or the update chain when a file is refused.
    static constexpr const char* kBaseRefused = "chart not converted";
    static constexpr const char* kUpdateRefused = "the update chain ends before it";

    // True when `path` may be read: where a catalogue lists it, its CRC-32
    // is the listed one, and (with `identify`) its length and CRC-32 could
    // be read. `report` false keeps everything unprinted (a decision taken
    // ahead of the file's turn, repeated at it); a catalogue that cannot be
    // read is reported once, at the first turn that meets it.
    bool Admit(const std::string& path, bool identify, bool report, const char* refused) {
        std::vector<ExchangeSets::Unreadable> unreadable;
        const std::optional<ExchangeSets::Listing> listing =
            // An encrypted file's CRC-32 is its plaintext's, as the file source gives it.
            checkCrc_ ? sets_.Find(path, report ? &unreadable : nullptr) : std::nullopt;
        for (const ExchangeSets::Unreadable& catalogue : unreadable) {
            PrintWarning("[WARNING] Exchange-set catalogue not read (%s), its CRCs not checked: %s\n",
                         catalogue.reason.c_str(), catalogue.catalogue.c_str());
        }
        if (!listing && !identify) return true;
        FileIdentity identity;
        std::string error;
        if (!identities_.Of(path, identity, error)) {
            if (report) PrintFailure("[ERROR] File not read for its CRC-32 (%s), %s: %s\n", error.c_str(), refused,
                                     path.c_str());
            return false;
        }
        if (listing && listing->crc32 != identity.crc32) {
            if (report) {
                PrintFailure("[ERROR] CRC-32 mismatch: the file's is %s, %s lists %s; %s: %s\n",
                             CrcText(identity.crc32).c_str(), listing->catalogue.c_str(),
                             CrcText(listing->crc32).c_str(), refused, path.c_str());
            }
            return false;
        }
        return true;
    }
    // Its length and CRC-32 as Admit read them (read now if it did not).
    FileIdentity IdentityOf(const std::string& path) {
        FileIdentity identity;
        std::string error;
        identities_.Of(path, identity, error);
        return identity;
    }

private:
    const bool checkCrc_;
    ExchangeSets sets_;
    FileIdentities identities_;
};

// ---------------------------------------------------------------------------
// Load phase: files only, no database.

// The chain a chart is read with, from DSIDs alone: the base cell and the
// update files beside it that follow on (each admitted first), or the base
// cell alone.
UpdatePlan PlanChart(const std::string& path, bool applyUpdates, const AdmitFile& admit) {
    if (applyUpdates) return PlanUpdates(path, admit);
    UpdatePlan plan;
    plan.valid = ReadCellEdition(path, plan.base);
    return plan;
}

// The state a chart read from `base` and `applied` is in; `files` knows
// their bytes.
ChartEdition EditionOf(const CellEdition& base, const std::vector<CellEdition>& applied, RunFiles& files) {
    ChartEdition edition;
    edition.edition = base.edition;
    edition.baseUpdate = base.update;
    edition.update = applied.empty() ? base.update : applied.back().update;
    edition.baseIssueDate = base.issueDate;
    edition.updateIssueDate = applied.empty() ? std::string() : applied.back().issueDate;
    edition.applicationDate = base.applicationDate;
    edition.files.push_back(base.path);
    for (const CellEdition& update : applied) edition.files.push_back(update.path);
    for (const std::string& file : edition.files) edition.identities.push_back(files.IdentityOf(file));
    return edition;
}

// What a chart's files gave: the updates applied, and whether everything
// read from them read without a failure reported.
struct LoadResult {
    std::vector<CellEdition> applied;
    bool clean = false;
};

// Completes every edge with its end nodes, then scales the coordinates to
// degrees: the features' geometry as the writers take it.
void SetupFeatures(Chart& chart) {
    for (auto& [rcid, edge] : chart.edges) edge.CompleteEdge(chart.connectedNodes);
    chart.ScaleCoordinates();
}

// Catalogue, cell, its update files in order, topology and scaling. An update
// file that fails is applied not at all and ends the chain: the chart is
// then the base cell with the updates before it. What it prints goes to
// `out`, to be printed at the chart's turn. Clean when nothing that went
// into the chart reported a failure (those of an update file not applied
// went nowhere).
LoadResult LoadChart(Chart& chart, const std::string& path, const std::string& resourceFolder,
                     const std::vector<CellEdition>& updates, Transcript& out) {
    const size_t failuresBefore = out.Failures();
    size_t notApplied = 0;  // failures of the update file that was not applied
    out.Out("[DEBUG] LoadCodeNameSystem...\n");
    chart.LoadCodeNameSystem(resourceFolder);

    // A cell that cannot be read leaves the chart without features; what was
    // loaded before a failure is still written.
    out.Out("[DEBUG] S57Load...\n");
    const bool whole = chart.S57Load(path) == 0;

    LoadResult result;
    if (!whole && !updates.empty()) {
        // Its updates name records the cell may not hold.
        out.OutFailure("[ERROR] Cell not read whole, its update files not applied: %s\n", path.c_str());
    }
    for (size_t i = 0; whole && i < updates.size(); ++i) {
        const CellEdition& update = updates[i];
        out.Out("[DEBUG] ApplyUpdate: %s\n", update.path.c_str());
        out.FlushOut();  // before the loader's own report on stderr
        const size_t before = out.Failures();
        if (chart.ApplyUpdate(update.path) != 0) {
            // The chain is consecutive: the chart stays at the update before.
            out.OutFailure("[ERROR] Update file not applied, the chart stays at update %d: %s\n",
                           update.update - 1, update.path.c_str());
            notApplied = out.Failures() - before;
            break;
        }
        result.applied.push_back(update);
    }

    out.Out("[DEBUG] SetupFeatures...\n");
    SetupFeatures(chart);

    chart.chartLevel = 10;
    out.Out("[DEBUG] Chart level\n");
    result.clean = whole && out.Failures() - failuresBefore == notApplied;
    return result;
}

// The update files a chart was read with, by path: what tells two readings
// of a chart apart.
std::vector<std::string> UpdatePaths(const std::vector<CellEdition>& updates) {
    std::vector<std::string> paths;
    for (const CellEdition& update : updates) paths.push_back(update.path);
    return paths;
}

// The charts of a run, each read on a second thread while the one before it
// is written (one ahead at most): reading touches files only, the writer
// stays the one thread that touches the database. The next chart of the list
// is read ahead when `nextLoad` says, without printing or writing anything,
// that it will be read at its turn and with which update files; at its turn
// the chart read ahead is taken when it is to be read so, else it is dropped
// unprinted and read then.
class ChartsAhead {
public:
    using NextLoad = std::function<std::optional<std::vector<CellEdition>>(const std::string& path)>;

    ChartsAhead(const std::vector<std::string>& files, const std::string& resourceFolder, bool enabled,
                NextLoad nextLoad)
        : files_(files), resourceFolder_(resourceFolder), enabled_(enabled), nextLoad_(std::move(nextLoad)) {}

    // Chart i read with `updates`; prints what the reading printed and raises
    // what it raised, as if it had been read now. `result`: the updates that
    // went in, and whether it read cleanly.
    std::unique_ptr<Chart> Take(size_t i, const std::vector<CellEdition>& updates, LoadResult* result = nullptr) {
        std::optional<LoadedChart> loaded;
        if (ahead_.Holds(i)) {
            LoadedChart early = ahead_.Take();
            if (UpdatePaths(updates) == aheadUpdates_) {
                loaded = std::move(early);
                if (result != nullptr) *result = *aheadResult_;
            }
        }
        if (!loaded) {
            auto resultNow = std::make_shared<LoadResult>();
            loaded = LoadHere(LoadOf(files_[i], updates, resultNow));
            if (result != nullptr) *result = *resultNow;
        }
        StartNext(i);
        loaded->transcript.Replay();
        if (loaded->error) std::rethrow_exception(loaded->error);
        return std::move(loaded->chart);
    }
    // Chart i is not read at its turn after all: what was read ahead for it
    // is dropped unprinted.
    void Drop(size_t i) {
        if (ahead_.Holds(i)) ahead_.Take();
    }
    // The first readable chart starts loading before the database is open
    // (with the update files its DSIDs name, when they are applied), unless
    // its files are refused; whether it is read at its turn is known only
    // then.
    void StartFirst(bool applyUpdates, RunFiles& files) {
        if (!enabled_) return;
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!IsReadableFile(files_[i])) continue;
            if (!files.Admit(files_[i], applyUpdates, false, RunFiles::kBaseRefused)) return;
            std::vector<CellEdition> updates;
            if (applyUpdates) {
                Transcript unprinted;
                const TranscriptScope quiet(unprinted);
                updates = PlanChart(files_[i], true, [&files](const std::string& update) {
                              return files.Admit(update, true, false, RunFiles::kUpdateRefused);
                          }).updates;
            }
            Start(i, updates);
            return;
        }
    }

private:
    LoadAhead::Load LoadOf(const std::string& path, const std::vector<CellEdition>& updates,
                           std::shared_ptr<LoadResult> result) const {
        return [path, updates, result, folder = resourceFolder_](Chart& chart, Transcript& out) {
            *result = LoadChart(chart, path, folder, updates, out);
        };
    }
    void StartNext(size_t i) {
        if (!enabled_) return;
        for (size_t next = i + 1; next < files_.size(); ++next) {
            if (!IsReadableFile(files_[next])) continue;
            const std::optional<std::vector<CellEdition>> updates = nextLoad_(files_[next]);
            if (updates) Start(next, *updates);
            return;
        }
    }
    void Start(size_t i, const std::vector<CellEdition>& updates) {
        aheadUpdates_ = UpdatePaths(updates);
        aheadResult_ = std::make_shared<LoadResult>();
        ahead_.Start(i, LoadOf(files_[i], updates, aheadResult_));
    }

    const std::vector<std::string>& files_;
    const std::string& resourceFolder_;
    const bool enabled_;
    NextLoad nextLoad_;
    LoadAhead ahead_;
    std::vector<std::string> aheadUpdates_;
    std::shared_ptr<LoadResult> aheadResult_;
};

// ---------------------------------------------------------------------------
// Write phase: through the handler interface alone, for either target.

// Writes a loaded chart: its registry row, then (when it replaces an earlier
// state) the removal of its earlier rows, the layers, its CHART_COVERAGE row
// and, for a chart whose edition is tracked, its CHART_EDITION row, all in
// one transaction. A tracked chart or one replacing its earlier rows goes in
// whole or not at all; an untracked one added keeps the layers that went in,
// as the insert pattern has it. An interruption, asked
// for before the chart is bound and before each layer, rolls the chart back
// whole. True when committed. `reachable` turns false when the database can
// no longer be written at all.
bool WriteChart(DBH_Base& handler, Chart& chart, const std::string& path, const ChartEdition* edition,
                bool replace, bool& reachable, Interruption& interruption) {
    if (!chart.dsidLoaded) {
        // No name, edition or scale to register it by (the loader said why).
        PrintFailure("[ERROR] No DSID read, chart not registered: %s\n", path.c_str());
        return false;
    }
    // Everything the chart writes, from its registry row to its last layer,
    // commits at once (each layer still all or nothing on its own).
    const std::unique_ptr<ChartWrite> transaction = handler.BeginChart();
    if (!transaction) {
        reachable = false;  // BeginChart said why
        return false;
    }
    const bool whole = edition != nullptr || replace;
    if (whole && !transaction->Began()) {
        // Without the one transaction the old rows could go and the new ones not.
        PrintFailure("[ERROR] Chart transaction not begun (%s), chart not written: %s\n", handler.LastError().c_str(),
                     path.c_str());
        return false;
    }
    auto stop = [&] {
        transaction->Rollback();
        PrintLine(LineLevel::kInfo, "[INTERRUPTED] Run stopped, chart rolled back: %s\n", path.c_str());
        return false;
    };
    if (interruption.Now()) return stop();
    PrintLine(LineLevel::kDebug, "[DEBUG] Binding chart loader to DB...\n");
    if (!handler.BindChart(chart)) {
        // BindChart said why; every writer would only fail to prepare.
        PrintFailure("[ERROR] Chart not registered, no layer written: %s\n", path.c_str());
        return false;
    }
    auto giveUp = [&](const char* why) {
        transaction->Rollback();
        PrintFailure("[ERROR] Chart rolled back whole (%s), the database keeps its earlier state: %s\n", why,
                     path.c_str());
        return false;
    };
    if (replace) {
        PrintLine(LineLevel::kDebug, "[DEBUG] Removing the chart's earlier rows...\n");
        if (!handler.RemoveChartRows(handler.ChartUid())) return giveUp("its earlier rows not removed");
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
            PrintLine(LineLevel::kDebug, "%s", message);
            (handler.*step)();
            if (transaction->Lost()) {
                // The chart's registry row is gone: a later layer committed on
                // its own would file rows under an identifier the next chart
                // may be given. Tables created in the lost transaction are gone
                // too and are made again for the next chart.
                PrintFailure("[ERROR] Chart rolled back by the database, no layer written: %s\n", path.c_str());
                return false;
            }
        }
        handler.ProcessFeatureAttributes();
        handler.ProcessChartCoverage();
    } catch (...) {
        // A tracked or replacing chart half written would stand as current;
        // an untracked one keeps what went in (the transaction commits on the
        // way out).
        if (whole) transaction->Rollback();
        throw;
    }
    if (whole && !transaction->Complete()) return giveUp("a row did not go in");
    if (edition != nullptr) {
        if (!handler.WriteChartEdition(handler.ChartUid(), *edition)) {
            return giveUp("its CHART_EDITION row not written");
        }
    }
    return transaction->Commit();
}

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

// True when `held` is a later state of the chart than `files`.
bool Later(const ChartEdition& held, const ChartEdition& files) {
    return held.edition != files.edition ? held.edition > files.edition : held.update > files.update;
}

// A cancelled cell: its rows, CHART_EDITION row and registry row go, in one
// transaction. A withdrawn chart keeps no registry row: one without rows
// would still be listed as a chart of the database, and the registry never
// gives its CHART_UID to another chart.
void CancelChart(DBH_Base& handler, const StoredChart& stored, const std::string& path, bool& reachable,
                 ChartResult& result) {
    const ChartEdition cancelled;  // EDTN 0, nothing applied
    PrintLine(LineLevel::kDebug, "[DEBUG] Cell cancelled by its update files: %s\n", path.c_str());
    if (stored.registered) {
        handler.BindRegisteredChart(stored.chartUid);  // no chart is read while it goes
        const std::unique_ptr<ChartWrite> transaction = handler.BeginChart();
        if (!transaction) {
            reachable = false;  // BeginChart said why
            return;
        }
        if (!transaction->Began()) {
            PrintFailure("[ERROR] Chart transaction not begun (%s), cancelled chart not removed: %s\n",
                         handler.LastError().c_str(), path.c_str());
            return;
        }
        PrintLine(LineLevel::kDebug, "[DEBUG] Removing the chart...\n");
        if (!handler.RemoveChart(stored.chartUid)) {
            transaction->Rollback();
            PrintFailure("[ERROR] Cancelled chart not removed: %s\n", path.c_str());
            return;
        }
        if (!transaction->Commit()) return;
    }
    PrintStatus("cancelled", cancelled, stored, path, result);
}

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
                  const std::string& dsnm, bool& reachable, Interruption& interruption, ChartResult& result) {
    StoredChart stored;
    const bool replace = handler.LookUpChart(IdentityOf(dsnm, RegistryName(path)), stored, true) &&
                         WrittenBeforeCoverage(stored, path);
    NoteWas(stored, result);
    LoadResult loaded;
    const std::unique_ptr<Chart> chart = ahead.Take(index, {}, &loaded);
    if (!WriteChart(handler, *chart, path, nullptr, replace, reachable, interruption)) return;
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

// What becomes of a chart whose edition is tracked, decided from its files'
// bytes and DSIDs and what the database holds; nothing is written. Reading
// the DSIDs reports what does not read; `report` false keeps everything
// unprinted (a decision taken ahead of the chart's turn).
struct TrackedPlan {
    enum class Action {
        kRefused, kNotLookedUp, kNoDsid, kConvert, kUpdateFile, kCancel, kUnchanged, kLater, kLoad
    };
    Action action = Action::kNotLookedUp;
    UpdatePlan plan;
    StoredChart stored;
    ChartEdition planned;
};

TrackedPlan PlanTracked(DBH_Base& handler, RunFiles& files, const std::string& path, bool applyUpdates,
                        bool report) {
    using Action = TrackedPlan::Action;
    TrackedPlan tracked;
    // Nothing of a base cell its catalogue does not vouch for is read.
    if (!files.Admit(path, true, report, RunFiles::kBaseRefused)) {
        tracked.action = Action::kRefused;
        return tracked;
    }
    tracked.plan = PlanChart(path, applyUpdates, [&files, report](const std::string& update) {
        return files.Admit(update, true, report, RunFiles::kUpdateRefused);
    });
    const UpdatePlan& plan = tracked.plan;
    const ChartIdentity identity = IdentityOf(plan.valid ? plan.base.dsnm : std::string(), RegistryName(path));
    if (!handler.LookUpChart(identity, tracked.stored, report)) return tracked;
    const StoredChart& stored = tracked.stored;
    if (!plan.valid) {
        tracked.action = Action::kNoDsid;
    } else if (plan.base.expp == 2 && !applyUpdates) {
        tracked.action = Action::kConvert;
    } else if (plan.base.expp == 2) {
        tracked.action = Action::kUpdateFile;
    } else if (plan.cancelled) {
        tracked.action = Action::kCancel;
    } else {
        tracked.planned = EditionOf(plan.base, plan.updates, files);
        const std::optional<ChartEdition>& held = stored.edition;
        if (held && Current(*held, tracked.planned)) {
            tracked.action = stored.covered ? Action::kUnchanged : Action::kLoad;
        } else if (held && Later(*held, tracked.planned)) {
            tracked.action = Action::kLater;
        } else {
            tracked.action = Action::kLoad;
        }
    }
    return tracked;
}

// The update files a tracked chart will be read with at its turn, as far as
// can be told now; none when it will not be read. Prints nothing.
std::optional<std::vector<CellEdition>> TrackedLoad(DBH_Base& handler, RunFiles& files, const std::string& path,
                                                    bool applyUpdates) {
    Transcript unprinted;
    const TranscriptScope quiet(unprinted);
    const TrackedPlan tracked = PlanTracked(handler, files, path, applyUpdates, false);
    if (tracked.action == TrackedPlan::Action::kConvert) return std::vector<CellEdition>{};
    if (tracked.action == TrackedPlan::Action::kLoad) return tracked.plan.updates;
    return std::nullopt;
}

// An unchanged chart read from another folder (or registered before DSNM
// was recorded): its registry row takes the path and DSNM and its
// CHART_EDITION row the files' paths, in one transaction. False (reported)
// when they could not.
bool FollowFolder(DBH_Base& handler, const StoredChart& stored, const ChartEdition& files, const std::string& dsnm,
                  const std::string& path, bool& reachable) {
    handler.BindRegisteredChart(stored.chartUid);
    const std::unique_ptr<ChartWrite> transaction = handler.BeginChart();
    if (!transaction) {
        reachable = false;  // BeginChart said why
        return false;
    }
    if (!transaction->Began() || !handler.MoveChart(stored.chartUid, IdentityOf(dsnm, RegistryName(path))) ||
        !handler.WriteChartEdition(stored.chartUid, files)) {
        transaction->Rollback();
        PrintFailure("[ERROR] The chart's new folder not recorded (%s), the database keeps its earlier paths: %s\n",
                     handler.LastError().c_str(), path.c_str());
        return false;
    }
    return transaction->Commit();  // reported when it fails
}

// A chart whose edition is tracked in CHART_EDITION: planned from its files,
// compared with what the database holds, and then added, replaced whole,
// left alone or removed.
void ProcessTrackedChart(DBH_Base& handler, RunFiles& files, ChartsAhead& ahead, size_t index,
                         const std::string& path, bool applyUpdates, bool& reachable, Interruption& interruption,
                         ChartResult& result) {
    using Action = TrackedPlan::Action;
    const TrackedPlan tracked = PlanTracked(handler, files, path, applyUpdates, true);
    const StoredChart& stored = tracked.stored;
    NoteWas(stored, result);
    switch (tracked.action) {
        case Action::kRefused:
            return;  // Admit said why; the database keeps the chart as it was
        case Action::kNotLookedUp:
            PrintFailure("[ERROR] Chart not looked up in the database, not written: %s\n", path.c_str());
            return;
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
            ConvertChart(handler, ahead, index, path, tracked.plan.base.dsnm, reachable, interruption, result);
            return;
        case Action::kUpdateFile:
            PrintFailure("[ERROR] An update file, not a base cell, chart not written: %s\n", path.c_str());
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
    if (WriteChart(handler, *chart, path, &loaded, stored.registered, reachable, interruption)) {
        PrintStatus(stored.registered ? "updated" : "added", loaded, stored, path, result);
    }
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
               Reporting& reporting) {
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
    ChartsAhead ahead(listed, resourceFolder, options.loadAhead,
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
        bool reachable = true;
        Interruption interruption(options.interrupted);
        const size_t count = listed.size();
        for (size_t i = 0; i < count && reachable && !interruption.Stopped(); ++i) {
            const std::string& path = listed[i];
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
                                        interruption, result);
                } else if (files.Admit(path, false, true, RunFiles::kBaseRefused)) {
                    ConvertChart(handler, ahead, i, path, cells[i].dsnm, reachable, interruption, result);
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
    Reporting reporting(options);
    if (!options.s63) {
        RunCharts(dbPath, chartFiles, nullptr, resourceFolder, options, reporting);
        return;
    }
    s63::EncryptedCharts encrypted(*options.s63, options.interrupted);
    RunCharts(dbPath, chartFiles, &encrypted, resourceFolder, options, reporting);
}

}  // namespace keelson
