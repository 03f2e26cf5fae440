/*
 * Collects error, exception and warning lines while installed, passing every line on unchanged to
 * the sink that was current before it.
 */
#include "driver/chart_lines.h"

namespace keelson {

// next_ is declared before scope_, so it captures the previous sink before this one is installed.
ChartLines::ChartLines() : next_(CurrentReportSink()), scope_(*this) {}

void ChartLines::Keep(LineLevel level, const std::string& text) {
    if (level == LineLevel::kError || level == LineLevel::kException) failures.push_back(text);
    if (level == LineLevel::kWarning) warnings.push_back(text);
}

void ChartLines::Reported(LineLevel level, LineStream stream, const std::string& text) {
    Keep(level, text);
    next_.Reported(level, stream, text);
}

void ChartLines::Shown(LineLevel level, const std::string& text) {
    Keep(level, text);
    next_.Shown(level, text);
}

}  // namespace keelson
