// ISO 8211 reader throughput: opens each real cell (tests/data) and extracts every
// subfield of every field of every record; prints MB/s per cell, best of
// several runs.
//
//   bench_reader [CELLS_DIR] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <cpl_vsi.h>

#include "iso8211/iso8211.h"

namespace {

// Counts over one read of one cell, which main resets before each run, so the printed counts and
// checksum come from the last run alone.
struct Totals {
    int64_t records = 0;
    int64_t values = 0;
    double sum = 0;  // keeps the extraction from being optimised away
};

// Walks every record, every field and every repetition of it, and reads each subfield from where
// the one before it stopped. If a cell cannot be opened the whole program exits with 1.
void ReadCell(const std::string& path, Totals& totals) {
    keelson::Iso8211File file;
    if (!file.Open(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    while (keelson::DataRecord* record = file.NextRecord()) {
        ++totals.records;
        for (keelson::RecordField& field : record->fields) {
            const int32_t repeats = field.RepetitionCount();
            int32_t offset = 0;
            for (int32_t r = 0; r < repeats; ++r) {
                for (keelson::SubfieldDefinition& subfield : field.definition->subfields) {
                    // The offset is clamped to the field's size, so `at` never points past the
                    // field's end. Once the offset has passed the size, `left` is zero or below
                    // and goes to the read as it is.
                    const unsigned char* at = field.data + std::min(offset, field.size);
                    const int32_t left = field.size - offset;
                    int32_t consumed = 0;
                    switch (subfield.valueType) {
                        case keelson::SubfieldDefinition::kInteger:
                            totals.sum += subfield.ReadInt(at, left, &consumed);
                            break;
                        case keelson::SubfieldDefinition::kFloat:
                            totals.sum += subfield.ReadDouble(at, left, &consumed);
                            break;
                        default:
                            // For text and every other value type, only the first byte of the
                            // value read goes into the sum.
                            totals.sum += static_cast<unsigned char>(subfield.ReadText(at, left, &consumed)[0]);
                    }
                    // The offset moves by the bytes consumed, so the next subfield, and the next
                    // repetition after the last subfield, starts where this one ended.
                    offset += consumed;
                    ++totals.values;
                }
            }
        }
    }
}

// Lists two levels: each entry under the root, then the names in each entry that end in ".000".
// For example, root/A/A.000 is kept and root/A/A.001 is not. The list is sorted so that output
// order does not depend on the directory's order.
std::vector<std::string> BaseCells(const std::string& root) {
    std::vector<std::string> files;
    char** cells = VSIReadDir(root.c_str());
    // A null list from VSIReadDir reads as no entries.
    for (char** cell = cells; cell != nullptr && *cell != nullptr; ++cell) {
        const std::string dir = root + "/" + *cell;
        char** names = VSIReadDir(dir.c_str());
        for (char** name = names; name != nullptr && *name != nullptr; ++name) {
            const std::string n = *name;
            // The size check above 4 leaves out a name that is only ".000".
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".000") == 0) files.push_back(dir + "/" + n);
        }
        CSLDestroy(names);
    }
    CSLDestroy(cells);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root = KEELSON_SOURCE_DIR "/tests/data";
    if (argc > 1) root = argv[1];
    // Runs default to 7. A count below 1, or one atoi cannot read (it gives 0), becomes 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    const std::vector<std::string> files = BaseCells(root);
    if (files.empty()) {
        std::fprintf(stderr, "no cells under %s\n", root.c_str());
        return 1;
    }
    double allBytes = 0;
    double allSeconds = 0;
    for (const std::string& path : files) {
        VSIStatBufL stat;
        // A file whose size cannot be read is skipped and counts towards neither total.
        if (VSIStatL(path.c_str(), &stat) != 0) continue;
        const double megabytes = static_cast<double>(stat.st_size) / 1e6;
        // Starting this high means the first run always replaces it.
        double best = 1e30;
        Totals totals;
        for (int run = 0; run < runs; ++run) {
            totals = Totals();
            const auto start = std::chrono::steady_clock::now();
            ReadCell(path, totals);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            best = std::min(best, elapsed.count());
        }
        // The last line's rate is total megabytes over the summed best times, not a mean of the
        // cells' rates. For example, 2 MB in 0.1 s and 1 MB in 0.1 s give 15 MB/s.
        allBytes += megabytes;
        allSeconds += best;
        std::printf("%-40s %7.2f MB %7lld records %9lld values %8.1f MB/s  (checksum %.0f)\n",
                    path.substr(path.rfind('/') + 1).c_str(), megabytes, static_cast<long long>(totals.records),
                    static_cast<long long>(totals.values), megabytes / best, totals.sum);
    }
    // The empty 43-wide field pads over the records and values columns, so the rate lines up with
    // the cells' rates.
    std::printf("%-40s %7.2f MB %43s %8.1f MB/s\n", "all cells", allBytes, "", allBytes / allSeconds);
    return 0;
}
