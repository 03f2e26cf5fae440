/*
 * Each thread holds its own sink pointer, which stays null until a ReportScope installs one, and
 * CurrentReportSink falls back to one process-wide Standard sink. Standard writes stdout lines
 * into the stdio buffer without locking, and writes stderr lines under a mutex, each followed by
 * std::endl.
 */
#include "s57/report.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace keelson {
namespace {

class Standard final : public ReportSink {
public:
    void Reported(LineLevel, LineStream stream, const std::string& text) override {
        if (stream == LineStream::kStdout) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        std::cerr << text << std::endl;
    }

private:
    std::mutex mutex_;
};

ReportSink*& ThreadSink() {
    thread_local ReportSink* sink = nullptr;
    return sink;
}

}  // namespace

ReportSink& StandardStreams() {
    static Standard sink;
    return sink;
}

ReportSink& CurrentReportSink() {
    ReportSink* sink = ThreadSink();
    return sink != nullptr ? *sink : StandardStreams();
}

// The previous sink is saved before the new one is installed, and the destructor restores it, so
// nested scopes unwind in reverse order.
ReportScope::ReportScope(ReportSink& sink) : previous_(ThreadSink()) { ThreadSink() = &sink; }

ReportScope::~ReportScope() { ThreadSink() = previous_; }

std::string CollectedReports::Joined() const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) text += "; ";
        text += lines_[i];
    }
    return text;
}

}  // namespace keelson
