// Loader diagnostics: one line on the standard error stream per failure,
// its pieces written back to back, ended by a newline and a flush.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace keelson {

// Takes the report lines of the thread that installed it instead of the
// standard error stream (a chart loaded ahead of its turn keeps them until
// its turn comes).
class ReportSink {
public:
    virtual void ReportedLine(const std::string& line) = 0;  // without its newline

protected:
    ~ReportSink() = default;
};

// The calling thread's sink; none sends the lines to std::cerr.
inline ReportSink*& ThreadReportSink() {
    thread_local ReportSink* sink = nullptr;
    return sink;
}

template <class... Pieces>
void ReportLine(const Pieces&... pieces) {
    if (ReportSink* sink = ThreadReportSink()) {
        std::ostringstream line;
        (line << ... << pieces);
        sink->ReportedLine(line.str());
        return;
    }
    (std::cerr << ... << pieces) << std::endl;
}

}  // namespace keelson
