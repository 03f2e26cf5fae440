// A chart is its cell: what a run does when one cell comes twice, in its
// chart list or in the registry of a database written while charts were
// known by their path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "s57/updates.h"

namespace keelson {

class DBH_Base;

// What the DSIDs of one entry of the chart list say, read before the run.
struct ListedCell {
    bool read = false;  // a base cell whose DSID was read
    std::string dsnm;
    int32_t edition = 0;
    int32_t update = 0;  // after the update files applied, when they are
    // The entry converted instead: a later file of the same cell (later
    // edition and update; at equal ones the later in the list). Entries
    // of that file's own path are not replaced by it.
    std::optional<size_t> supersededBy;
};

// Reads each entry's DSID (and, with `applyUpdates`, its update files'),
// printing nothing; an entry `admit` refuses is not read.
std::vector<ListedCell> ListCells(const std::vector<std::string>& files, bool applyUpdates, const AdmitFile& admit);

// The paths every entry of which is skipped for a later file of its cell.
std::set<std::string> SkippedPaths(const std::vector<std::string>& files, const std::vector<ListedCell>& cells);

// The line an entry that another file of its cell replaces is skipped with
// (a [WARNING]).
void PrintSkipped(const std::string& path, const ListedCell& cell, const std::string& laterPath,
                  const ListedCell& later);

// Removes, in one transaction, every registry row whose cell another row
// also holds (the newest edition and update stays), with its layer rows,
// coverage and CHART_EDITION rows; one [WARNING] line for each. Failures are
// reported and leave the database as it was.
void MendRegistry(DBH_Base& handler);

}  // namespace keelson
