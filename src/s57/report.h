// Loader diagnostics: one line per failure, its pieces written back to back.
// A line goes to the sink the calling thread has installed (a chart read
// ahead keeps its lines until its turn, the update applier collects its
// loader's lines into its own), else whole onto the standard error stream.
// Nothing here touches the stream's buffer, so threads never share state
// but the stream itself.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace keelson {

class ReportSink {
public:
    virtual void ReportedLine(const std::string& line) = 0;  // without its newline

protected:
    ~ReportSink() = default;
};

// The standard error stream: each line written whole, ended by a newline
// and a flush, one thread at a time.
ReportSink& StandardErrorSink();

// Where the calling thread's report lines go now.
ReportSink& CurrentReportSink();

// While alive, the calling thread's report lines go to `sink`; scopes nest.
class ReportScope {
public:
    explicit ReportScope(ReportSink& sink);
    ~ReportScope();
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    ReportSink* previous_;
};

// Keeps the lines reported to it.
class CollectedReports final : public ReportSink {
public:
    void ReportedLine(const std::string& line) override { lines_.push_back(line); }
    const std::vector<std::string>& Lines() const { return lines_; }
    // The lines joined by "; ".
    std::string Joined() const;

private:
    std::vector<std::string> lines_;
};

template <class... Pieces>
void ReportLine(const Pieces&... pieces) {
    std::ostringstream line;
    (line << ... << pieces);
    CurrentReportSink().ReportedLine(line.str());
}

}  // namespace keelson
