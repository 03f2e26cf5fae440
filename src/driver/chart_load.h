// Reading a chart: its catalogue, base cell and update files, topology and
// scaling, files only and no database; the next chart of a run read on a
// second thread while the one before it is written.
#pragma once

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/load_ahead.h"
#include "driver/run_files.h"
#include "s57/chart.h"
#include "s57/updates.h"

namespace keelson {

// What a chart's files gave: the updates applied, and whether everything
// read from them read without a failure reported.
struct LoadResult {
    std::vector<CellEdition> applied;
    bool clean = false;
};

// Catalogue, cell, its update files in order, topology and scaling. An update
// file that fails is applied not at all and ends the chain: the chart is
// then the base cell with the updates before it. What it prints goes to
// `out`, to be printed at the chart's turn. Clean when nothing that went
// into the chart reported a failure (those of an update file not applied
// went nowhere).
LoadResult LoadChart(Chart& chart, const std::string& path, const std::string& resourceFolder,
                     const std::vector<CellEdition>& updates, Transcript& out);

// The update files a chart was read with, by path: what tells two readings
// of a chart apart.
inline std::vector<std::string> UpdatePaths(const std::vector<CellEdition>& updates) {
    std::vector<std::string> paths;
    for (const CellEdition& update : updates) paths.push_back(update.path);
    return paths;
}

// The charts of a run, read on threads of their own while the one before
// them is written: up to `depth` charts ahead of the writer at once (none:
// each is read at its turn). Reading touches files only; the writer stays the
// one thread that touches the database. A chart of the list is read ahead
// when `nextLoad` says, without printing or writing anything, that it will
// be read at its turn and with which update files; at its turn the chart
// read ahead is taken when it is to be read so, else it is dropped unprinted
// and read then.
class ChartsAhead {
public:
    using NextLoad = std::function<std::optional<std::vector<CellEdition>>(const std::string& path)>;

    ChartsAhead(const std::vector<std::string>& files, const std::string& resourceFolder, size_t depth,
                NextLoad nextLoad)
        : files_(files), resourceFolder_(resourceFolder), depth_(depth), nextLoad_(std::move(nextLoad)) {}

    // Chart i read with `updates`; prints what the reading printed and raises
    // what it raised, as if it had been read now. `result`: the updates that
    // went in, and whether it read cleanly.
    std::unique_ptr<Chart> Take(size_t i, const std::vector<CellEdition>& updates, LoadResult* result = nullptr) {
        DropBefore(i);
        if (!ahead_.empty() && ahead_.front()->index == i) {
            const std::unique_ptr<Ahead> early = std::move(ahead_.front());
            ahead_.pop_front();
            LoadedChart loaded = early->load.Take();
            if (UpdatePaths(updates) == early->updates) {
                if (result != nullptr) *result = *early->result;
                return Finish(i, loaded);
            }
        }
        return ReadNow(i, files_[i], updates, result);
    }
    // A chart read now, at list entry i's turn, from `base` with `updates`
    // (the list's own file, or the files of a chart the database keeps);
    // prints and raises as Take.
    std::unique_ptr<Chart> ReadNow(size_t i, const std::string& base, const std::vector<CellEdition>& updates,
                                   LoadResult* result = nullptr) {
        auto resultNow = std::make_shared<LoadResult>();
        LoadedChart loaded = LoadHere(LoadOf(base, updates, resultNow));
        if (result != nullptr) *result = *resultNow;
        return Finish(i, loaded);
    }
    // Chart i is not read at its turn after all: what was read ahead for it
    // is dropped unprinted.
    void Drop(size_t i) {
        DropBefore(i);
        if (!ahead_.empty() && ahead_.front()->index == i) ahead_.pop_front();
    }
    // The first readable chart starts loading before the database is open
    // (with the update files its DSIDs name, when they are applied), unless
    // its files are refused; whether it is read at its turn is known only
    // then.
    void StartFirst(bool applyUpdates, RunFiles& files) {
        if (depth_ == 0) return;
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!IsReadableFile(files_[i])) continue;
            considered_ = i + 1;
            if (!files.Admit(files_[i], applyUpdates, false, RunFiles::kBaseRefused)) return;
            std::vector<CellEdition> updates;
            if (applyUpdates) {
                Transcript unprinted;
                const TranscriptScope quiet(unprinted);
                updates = PlanChart(files_[i], true, files, [&files](const std::string& update) {
                              return files.Admit(update, true, false, RunFiles::kUpdateRefused);
                          }).updates;
            }
            Start(i, updates);
            return;
        }
    }

private:
    // A chart being read ahead.
    struct Ahead {
        size_t index = 0;
        std::vector<std::string> updates;
        std::shared_ptr<LoadResult> result = std::make_shared<LoadResult>();
        LoadAhead load;
    };

    // Chart i's turn: the charts after it start loading, then what this
    // one's load printed is printed and what it raised is raised.
    std::unique_ptr<Chart> Finish(size_t i, LoadedChart& loaded) {
        StartAfter(i);
        loaded.transcript.Replay();
        if (loaded.error) std::rethrow_exception(loaded.error);
        return std::move(loaded.chart);
    }
    LoadAhead::Load LoadOf(const std::string& path, const std::vector<CellEdition>& updates,
                           std::shared_ptr<LoadResult> result) const {
        return [path, updates, result, folder = resourceFolder_](Chart& chart, Transcript& out) {
            *result = LoadChart(chart, path, folder, updates, out);
        };
    }
    // Readings of entries whose turn has passed (an entry left without its
    // chart read) are dropped.
    void DropBefore(size_t i) {
        while (!ahead_.empty() && ahead_.front()->index < i) ahead_.pop_front();
    }
    // Tops the charts in flight up to `depth_`, with the entries after i not
    // considered yet, in list order.
    void StartAfter(size_t i) {
        if (depth_ == 0) return;
        considered_ = std::max(considered_, i + 1);
        while (ahead_.size() < depth_ && considered_ < files_.size()) {
            const size_t next = considered_++;
            if (!IsReadableFile(files_[next])) continue;
            const std::optional<std::vector<CellEdition>> updates = nextLoad_(files_[next]);
            if (updates) Start(next, *updates);
        }
    }
    void Start(size_t i, const std::vector<CellEdition>& updates) {
        auto ahead = std::make_unique<Ahead>();
        ahead->index = i;
        ahead->updates = UpdatePaths(updates);
        ahead->load.Start(i, LoadOf(files_[i], updates, ahead->result));
        ahead_.push_back(std::move(ahead));
    }

    const std::vector<std::string>& files_;
    const std::string& resourceFolder_;
    const size_t depth_;
    NextLoad nextLoad_;
    std::deque<std::unique_ptr<Ahead>> ahead_;  // in list order
    size_t considered_ = 0;  // the entries before it were read ahead or passed over
};

}  // namespace keelson
