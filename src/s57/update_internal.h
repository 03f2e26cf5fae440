// Pieces the update readers share inside src/s57: the edition read from a
// DSID record, and GDAL's error reports kept off the standard error stream
// while a file's own failure is reported in one line.
#pragma once

#include <string>

#include <cpl_error.h>

#include "iso8211/iso8211.h"
#include "s57/updates.h"

namespace keelson {

// An EDTN or UPDN text: a whole unsigned number, white space around it
// allowed, up to 999999999 (nine digits, so that the next update number
// still fits).
// False, the value untouched, for any other text.
bool ParseEditionNumber(const std::string& text, int32_t& value);

// Fills EXPP, EDTN, UPDN, ISDT and UADT from a record led by a DSID field.
// False with the reason when the record is no DSID record, is short, or
// EDTN or UPDN is not a number.
bool EditionFromRecord(DataRecord& record, CellEdition& edition, std::string& reason);

// While alive, GDAL's error reports are kept (CPLGetLastErrorMsg) but not
// printed.
class QuietGdalErrors {
public:
    QuietGdalErrors() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietGdalErrors() { CPLPopErrorHandler(); }
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;

    // The last report on one line, or empty.
    static std::string LastMessage();
};

}  // namespace keelson
