// What a run tells its caller: its events and where its lines go, and the
// line each chart ends with, as text and as data (ChartResult).
#pragma once

#include <cpl_error.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "db/chart_editions.h"
#include "driver/process_charts.h"
#include "s57/report.h"
#include "s63/encrypted_charts.h"

namespace keelson {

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

// What the database held of a chart before, for its result.
void NoteWas(const StoredChart& before, ChartResult& result);

// The line a tracked chart ends with (its `result` says the same as data):
// "[CHART] WORD edition E update U applied A-B|none[ incomplete] was STATE: PATH"
// (see run_report.cpp).
void PrintStatus(const char* word, const ChartEdition& now, const StoredChart& before, const std::string& path,
                 ChartResult& result);

// The S-63 lines of one chart.
void PrintNotices(const std::vector<s63::Notice>& notices);

}  // namespace keelson
