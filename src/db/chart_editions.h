// Where each chart of a database stands in its S-57 update chain, and the
// removal of a chart's rows. The side table CHART_EDITION sits beside the
// registry CHART_FILE_NAME, one row per CHART_UID:
//
//   CHART_EDITION (CHART_UID INTEGER NOT NULL PRIMARY KEY, EDTN INTEGER,
//                  UPDN INTEGER, BASE_UPDN INTEGER, BASE_ISDT TEXT,
//                  UPDN_ISDT TEXT, UADT TEXT, FILES TEXT, FILE_SIZES TEXT,
//                  FILE_CRCS TEXT, COMPLETE INTEGER)
//
// FILE_SIZES and FILE_CRCS hold each file's length in bytes and CRC-32 (eight
// hexadecimal digits), one a line beside FILES; COMPLETE is 0 for a chart
// that reported errors while it was read. The last three came later: a
// table without them gets them when a row is next written, and its rows
// read as not knowing their files' bytes.
// Each target keeps the table in its own SQL (spatialite/chart_tables.h,
// pg/pg_editions.cpp); what is here is the row as data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layers/columns.h"
#include "exchange/file_identity.h"

namespace keelson {

inline constexpr const char* kChartEditionTable = "CHART_EDITION";

// One CHART_EDITION row.
struct ChartEdition {
    int32_t edition = 0;          // EDTN of the base cell
    int32_t update = 0;           // UPDN of the last update applied; the base cell's own when none
    int32_t baseUpdate = 0;       // UPDN of the base cell: updates baseUpdate+1 .. update were applied
    std::string baseIssueDate;    // ISDT of the base cell
    std::string updateIssueDate;  // ISDT of the last update applied; empty when none
    std::string applicationDate;  // UADT of the base cell
    std::vector<std::string> files;  // the base cell, then the update files applied (FILES: one a line)
    // Each file's length and CRC-32 as it was read; empty when not recorded
    // (a row written before they were).
    std::vector<FileIdentity> identities;
    // False when the chart reported errors while it was read: it is read
    // again on every run until it converts cleanly.
    bool complete = true;

    bool operator==(const ChartEdition& other) const;
};

// The files a chart was read from, as delivered, kept so that update files
// delivered later can be applied to it without its earlier files at hand:
//
//   CHART_SOURCE (CHART_UID INTEGER NOT NULL, SEQ INTEGER NOT NULL,
//                 FILE TEXT, BYTES BLOB, PRIMARY KEY (CHART_UID, SEQ))
//
// SEQ 0 is the base cell, then each update file applied, in order; FILE is
// the path it was read from (as in CHART_EDITION's FILES). An encrypted
// file is kept as delivered, encrypted. Written with CHART_EDITION, in the
// chart's transaction; a chart converted without its edition recorded has
// none.
inline constexpr const char* kChartSourceTable = "CHART_SOURCE";

struct ChartSource {
    std::string file;
    std::string bytes;

    bool operator==(const ChartSource& other) const { return file == other.file && bytes == other.bytes; }
};

// What a chart is, and where it was read from. The registry finds a chart
// by its cell (CHART_FILE_NAME.DSNM): the same cell read from another folder
// is the same chart, and its CHART_NAME follows the folder.
struct ChartIdentity {
    std::string cell;  // the DSID's DSNM (US5BOSCD.000); the file name of `path` when it is empty
    std::string path;  // CHART_NAME: the cell path as given
};
ChartIdentity IdentityOf(const std::string& dsnm, const std::string& path);
// The part of `path` after its last '/' or '\'.
std::string LastPathComponent(const std::string& path);

// A registry row without DSNM (written before the column existed) that is
// the chart of `identity`: the row of its path, else the first whose path
// ends in the cell's name; -1 for none. `unnamed`: (CHART_UID, CHART_NAME)
// in CHART_UID order.
int32_t MatchUnnamed(const std::vector<std::pair<int32_t, std::string>>& unnamed, const ChartIdentity& identity);

// A registry row, with its CHART_EDITION state when it has one.
struct RegisteredChart {
    int32_t uid = -1;
    std::string name;  // CHART_NAME
    std::string dsnm;  // empty when not recorded
    bool recorded = false;
    int32_t edition = 0;
    int32_t update = 0;
    // The cell it is: its DSNM, else its path's last component.
    std::string Cell() const;
    // "edition E update U", or "edition not recorded".
    std::string State() const;
};
// A database written while the registry keyed charts by path can hold one
// cell twice: each row to remove, with the row kept for it (the newest
// edition and update; an unrecorded state ranks lowest; then the row
// registered last).
struct DuplicateChart {
    RegisteredChart removed;
    RegisteredChart kept;
};
std::vector<DuplicateChart> DuplicateCharts(const std::vector<RegisteredChart>& rows);

// A chart as the database holds it, looked up by its identity.
struct StoredChart {
    bool registered = false;
    int32_t chartUid = -1;
    std::string name;  // its CHART_NAME: the path it was last read from
    bool named = false;  // found by its DSNM (false: a row written before DSNM was recorded)
    std::optional<ChartEdition> edition;  // none: no CHART_EDITION row for it
    // A CHART_COVERAGE row: false for a chart written before the table (and
    // the layers' SCAMIN) existed, which is then read again.
    bool covered = false;
};

// The FILES column: one path a line.
std::string JoinFiles(const std::vector<std::string>& files);
std::vector<std::string> SplitFiles(const std::string& column);
// FILE_SIZES and FILE_CRCS.
std::string JoinSizes(const std::vector<FileIdentity>& identities);
std::string JoinCrcs(const std::vector<FileIdentity>& identities);
// The identities of `count` files from the two columns; empty unless both
// hold `count` well-formed lines.
std::vector<FileIdentity> SplitIdentities(const std::string& sizes, const std::string& crcs, size_t count);

// The columns CHART_EDITION gained after it was first written.
inline constexpr Column kAddedEditionColumns[] = {
    {"FILE_SIZES", ColumnType::kText},
    {"FILE_CRCS", ColumnType::kText},
    {"COMPLETE", ColumnType::kInteger},
};

// True for the name of a layer table: a layer's prefix (AREA_COMMON_A_, ...)
// followed by its level in decimal.
bool IsLayerTable(std::string_view name);

}  // namespace keelson
