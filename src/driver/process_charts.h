// The conversion run: every chart file through the fixed sequence load
// catalogue -> read cell -> complete topology -> bind -> write each layer.
#pragma once

#include <string>
#include <vector>

namespace keelson {

// Converts `chartFiles`, in order, into the SpatiaLite database at `dbPath`.
// Progress and failures are printed; nothing is returned or thrown.
void processCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
                   const std::string& resourceFolder);

}  // namespace keelson
