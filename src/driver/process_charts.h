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
    // Called on the calling thread before each entry of `chartFiles` is
    // taken on (its index; not for entries an interruption leaves out), with
    // everything printed until then flushed: what is printed after it up to
    // the next call (or the end) is that entry's.
    std::function<void(size_t index)> chartStarting;
    // Read each chart on a second thread while the one before it is written
    // (a chart whose edition is tracked when what the database holds says it
    // will be read); what the reading prints comes out at the chart's turn,
    // as if it had been read then.
    bool loadAhead = true;
    // Check each cell and update file that an exchange-set catalogue
    // (CATALOG.031 in its folder or a folder above) lists against the
    // CRC-32 listed, before anything of it is read. A base cell that fails
    // is not converted; an update file that fails ends its chain before it.
    bool checkCrc = true;
};

// Converts `chartFiles`, in order, into the database at `dbPath`: PostGIS
// for a PostgreSQL connection string (a postgresql:// URI or libpq keywords),
// the SpatiaLite file at that path otherwise.
// Progress and failures are printed; nothing is returned or thrown.
void processCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
                   const std::string& resourceFolder, const ProcessOptions& options = {});

}  // namespace keelson
