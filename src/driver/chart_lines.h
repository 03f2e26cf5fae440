// What is reported while one chart is taken through its steps that says it
// failed, kept for the caller: the converter's and the database's error,
// exception and warning lines, the loader's report lines and GDAL's errors
// as a chart's load reported them (see Transcript::Replay). Each still goes
// where it went before. GDAL's errors outside a load (the DSIDs read at the
// chart's turn, geometry operations while it is written) go to whatever
// handler the caller has, and are not kept.
#pragma once

#include <string>
#include <vector>

#include "s57/report.h"

namespace keelson {

// Installed on the calling thread from construction to destruction; nests
// with the other report sinks.
class ChartLines final : private ReportSink {
public:
    ChartLines();
    ChartLines(const ChartLines&) = delete;
    ChartLines& operator=(const ChartLines&) = delete;

    std::vector<std::string> failures;
    std::vector<std::string> warnings;

private:
    void Reported(LineLevel level, LineStream stream, const std::string& text) override;
    void Shown(LineLevel level, const std::string& text) override;
    void Keep(LineLevel level, const std::string& text);

    ReportSink& next_;  // where the lines went before
    ReportScope scope_;
};

}  // namespace keelson
