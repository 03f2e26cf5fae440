// What is printed while one chart is taken through its steps that says it
// failed, kept for the caller: the converter's and the database's failure
// and warning lines, the loader's report lines and GDAL's errors as a
// chart's load reported them (see Transcript::Replay). Each still goes where
// it went before. GDAL's errors outside a load (the DSIDs read at the
// chart's turn, geometry operations while it is written) are printed by
// whatever handler the caller has, and not kept.
#pragma once

#include <string>
#include <vector>

#include "db/printed_lines.h"
#include "s57/report.h"

namespace keelson {

// Installed on the calling thread from construction to destruction; nests
// with the scopes of the loader's reports.
class ChartLines final : private PrintedLineObserver, private ReportSink {
public:
    ChartLines();
    ChartLines(const ChartLines&) = delete;
    ChartLines& operator=(const ChartLines&) = delete;

    std::vector<std::string> failures;
    std::vector<std::string> warnings;

private:
    void Printed(PrintedKind kind, const std::string& line) override;
    void ReportedLine(const std::string& line) override;

    ReportSink& next_;  // where the loader's report lines went before
    PrintedLineScope printed_;
    ReportScope reports_;
};

}  // namespace keelson
