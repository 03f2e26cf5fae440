// S-57 update files (ISO 8211 files NAME.001, NAME.002, ... beside a base
// cell NAME.000): finding them, reading where each stands in its chain from
// its DSID alone, and applying one to a loaded cell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

// Where a cell stands in its update chain, from its DSID record.
struct CellEdition {
    std::string path;
    std::string dsnm;            // DSNM: the data set's name, such as US5BOSCD.000
    int32_t expp = 0;            // 1 new data set, 2 revision (an update file)
    int32_t edition = 0;         // EDTN; 0 in an update file cancels the cell
    int32_t update = 0;          // UPDN
    std::string issueDate;       // ISDT, blanks removed
    std::string applicationDate; // UADT, blanks removed (empty in update files)
};

// The update number of a file named `stem`.NNN (NNN from 001, three digits,
// the name compared without regard to case), or 0.
int32_t UpdateFileNumber(std::string_view name, std::string_view stem);

// Reads the DDR and the DSID record of `path` and nothing more. False, with
// one stderr line naming the file and the reason, when it has no usable DSID.
bool ReadCellEdition(const std::string& path, CellEdition& edition);

// The files with `basePath`'s name and the extensions .001, .002, ...
// (case-insensitively, three digits), in ascending number: those beside
// it, and where it lies in an edition/update folder as official media lay
// cells out (CELL/EDITION/0/CELL.000), those in the other update folders of
// its edition (CELL/EDITION/N/CELL.00N).
std::vector<std::string> FindUpdateFiles(const std::string& basePath);

// The chain a base cell and the update files beside it make, decided from
// their DSIDs alone: the updates of the base's edition numbered from the
// base's UPDN + 1 on, consecutively. A gap ends the chain; an update of
// another edition is left out; each is reported on stderr with the file.
// A gap where a file named for the missing update holds another UPDN is
// reported against that file.
struct UpdatePlan {
    bool valid = false;                // the base cell's DSID was read
    CellEdition base;
    std::vector<CellEdition> updates;  // to apply, in order
    bool cancelled = false;            // an update of the chain has EDTN 0
};
// Asked of each update file before anything of it is read; false keeps it
// out (the admission says why) and the chain ends before the update its
// name numbers.
using AdmitFile = std::function<bool(const std::string& path)>;
// `listed`: update files found elsewhere (those an exchange-set catalogue
// lists), candidates beside those FindUpdateFiles finds.
UpdatePlan PlanUpdates(const std::string& basePath, const AdmitFile& admit = {},
                       const std::vector<std::string>& listed = {});

}  // namespace keelson
