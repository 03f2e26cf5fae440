// One conversion run as its own process, for timing against other tools and
// for profiling: the cells given, in order, into the database given.
//
//   bench_convert DB RESOURCE_DIR CELL...
//
// The driver's progress lines go to standard output as in any run, a line at
// a time, so that a reader can time each chart by its "Loading chart file"
// line.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/process_charts.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DB RESOURCE_DIR CELL...\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> cells(argv + 3, argv + argc);
    keelson::processCharts(argv[1], cells, argv[2]);
    return 0;
}
