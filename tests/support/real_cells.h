#pragma once
// The real NOAA cells kept in the source tree under tests/data, each in a
// folder of its name with its update files (US5BOSCD/US5BOSCD.000, .001, ...).

#include <string>
#include <string_view>
#include <vector>

namespace keelson::testing {

// ${KEELSON_SOURCE_DIR}/tests/data (the environment variable, else the source
// folder the tests were built from).
std::string RealCellsDir();
// The path of a cell file such as "US5BOSCD/US5BOSCD.000". The file belongs
// to the repository: a missing one fails the calling test.
std::string RealCell(std::string_view relativePath);
// Every cell file (*.000 and updates, or base cells only), sorted by path.
std::vector<std::string> RealCellFiles(bool baseOnly);

}  // namespace keelson::testing
