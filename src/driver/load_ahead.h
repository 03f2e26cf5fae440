// Loading the next chart while the one before it is written: the load runs
// on a thread of its own (files only, no database), its printed reports are
// kept and printed at the chart's turn, in the order and on the streams a
// run that loads each chart at its turn prints them.
#pragma once

#include <cpl_error.h>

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

// What a chart's load phase printed, in order: the driver's lines
// (standard output), the loader's report lines (standard error) and GDAL's
// reports from the ISO 8211 reader. Replay prints them on the calling
// thread; GDAL's go through CPLError and CPLDebug there, so that whatever
// handler the caller installed sees them as it would have.
class Transcript final : public ReportSink {
public:
    // printf onto standard output.
    void Out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same for a failure line: printed through PrintFailure at replay.
    void OutFailure(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // fflush(stdout) at this point (before a report on standard error).
    void FlushOut();
    void ReportedLine(const std::string& line) override;
    void Gdal(CPLErr kind, CPLErrorNum number, const char* message);

    // Prints what was kept, in order, and forgets it: the report lines to
    // the calling thread's report sink, GDAL's through CPLError (its errors
    // also noted as printed failures, see db/printed_lines.h).
    void Replay();
    // The failures kept so far: the loader's report lines and GDAL's errors
    // (not its warnings or debug messages).
    size_t Failures() const { return failures_; }

private:
    enum class Kind { kOut, kOutFailure, kFlush, kReport, kGdal };
    void Add(Kind kind, const char* format, va_list args);
    struct Entry {
        Kind kind;
        std::string text;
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

// A chart loaded on the calling thread, its reports kept the same way.
LoadedChart LoadHere(const LoadAhead::Load& load);

}  // namespace keelson
