// Loading a cell with its update files against loading the base cell alone:
// for each real cell (tests/data), each run times S57Load of the base cell
// and then PlanUpdates and ApplyUpdate of every update file of its chain on
// the same chart. Prints the best load, the best load with updates, their
// ratio, and the best time of the updates alone.
//
//   bench_updates [CELLS_DIR] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "s57/chart.h"
#include "s57/updates.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Times {
    double load = 0, apply = 0;  // seconds
    size_t applied = 0;
};

Times LoadAndApply(const std::string& base) {
    Times times;
    keelson::Chart chart;
    auto start = std::chrono::steady_clock::now();
    if (chart.S57Load(base) != 0) {
        std::fprintf(stderr, "cannot load %s\n", base.c_str());
        std::exit(1);
    }
    times.load = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (const keelson::CellEdition& update : keelson::PlanUpdates(base).updates) {
        if (chart.ApplyUpdate(update.path) != 0) std::exit(1);
        ++times.applied;
    }
    times.apply = Seconds(start);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string root = KEELSON_SOURCE_DIR "/tests/data";
    if (argc > 1) root = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

    std::vector<std::string> bases;
    for (const fs::directory_entry& dir : fs::directory_iterator(root)) {
        if (!dir.is_directory()) continue;
        const fs::path base = dir.path() / (dir.path().filename().string() + ".000");
        if (fs::is_regular_file(base)) bases.push_back(base.string());
    }
    std::sort(bases.begin(), bases.end());
    std::printf("%-14s %8s %10s %14s %7s %12s\n", "cell", "updates", "base ms", "with updates", "ratio",
                "updates ms");
    for (const std::string& base : bases) {
        double alone = 1e30, updated = 1e30, updates = 1e30;
        size_t applied = 0;
        for (int run = 0; run < runs; ++run) {
            const Times times = LoadAndApply(base);
            alone = std::min(alone, times.load);
            updated = std::min(updated, times.load + times.apply);
            updates = std::min(updates, times.apply);
            applied = times.applied;
        }
        std::printf("%-14s %8zu %10.1f %11.1f ms %7.3f %12.2f\n", fs::path(base).filename().c_str(), applied,
                    alone * 1e3, updated * 1e3, updated / alone, updates * 1e3);
    }
    return 0;
}
