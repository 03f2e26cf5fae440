// Charts written concurrently into a database that takes several writers at
// once (PostGIS): the list's entries shared among lanes, each a run of its
// own with its own connection, whose events reach the caller in list order
// and whose charts register in list order, as one writer would leave them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/process_charts.h"

namespace keelson {

// Every entry registers its chart (or passes without one) in list order, so
// that CHART_UIDs are given in that order whichever lane writes it.
class RegistrationTurns {
public:
    explicit RegistrationTurns(size_t count) : passed_(count, false) {}
    // Until every entry before `index` has passed, or the run stops.
    void Await(size_t index);
    // Entry `index` has registered its chart, or will not; again is harmless.
    void Pass(size_t index);
    // The run stops: nobody waits any more.
    void Stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> passed_;
    size_t next_ = 0;  // the first entry not passed
    bool stopped_ = false;
};

// An entry's turn to register: none in a run with one writer.
struct RegistrationTurn {
    RegistrationTurns* turns = nullptr;
    size_t index = 0;
    // False at once without turns: nobody else registers meanwhile.
    bool Await() const {
        if (turns == nullptr) return false;
        turns->Await(index);
        return true;
    }
    void Pass() const {
        if (turns != nullptr) turns->Pass(index);
    }
};

// What a lane's run is told: which entries are its own (the first lane to
// reach a cell's first entry takes all the cell's entries, so that its
// update files follow it in order), the turns, and when its database is
// open and mended (the other lanes start then).
struct Lane {
    std::function<bool(size_t index)> claims;
    RegistrationTurns* turns = nullptr;
    std::function<void()> opened;
    // The lane's run left its list before the end (interrupted, or the
    // database no longer reachable).
    std::function<void()> leftEarly;
};

// The run over `chartFiles` in `lanes` lanes (2 or more); the options' events
// and lines reach the caller on the calling thread, entry by entry in list
// order, as a run with one writer gives them. `runLane` is that run, given
// the lane.
using LaneRun = std::function<void(const ProcessOptions& laneOptions, const Lane& lane)>;
void RunInLanes(const std::vector<std::string>& chartFiles, size_t lanes, const ProcessOptions& options,
                const LaneRun& runLane);

}  // namespace keelson
