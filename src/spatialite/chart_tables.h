// CHART_EDITION and CHART_COVERAGE in a SQLite database (see
// db/chart_editions.h and db/chart_coverage.h for what they hold), and a
// chart's removal. Failures are printed ("CHART_EDITION SQL error: ...",
// "CHART_COVERAGE SQL error: ...", "DELETE SQL error: ...") and returned as
// false; the caller ends the chart's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "db/chart_coverage.h"
#include "db/chart_editions.h"

namespace keelson {

// Whether the database has CHART_EDITION.
bool ChartEditionTableExists(sqlite3* db);

// False (reported, unless `report` is false) when the database cannot be
// read; a database without the registry or the side table simply holds no
// such chart or row.
bool LookUpChart(sqlite3* db, const ChartIdentity& identity, StoredChart& stored, bool report = true);

// The registry (spatialite/chart_registry.cpp). A registry made before DSNM
// was recorded gets the column (reported on failure).
bool AddRegistryDsnm(sqlite3* db);
// The registry row of `identity`'s cell: SQLITE_ROW with its CHART_UID and
// CHART_NAME (`named`: found by its DSNM, not by a path of a row without
// it), SQLITE_DONE for none, else SQLite's error code.
int FindChart(sqlite3* db, const ChartIdentity& identity, int32_t& uid, std::string& name, bool* named);
// The row takes the cell's path and DSNM (reported on failure).
bool MoveChart(sqlite3* db, int32_t uid, const ChartIdentity& identity);
// Every registry row with its CHART_EDITION state (reported on failure).
bool ListCharts(sqlite3* db, std::vector<RegisteredChart>& rows);

// Creates CHART_EDITION when missing and writes the chart's row over any
// earlier one.
bool WriteChartEdition(sqlite3* db, int32_t chartUid, const ChartEdition& edition);

// Creates CHART_SOURCE when missing; the chart's rows replace any earlier ones.
bool WriteChartSources(sqlite3* db, int32_t chartUid, const std::vector<ChartSource>& sources);
// The chart's rows in SEQ order; none without the table.
bool ReadChartSources(sqlite3* db, int32_t chartUid, std::vector<ChartSource>& sources);

// Every layer table of the database (the ten of each level and the tiled
// ones), as found in sqlite_master.
std::vector<std::string> ChartLayerTables(sqlite3* db);

// Deletes the chart's rows from every layer table, its FEATURE_ATTRIBUTES
// and FEATURE_COLLECTION rows and its CHART_COVERAGE row, their R*Tree entries first (explicitly, so it holds whether
// SpatiaLite's triggers run or not).
bool RemoveChartRows(sqlite3* db, int32_t chartUid);

// The chart's rows, its CHART_EDITION and CHART_SOURCE rows and its registry row.
bool RemoveChart(sqlite3* db, int32_t chartUid);

// The table itself is made with the layers' (its geometry column and spatial
// index as theirs).
inline constexpr const char* kCreateChartCoverage =
    "CREATE TABLE IF NOT EXISTS CHART_COVERAGE (CHARTID INTEGER PRIMARY KEY, CSCL INTEGER, INTU INTEGER,"
    " SOURCE TEXT)";
// FEATURE_ATTRIBUTES (db/layer_sink.h), made with the layers: one B-tree on
// its key, which is what the rows are written and read by.
inline constexpr const char* kCreateFeatureAttributes =
    "CREATE TABLE IF NOT EXISTS FEATURE_ATTRIBUTES (CHARTID INTEGER NOT NULL, RCID INTEGER NOT NULL, OBJL INTEGER,"
    " ACRONYM TEXT, ATTRIBUTES TEXT, PRIMARY KEY (CHARTID, RCID)) WITHOUT ROWID";
// FEATURE_COLLECTION (layers/layer_schema.h), made with the layers: its key,
// and an index by member for the pick report.
inline constexpr const char* kCreateFeatureCollection =
    "CREATE TABLE IF NOT EXISTS FEATURE_COLLECTION (CHARTID INTEGER NOT NULL, RCID INTEGER NOT NULL, OBJL INTEGER,"
    " ACRONYM TEXT, OBJNAM TEXT, SEQ INTEGER NOT NULL, RIND INTEGER, MEMBER_LNAM TEXT, MEMBER_RCID INTEGER,"
    " MEMBER_OBJL INTEGER, MEMBER_ACRONYM TEXT, PRIMARY KEY (CHARTID, RCID, SEQ)) WITHOUT ROWID";
inline constexpr const char* kIndexFeatureCollection =
    "CREATE INDEX IF NOT EXISTS idx_FEATURE_COLLECTION_MEMBER ON FEATURE_COLLECTION (CHARTID, MEMBER_RCID)";
// Adds the chart's row unless it has one (the chart's rows are removed
// before a chart replaces them).
bool WriteChartCoverage(sqlite3* db, int32_t chartUid, const ChartCoverage& coverage);
// The chart's row and its R*Tree box, when the table is there.
bool RemoveChartCoverage(sqlite3* db, int32_t chartUid);
// Whether the chart has a row; false without the table.
bool HasChartCoverage(sqlite3* db, int32_t chartUid);

}  // namespace keelson
