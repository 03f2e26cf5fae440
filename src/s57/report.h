// The converter's report lines: the loader's diagnostics (one line per
// failure, its pieces written back to back) and the progress and failure
// lines the driver and the database handler print. A line goes to the sink
// the calling thread has installed (a chart read ahead keeps its lines until
// its turn, the update applier collects its loader's lines into its own, a
// run with an event sink hands them over), else whole onto the standard
// stream it names. Nothing here touches a stream's buffer but to write, so
// threads never share state but the streams themselves.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace keelson {

// How much a line matters: its tag ("[DEBUG]", "[ERROR]", ...) as data.
enum class LineLevel { kDebug, kInfo, kWarning, kError, kException };
// The stream the line is printed on when nothing else takes it.
enum class LineStream { kStdout, kStderr };

class ReportSink {
public:
    // `text` without its newline.
    virtual void Reported(LineLevel level, LineStream stream, const std::string& text) = 0;
    // A line shown by other means (GDAL's error handler): kept by a sink
    // that keeps lines, shown by none.
    virtual void Shown(LineLevel level, const std::string& text) {
        (void)level;
        (void)text;
    }

protected:
    ~ReportSink() = default;
};

// The standard streams: a standard output line written into stdout's buffer
// (as printf does), a standard error line written whole, ended by a newline
// and a flush, one thread at a time.
ReportSink& StandardStreams();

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

// Keeps the texts of the lines reported to it.
class CollectedReports final : public ReportSink {
public:
    void Reported(LineLevel, LineStream, const std::string& text) override { lines_.push_back(text); }
    const std::vector<std::string>& Lines() const { return lines_; }
    // The lines joined by "; ".
    std::string Joined() const;

private:
    std::vector<std::string> lines_;
};

// A loader failure: an error line on standard error.
template <class... Pieces>
void ReportLine(const Pieces&... pieces) {
    std::ostringstream line;
    (line << ... << pieces);
    CurrentReportSink().Reported(LineLevel::kError, LineStream::kStderr, line.str());
}

// A line for standard output.
inline void ReportOutput(LineLevel level, const std::string& text) {
    CurrentReportSink().Reported(level, LineStream::kStdout, text);
}

}  // namespace keelson
