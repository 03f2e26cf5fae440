#include "driver/lanes.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "driver/load_ahead.h"

namespace keelson {

void RegistrationTurns::Await(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || next_ >= index; });
}

void RegistrationTurns::Pass(size_t index) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index >= passed_.size() || passed_[index]) return;
    passed_[index] = true;
    while (next_ < passed_.size() && passed_[next_]) ++next_;
    changed_.notify_all();
}

void RegistrationTurns::Stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

namespace {

// One event of a lane's run, kept for the calling thread.
struct Kept {
    enum class Kind { kStarted, kLine, kFinished };
    Kind kind = Kind::kLine;
    std::string text;  // a line's text, or the path of an entry started
    LineLevel level = LineLevel::kDebug;
    std::optional<size_t> chart;
    LineStream stream = LineStream::kStdout;
    ChartResult result;
};

// The lanes' events, kept entry by entry until the calling thread hands them
// on; the run's own lines (before the first entry and after the last) are
// the first lane's.
class LaneLog {
public:
    explicit LaneLog(size_t entries) : entries_(entries), finished_(entries, false) {}

    void Add(size_t entry, Kept kept) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (kept.kind == Kept::Kind::kFinished) finished_[entry] = true;
        entries_[entry].push_back(std::move(kept));
        changed_.notify_all();
    }
    void AddRunLine(bool closing, Kept kept) {
        const std::lock_guard<std::mutex> lock(mutex_);
        (closing ? closing_ : opening_).push_back(std::move(kept));
    }
    void LaneStarted() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }
    void LaneEnded() {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        changed_.notify_all();
    }
    void MarkOpened() {
        const std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

    // Waits a while for an event of entry `next`, the first lane to open or
    // every lane to end.
    void Wait(size_t next) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(50), [&] {
            return running_ == 0 || opened_ != openedSeen_ || (next < entries_.size() && !entries_[next].empty());
        });
        openedSeen_ = opened_;
    }
    bool Opened() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }
    bool Ended() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return running_ == 0;
    }
    bool Finished(size_t entry) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return finished_[entry];
    }
    // What is kept of an entry (of the run's opening or closing lines),
    // taken away.
    std::vector<Kept> Take(size_t entry) { return TakeFrom(entries_[entry]); }
    std::vector<Kept> TakeOpening() { return TakeFrom(opening_); }
    std::vector<Kept> TakeClosing() { return TakeFrom(closing_); }

private:
    std::vector<Kept> TakeFrom(std::vector<Kept>& kept) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(kept, {});
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<Kept>> entries_;
    std::vector<bool> finished_;
    std::vector<Kept> opening_;
    std::vector<Kept> closing_;
    size_t running_ = 0;  // lanes started and not ended
    bool opened_ = false;
    bool openedSeen_ = false;  // by Wait
};

// A lane's events into the log.
class LaneEvents final : public RunEvents {
public:
    LaneEvents(LaneLog& log, bool first) : log_(log), first_(first) {}

    void ChartStarted(size_t index, const std::string& path) override {
        started_ = true;
        Kept kept;
        kept.kind = Kept::Kind::kStarted;
        kept.text = path;
        kept.result.index = index;
        log_.Add(index, std::move(kept));
    }
    void ChartFinished(const ChartResult& result) override {
        Kept kept;
        kept.kind = Kept::Kind::kFinished;
        kept.result = result;
        log_.Add(result.index, std::move(kept));
    }
    void Line(LineLevel level, std::optional<size_t> chart, LineStream stream, const std::string& text) override {
        Kept kept;
        kept.level = level;
        kept.chart = chart;
        kept.stream = stream;
        kept.text = text;
        if (chart) {
            log_.Add(*chart, std::move(kept));
        } else if (first_) {
            log_.AddRunLine(started_, std::move(kept));
        }
    }

private:
    LaneLog& log_;
    const bool first_;
    bool started_ = false;
};

// Hands kept events to the caller as a run with one writer gives them.
void HandOn(const std::vector<Kept>& kept, const ProcessOptions& options) {
    for (const Kept& event : kept) {
        switch (event.kind) {
            case Kept::Kind::kStarted:
                std::fflush(stdout);
                if (options.events != nullptr) options.events->ChartStarted(event.result.index, event.text);
                break;
            case Kept::Kind::kFinished:
                std::fflush(stdout);
                if (options.events != nullptr) options.events->ChartFinished(event.result);
                break;
            case Kept::Kind::kLine:
                if (!options.printLines) {
                    if (options.events != nullptr) options.events->Line(event.level, event.chart, event.stream, event.text);
                } else if (event.stream == LineStream::kStdout) {
                    std::printf("%s\n", event.text.c_str());
                } else {
                    std::fflush(stdout);
                    std::cerr << event.text << '\n';
                }
                break;
        }
    }
}

// The lanes' threads, joined however the calling thread leaves.
class LaneThreads {
public:
    ~LaneThreads() {
        for (std::thread& thread : threads_) thread.join();
    }
    template <typename Body>
    void Start(LaneLog& log, Body body) {
        log.LaneStarted();
        const SignalsStayWithCaller signals;
        threads_.emplace_back(std::move(body));
    }

private:
    std::vector<std::thread> threads_;
};

std::string CellOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.find_last_of('.'));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

void RunInLanes(const std::vector<std::string>& chartFiles, size_t lanes, const ProcessOptions& options,
                const LaneRun& runLane) {
    const size_t count = chartFiles.size();
    RegistrationTurns turns(count);
    LaneLog log(count);
    std::atomic<bool> stop{false};
    std::mutex claiming;
    std::map<std::string, size_t> cellLane;  // each cell's entries go to the first lane that reaches one
    std::vector<std::unique_ptr<LaneEvents>> events;
    for (size_t n = 0; n < lanes; ++n) events.push_back(std::make_unique<LaneEvents>(log, n == 0));

    auto laneBody = [&](size_t n) {
        return [&, n] {
            ProcessOptions laneOptions = options;
            laneOptions.events = events[n].get();
            laneOptions.printLines = false;
            laneOptions.jobs = 1;
            laneOptions.interrupted = [&stop] { return stop.load(); };
            Lane lane;
            lane.claims = [&, n](size_t index) {
                const std::lock_guard<std::mutex> lock(claiming);
                return cellLane.emplace(CellOf(chartFiles[index]), n).first->second == n;
            };
            lane.turns = &turns;
            lane.opened = [&log, n] {
                if (n == 0) log.MarkOpened();
            };
            lane.leftEarly = [&turns] { turns.Stop(); };
            runLane(laneOptions, lane);
            turns.Stop();  // nothing of this lane is waited for any more
            log.LaneEnded();
        };
    };
    {
        LaneThreads threads;
        threads.Start(log, laneBody(0));
        bool othersStarted = false;
        bool openingHandedOn = false;
        size_t next = 0;
        for (;;) {
            log.Wait(next);
            if (!stop && options.interrupted && options.interrupted()) {
                stop = true;
                turns.Stop();
            }
            const bool ended = log.Ended();  // before the entries: what the lanes kept is all there then
            if (!othersStarted && log.Opened()) {
                // The database is open and mended: the other lanes open it too.
                for (size_t n = 1; n < lanes; ++n) threads.Start(log, laneBody(n));
                othersStarted = true;
                continue;
            }
            if (!openingHandedOn && (log.Opened() || ended)) {
                HandOn(log.TakeOpening(), options);
                openingHandedOn = true;
            }
            // The entry in turn's events as they come (its progress), then the next entry's once it is done.
            while (openingHandedOn && next < count) {
                const bool done = ended || log.Finished(next);
                HandOn(log.Take(next), options);
                if (!done) break;
                ++next;
            }
            if (ended && (othersStarted || !log.Opened()) && next == count) break;
        }
    }
    HandOn(log.TakeOpening(), options);  // a line of the first lane's between its opening and its first chart
    HandOn(log.TakeClosing(), options);
    std::fflush(stdout);
}

}  // namespace keelson
