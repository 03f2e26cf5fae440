#include "driver/chart_lines.h"

namespace keelson {

ChartLines::ChartLines() : next_(CurrentReportSink()), printed_(*this), reports_(*this) {}

void ChartLines::Printed(PrintedKind kind, const std::string& line) {
    (kind == PrintedKind::kFailure ? failures : warnings).push_back(line);
}

void ChartLines::ReportedLine(const std::string& line) {
    failures.push_back(line);
    next_.ReportedLine(line);
}

}  // namespace keelson
