#include "s57/report.h"

#include <iostream>
#include <mutex>

namespace keelson {
namespace {

class StandardError final : public ReportSink {
public:
    void ReportedLine(const std::string& line) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::cerr << line << std::endl;
    }

private:
    std::mutex mutex_;
};

ReportSink*& ThreadSink() {
    thread_local ReportSink* sink = nullptr;
    return sink;
}

}  // namespace

ReportSink& StandardErrorSink() {
    static StandardError sink;
    return sink;
}

ReportSink& CurrentReportSink() {
    ReportSink* sink = ThreadSink();
    return sink != nullptr ? *sink : StandardErrorSink();
}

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
