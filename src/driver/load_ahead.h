// Loading the next chart while the one before it is written: the load runs
// on a thread of its own (files only, no database), its reports are kept and
// reported at the chart's turn, in the order and on the streams a run that
// loads each chart at its turn reports them.
#pragma once

#include <cpl_error.h>
#include <signal.h>

#include <cstdarg>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "s57/chart.h"
#include "s57/report.h"

namespace keelson {

// What a chart's load phase reported, in order: the driver's lines
// (standard output), the loader's report lines (standard error) and GDAL's
// reports from the ISO 8211 reader. Replay hands them to the calling
// thread's report sink; GDAL's go through CPLError and CPLDebug there, so
// that whatever handler the caller installed sees them as it would have.
class Transcript final : public ReportSink {
public:
    // A debug line onto standard output, printf formatted (ending with its
    // newline).
    void Out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same for an error line.
    void OutFailure(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // fflush(stdout) at this point (before a report on standard error).
    void FlushOut();
    void Reported(LineLevel level, LineStream stream, const std::string& text) override;
    void Gdal(CPLErr kind, CPLErrorNum number, const char* message);

    // Hands what was kept to the calling thread's report sink, in order, and
    // forgets it; GDAL's reports through CPLError (its errors also shown to
    // the sink as the lines GDAL's own handler prints).
    void Replay();
    // The failures kept so far: error lines and GDAL's errors (not its
    // warnings or debug messages).
    size_t Failures() const { return failures_; }

private:
    enum class Kind { kLine, kFlush, kGdal };
    void Add(LineLevel level, const char* format, va_list args);
    struct Entry {
        Kind kind;
        std::string text;
        LineLevel level = LineLevel::kDebug;
        LineStream stream = LineStream::kStdout;
        CPLErr gdalKind = CE_None;
        CPLErrorNum number = CPLE_None;
    };
    std::vector<Entry> entries_;
    size_t failures_ = 0;
};

// While alive, the calling thread's reports go to `transcript`: the loader's
// report lines and GDAL's errors and debug messages (GDAL keeps its error
// handlers per thread).
class TranscriptScope {
public:
    explicit TranscriptScope(Transcript& transcript);
    ~TranscriptScope();
    TranscriptScope(const TranscriptScope&) = delete;
    TranscriptScope& operator=(const TranscriptScope&) = delete;

private:
    ReportScope reports_;
};

// A chart loaded, with what its load printed, or the error that ended it.
struct LoadedChart {
    std::unique_ptr<Chart> chart;
    Transcript transcript;
    std::exception_ptr error;
};

// One chart at a time loaded on a second thread: Start it, Take it (waiting
// for it) before the next Start. The load function reads files only; it
// must not touch the database or the Python interpreter.
class LoadAhead {
public:
    using Load = std::function<void(Chart&, Transcript&)>;

    LoadAhead() = default;
    // Waits for a load still running.
    ~LoadAhead();
    LoadAhead(const LoadAhead&) = delete;
    LoadAhead& operator=(const LoadAhead&) = delete;

    // Begins loading chart `index` with `load`.
    void Start(size_t index, Load load);
    // The chart Start began with `index`, if that is the one in flight.
    bool Holds(size_t index) const { return pending_.valid() && index_ == index; }
    LoadedChart Take();

private:
    std::future<LoadedChart> pending_;
    size_t index_ = 0;
};

// While alive, threads started on this one block every asynchronous signal:
// signals go to the caller's thread, as without a second one. A handler
// installed without SA_RESTART (Python's are) would otherwise break off a
// read of a file or a database's socket on the new thread.
class SignalsStayWithCaller {
public:
    SignalsStayWithCaller();
    ~SignalsStayWithCaller();
    SignalsStayWithCaller(const SignalsStayWithCaller&) = delete;
    SignalsStayWithCaller& operator=(const SignalsStayWithCaller&) = delete;

private:
    sigset_t previous_;
};

// A chart loaded on the calling thread, its reports kept the same way.
LoadedChart LoadHere(const LoadAhead::Load& load);

}  // namespace keelson
