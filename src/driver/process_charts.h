// The conversion run: every chart file through the fixed sequence load
// catalogue -> read cell -> complete topology -> bind -> write each layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace keelson {

// What a caller may ask of a run beyond its three arguments; the defaults
// give the plain conversion.
struct ProcessOptions {
    // Apply each base cell's update files (NAME.001, ...) before writing it.
    bool applyUpdates = false;
    // Asked between charts and between a chart's layers; true stops the run
    // (the chart being written is rolled back whole).
    std::function<bool()> interrupted;
};

// Converts `chartFiles`, in order, into the SpatiaLite database at `dbPath`.
// Progress and failures are printed; nothing is returned or thrown.
void processCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
                   const std::string& resourceFolder, const ProcessOptions& options = {});

}  // namespace keelson
