// One conversion run as its own process, for timing against other tools and
// for profiling: the cells given, in order, into the database given.
//
//   bench_convert [--updates] DB RESOURCE_DIR CELL...
//
// With --updates each base cell is read with its update files applied and
// its edition compared with the database's record (apply_updates).
//
// The driver's progress lines go to standard output as in any run, a line at
// a time, so that a reader can time each chart by its "Loading chart file"
// line.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/process_charts.h"

int main(int argc, char** argv) {
    keelson::ProcessOptions options;
    if (argc > 1 && std::string(argv[1]) == "--updates") {
        options.applyUpdates = true;
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--updates] DB RESOURCE_DIR CELL...\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> cells(argv + 3, argv + argc);
    keelson::processCharts(argv[1], cells, argv[2], options);
    return 0;
}
