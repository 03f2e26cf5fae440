/*
 * Finds the chart cell files kept under tests/data and lists them for tests. A missing file or an
 * empty listing is reported as a non-fatal gtest failure, so the test still goes on with the path
 * or list it got.
 */
#include "support/real_cells.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace keelson::testing {

namespace fs = std::filesystem;

std::string RealCellsDir() {
    const char* source = std::getenv("KEELSON_SOURCE_DIR");
    // A set, non-empty environment variable wins over the directory compiled in.
    return std::string(source != nullptr && *source != '\0' ? source : KEELSON_SOURCE_DIR) + "/tests/data";
}

std::string RealCell(std::string_view relativePath) {
    std::string path = RealCellsDir() + "/" + std::string(relativePath);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) ADD_FAILURE() << "missing cell file " << path;
    return path;
}

std::vector<std::string> RealCellFiles(bool baseOnly) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error_code overload, a missing directory gives no entries instead of throwing, and
    // the empty-list check below reports it.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(RealCellsDir(), error)) {
        const std::string ext = entry.path().extension().string();  // ".000"
        // Only a dot and three digits count, such as ".000" or ".012"; any other extension is
        // skipped.
        if (!entry.is_regular_file() || ext.size() != 4 ||
            !std::all_of(ext.begin() + 1, ext.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            continue;
        }
        if (baseOnly && ext != ".000") continue;
        files.push_back(entry.path().string());
    }
    if (files.empty()) ADD_FAILURE() << "no cell files in " << RealCellsDir();
    // Sorting puts a base cell before its updates.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace keelson::testing
