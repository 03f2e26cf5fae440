// The conversion run: every chart file through the fixed sequence load
// catalogue -> read cell -> complete topology -> bind -> write each layer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "s57/report.h"
#include "s63/encrypted_charts.h"

namespace keelson {

// How one entry of the chart list ended: what its report lines say, as
// data. The lines are reported all the same.
struct ChartResult {
    size_t index = 0;  // in the chart list
    std::string path;
    // The word of its [CHART] line (added, updated, unchanged, cancelled)
    // when its edition is tracked; "converted" when it was written without
    // (the plain conversion prints no [CHART] line); "failed" when nothing
    // of it was written: a file that does not exist or fails its CRC-32, no
    // DSID, a transaction rolled back, an exception; "skipped" when a later
    // file of the same cell (DSID DSNM) in the list is converted instead
    // (its [WARNING] line names it), or when what it brings the chart has
    // already (its [WARNING] line says so, `reason` which).
    std::string status = "failed";
    // The state it is in now, as its DSIDs give it after the updates
    // applied; -1 when not known.
    int32_t edition = -1;
    int32_t update = -1;
    // The updates applied on top of the base cell: first to last, none when
    // `firstApplied` is 0.
    int32_t firstApplied = 0;
    int32_t lastApplied = 0;
    // Reading it reported failures: it is read again on the next run.
    bool incomplete = false;
    // What the database held before: "absent", "unrecorded" (registered
    // without an edition) or "recorded" (then `wasEdition`, `wasUpdate`).
    std::string was = "absent";
    int32_t wasEdition = -1;
    int32_t wasUpdate = -1;
    // Why a chart at the edition and update the database holds was read
    // again: "files changed", "files unrecorded", "incomplete" (the words of
    // its [CHART] line) or "written before SCAMIN and coverage". Why an entry
    // was skipped: "already applied", "older edition" (an update file
    // delivered alone), "re-issue held" (a re-issued base cell at or below
    // the chart's update); empty for one another file of its cell replaced.
    // Empty otherwise.
    std::string reason;
    // The failure lines reported for it (the converter's [ERROR] and
    // [EXCEPTION] lines, the database's errors, the loader's reports, GDAL's
    // errors while it was read) and its [WARNING] lines, each without its
    // newline.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    // The rows the writers handed to each layer table, when it was written.
    std::vector<std::pair<std::string, int64_t>> rows;
};

// What a run tells its caller as it goes, on the calling thread.
class RunEvents {
public:
    // Before list entry `index` is taken on (not for entries an interruption
    // leaves out), with everything printed until then flushed: the lines
    // after it up to the next call (or the end) are that entry's.
    virtual void ChartStarted(size_t index, const std::string& path) = 0;
    // When list entry `result.index` is done, with everything printed for it
    // flushed; not for the entry an interruption stops at. When the
    // database cannot be opened every entry ends "failed" with the lines
    // that said why (and no ChartStarted).
    virtual void ChartFinished(const ChartResult& result) = 0;
    // Each report line of the run, in order, without its newline, when the
    // run's options say the lines are not printed: the driver's, the
    // database's, the loader's and GDAL's reports on the calling thread (as
    // GDAL's own handler prints them). `chart` is the list entry it belongs
    // to, none before the first and after the last.
    virtual void Line(LineLevel level, std::optional<size_t> chart, LineStream stream,
                      const std::string& text) = 0;

protected:
    ~RunEvents() = default;
};

// What a caller may ask of a run beyond its three arguments; the defaults
// give the plain conversion.
struct ProcessOptions {
    // Apply each base cell's update files (NAME.001, ...) before writing it.
    bool applyUpdates = false;
    // Asked between charts and between a chart's layers; true stops the run
    // (the chart being written is rolled back whole).
    std::function<bool()> interrupted;
    // Told of each chart as it starts and ends, when given.
    RunEvents* events = nullptr;
    // The report lines are printed on the standard streams; false hands them
    // to `events` instead, and nothing of the run is printed.
    bool printLines = true;
    // Charts worked on at once: the one being written and up to `jobs` - 1
    // after it read on threads of their own (a chart whose edition is
    // tracked when what the database holds says it will be read); 1 reads
    // each chart at its turn. What the reading prints comes out at the
    // chart's turn, as if it had been read then. Into a database that takes
    // several writers (PostGIS), `jobs` charts are written at once instead,
    // each over a connection of its own. The run's lines, events and
    // database are the same for every value.
    unsigned jobs = 2;
    // Check each cell and update file that an exchange-set catalogue
    // (CATALOG.031 in its folder or a folder above) lists against the
    // CRC-32 listed, before anything of it is read. A base cell that fails
    // is not converted; an update file that fails ends its chain before it.
    bool checkCrc = true;
    // Read S-63 encrypted cells and update files: each authenticated by its
    // signature file, decrypted with its cell permit for the HW_ID given and
    // read from memory; a file that fails is not read (its S-63 message says
    // why). Plain cells in the list are read as ever. None: no cell is decrypted.
    std::optional<s63::S63Options> s63;
};

// Converts `chartFiles`, in order, into the database at `dbPath`: PostGIS
// for a PostgreSQL connection string (a postgresql:// URI or libpq keywords),
// the SpatiaLite file at that path otherwise.
// Progress and failures are printed (or handed to the options' events);
// nothing is returned or thrown.
void processCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
                   const std::string& resourceFolder, const ProcessOptions& options = {});

}  // namespace keelson
