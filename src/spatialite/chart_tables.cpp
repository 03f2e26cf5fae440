// CHART_EDITION and CHART_COVERAGE in a SQLite database, and a chart's
// removal from it.
#include "spatialite/chart_tables.h"

#include <cstdio>
#include <map>
#include <utility>

#include "db/chart_coverage.h"
#include "db/layer_sink.h"
#include "db/printed_lines.h"
#include "spatialite/layer_columns.h"
#include "sqlite/sqlite.h"

namespace keelson {
namespace {

// Counts sqlite_master rows of type 'table' with this exact name. Indexes and views never match,
// and a statement that fails to prepare reads as "no such table".
bool TableExists(sqlite3* db, const std::string& name) {
    Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!query) return false;
    query.BindText(1, name);
    return query.Step() == SQLITE_ROW && query.ColumnInt(0) > 0;
}

// A NULL column comes back as an empty string, so callers cannot tell NULL from ''.
std::string ColumnText(const Statement& statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement.get(), column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// Always returns false, so a caller can end with `return Report(...)`. The step name becomes the
// prefix of the printed line.
bool Report(sqlite3* db, const char* step) {
    PrintFailure("%s SQL error: %s\n", step, sqlite3_errmsg(db));
    return false;
}

// Executes a statement that returns no rows; false (reported) on failure.
bool Run(sqlite3* db, const std::string& sql, const char* step) {
    // Any result other than SQLITE_OK is printed under `step` and turns into false.
    if (Exec(db, sql) == SQLITE_OK) return true;
    return Report(db, step);
}

// Same as Report, but always prefixed with the coverage table's name.
bool ReportCoverage(sqlite3* db) {
    PrintFailure("%s SQL error: %s\n", kChartCoverageTable, sqlite3_errmsg(db));
    return false;
}

// The same test as TableExists, with the coverage table's name fixed in the SQL.
bool CoverageTableExists(sqlite3* db) {
    Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'CHART_COVERAGE'");
    return query && query.Step() == SQLITE_ROW && query.ColumnInt(0) > 0;
}

}  // namespace

bool ChartEditionTableExists(sqlite3* db) { return TableExists(db, kChartEditionTable); }

// `stored` is reset first, so every early return leaves only the fields set so far. A database
// without the registry holds no such chart and still returns true.
bool LookUpChart(sqlite3* db, const ChartIdentity& identity, StoredChart& stored, bool report) {
    stored = StoredChart{};
    if (!TableExists(db, "CHART_FILE_NAME")) return true;
    // The row BindChart finds.
    const int rc = FindChart(db, identity, stored.chartUid, stored.name, &stored.named);
    // A miss clears whatever FindChart wrote into `stored`, so the caller sees defaults: not
    // registered, not covered.
    if (rc == SQLITE_DONE) {
        stored = StoredChart{};
        return true;
    }
    // With `report` false, `report && Report(...)` short-circuits to false without printing.
    // Either way, a read error is false.
    if (rc != SQLITE_ROW) return report && Report(db, "CHART_FILE_NAME");
    // Registered from here on, even if the CHART_EDITION read below fails.
    stored.registered = true;
    stored.covered = HasChartCoverage(db, stored.chartUid);

    // No edition table: the chart stays registered with a default edition, and true is returned.
    if (!ChartEditionTableExists(db)) return true;
    // By name: a table of an older layout lacks the later columns.
    Statement row;
    if (row.Prepare(db, "SELECT * FROM CHART_EDITION WHERE CHART_UID = ?") != SQLITE_OK) {
        return report && Report(db, kChartEditionTable);
    }
    row.BindInt(1, stored.chartUid);
    const int found = row.Step();
    // A registered chart without an edition row keeps the default edition.
    if (found == SQLITE_DONE) return true;
    if (found != SQLITE_ROW) return report && Report(db, kChartEditionTable);
    std::map<std::string, int> columns;
    // Maps each returned column name to its position, so the lookups below work whatever the
    // table's column order.
    for (int i = 0; i < sqlite3_column_count(row.get()); ++i) columns[sqlite3_column_name(row.get(), i)] = i;
    auto text = [&](const char* name) {
        const auto it = columns.find(name);
        return it == columns.end() ? std::string() : ColumnText(row, it->second);
    };
    auto number = [&](const char* name) {
        const auto it = columns.find(name);
        // A column missing from an older table reads as 0 here, and as an empty string in `text`.
        return it == columns.end() ? 0 : static_cast<int32_t>(row.ColumnInt(it->second));
    };
    ChartEdition edition;
    edition.edition = number("EDTN");
    edition.update = number("UPDN");
    edition.baseUpdate = number("BASE_UPDN");
    edition.baseIssueDate = text("BASE_ISDT");
    edition.updateIssueDate = text("UPDN_ISDT");
    edition.applicationDate = text("UADT");
    edition.files = SplitFiles(text("FILES"));
    edition.identities = SplitIdentities(text("FILE_SIZES"), text("FILE_CRCS"), edition.files.size());
    const auto complete = columns.find("COMPLETE");
    // Only an explicit 0 counts as incomplete. A missing COMPLETE column (older table) or a NULL
    // value both read as complete.
    edition.complete = complete == columns.end() || sqlite3_column_type(row.get(), complete->second) == SQLITE_NULL ||
                       row.ColumnInt(complete->second) != 0;
    stored.edition = std::move(edition);
    return true;
}

bool WriteChartEdition(sqlite3* db, int32_t chartUid, const ChartEdition& edition) {
    // CREATE TABLE IF NOT EXISTS lists every column, so a new table needs no ALTERs below.
    if (!Run(db,
             std::string("CREATE TABLE IF NOT EXISTS ") + kChartEditionTable +
                 " (CHART_UID INTEGER NOT NULL PRIMARY KEY, EDTN INTEGER, UPDN INTEGER, BASE_UPDN INTEGER,"
                 " BASE_ISDT TEXT, UPDN_ISDT TEXT, UADT TEXT, FILES TEXT, FILE_SIZES TEXT, FILE_CRCS TEXT,"
                 " COMPLETE INTEGER)",
             kChartEditionTable)) {
        return false;
    }
    // A table of an older layout gets the later columns (in the chart's
    // transaction, like the row).
    std::map<std::string, bool> present;
    {
        Statement columns(db, std::string("PRAGMA table_info(") + kChartEditionTable + ")");
        if (!columns) return Report(db, kChartEditionTable);
        while (columns.Step() == SQLITE_ROW) present[ColumnText(columns, 1)] = true;
    }
    // Adds each column of kAddedEditionColumns that the table lacks. The first failing ALTER stops
    // the write.
    for (const Column& column : kAddedEditionColumns) {
        if (present.count(column.name) == 0 &&
            !Run(db,
                 std::string("ALTER TABLE ") + kChartEditionTable + " ADD COLUMN " + column.name + " " +
                     SqliteType(column.type),
                 kChartEditionTable)) {
            return false;
        }
    }
    Statement insert;
    // CHART_UID is the primary key, so OR REPLACE overwrites the chart's earlier row instead of
    // failing on the duplicate.
    if (insert.Prepare(db, std::string("INSERT OR REPLACE INTO ") + kChartEditionTable +
                               " (CHART_UID, EDTN, UPDN, BASE_UPDN, BASE_ISDT, UPDN_ISDT, UADT, FILES, FILE_SIZES,"
                               " FILE_CRCS, COMPLETE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") != SQLITE_OK) {
        return Report(db, kChartEditionTable);
    }
    insert.BindInt(1, chartUid);
    insert.BindInt(2, edition.edition);
    insert.BindInt(3, edition.update);
    insert.BindInt(4, edition.baseUpdate);
    insert.BindText(5, edition.baseIssueDate);
    insert.BindText(6, edition.updateIssueDate);
    insert.BindText(7, edition.applicationDate);
    insert.BindText(8, JoinFiles(edition.files));
    insert.BindText(9, JoinSizes(edition.identities));
    insert.BindText(10, JoinCrcs(edition.identities));
    // Stored as 1 or 0. LookUpChart reads any nonzero value back as true.
    insert.BindInt(11, edition.complete ? 1 : 0);
    if (insert.Step() != SQLITE_DONE) return Report(db, kChartEditionTable);
    return true;
}

bool WriteChartSources(sqlite3* db, int32_t chartUid, const std::vector<ChartSource>& sources) {
    if (!Run(db,
             std::string("CREATE TABLE IF NOT EXISTS ") + kChartSourceTable +
                 " (CHART_UID INTEGER NOT NULL, SEQ INTEGER NOT NULL, FILE TEXT, BYTES BLOB,"
                 " PRIMARY KEY (CHART_UID, SEQ))",
             kChartSourceTable) ||
        !Run(db, std::string("DELETE FROM ") + kChartSourceTable + " WHERE CHART_UID = " + std::to_string(chartUid),
             kChartSourceTable)) {
        return false;
    }
    Statement insert;
    if (insert.Prepare(db, std::string("INSERT INTO ") + kChartSourceTable +
                               " (CHART_UID, SEQ, FILE, BYTES) VALUES (?, ?, ?, ?)") != SQLITE_OK) {
        return Report(db, kChartSourceTable);
    }
    for (size_t seq = 0; seq < sources.size(); ++seq) {
        // Resets and clears the previous row's bindings before each reuse of the statement.
        insert.ResetAndClear();
        insert.BindInt(1, chartUid);
        // SEQ is the vector index, starting at 0, which ReadChartSources orders by.
        insert.BindInt(2, static_cast<int64_t>(seq));
        insert.BindText(3, sources[seq].file);
        insert.BindBlob(4, sources[seq].bytes.data(), static_cast<int>(sources[seq].bytes.size()));
        if (insert.Step() != SQLITE_DONE) return Report(db, kChartSourceTable);
    }
    return true;
}

bool ReadChartSources(sqlite3* db, int32_t chartUid, std::vector<ChartSource>& sources) {
    sources.clear();
    // A database without the table reads as a chart with no sources, returning true.
    if (!TableExists(db, kChartSourceTable)) return true;
    Statement rows;
    if (rows.Prepare(db, std::string("SELECT FILE, BYTES FROM ") + kChartSourceTable +
                             " WHERE CHART_UID = ? ORDER BY SEQ") != SQLITE_OK) {
        return Report(db, kChartSourceTable);
    }
    rows.BindInt(1, chartUid);
    int rc = SQLITE_ROW;
    while ((rc = rows.Step()) == SQLITE_ROW) {
        // An empty or NULL BLOB comes back as a null pointer. It is read as an empty string rather
        // than constructed from null.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows.get(), 1));
        const int size = sqlite3_column_bytes(rows.get(), 1);
        sources.push_back({ColumnText(rows, 0), bytes == nullptr ? std::string() : std::string(bytes, size)});
    }
    // The loop stops on any non-row result; only SQLITE_DONE means every row was read.
    if (rc != SQLITE_DONE) return Report(db, kChartSourceTable);
    return true;
}

std::vector<std::string> ChartLayerTables(sqlite3* db) {
    std::vector<std::string> tables;
    Statement names(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    // If the query cannot be prepared, the result is an empty list, the same as a database with no
    // layer tables.
    if (!names) return tables;
    while (names.Step() == SQLITE_ROW) {
        std::string name = ColumnText(names, 0);
        // sqlite_master lists every table, so only names IsLayerTable accepts are kept, in name
        // order.
        if (IsLayerTable(name)) tables.push_back(std::move(name));
    }
    return tables;
}

bool RemoveChartRows(sqlite3* db, int32_t chartUid) {
    const std::string uid = std::to_string(chartUid);
    for (const std::string& table : ChartLayerTables(db)) {
        // Each layer's spatial index table is named after it. For example, table DEPARE gives
        // "idx_DEPARE_Geometry".
        const std::string index = "idx_" + table + "_Geometry";
        // The index entries go first. Their pkids are found through the layer rows, and once those
        // rows are deleted the subselect would match nothing.
        if (TableExists(db, index) &&
            !Run(db,
                 "DELETE FROM " + QuotedIdentifier(index) + " WHERE pkid IN (SELECT PK_UID FROM " +
                     QuotedIdentifier(table) + " WHERE CHARTID = " + uid + ")",
                 "DELETE")) {
            return false;
        }
        if (!Run(db, "DELETE FROM " + QuotedIdentifier(table) + " WHERE CHARTID = " + uid, "DELETE")) return false;
    }
    // Neither table has a geometry index, and each is skipped when the database lacks it.
    for (const char* table : {kFeatureAttributesTable, kFeatureCollectionTable}) {
        if (TableExists(db, table) &&
            !Run(db, std::string("DELETE FROM ") + table + " WHERE CHARTID = " + uid, "DELETE")) {
            return false;
        }
    }
    // Coverage is removed last, together with its own R*Tree box.
    return RemoveChartCoverage(db, chartUid);
}

bool RemoveChart(sqlite3* db, int32_t chartUid) {
    // The chart's data rows go first. Its edition, source and registry rows follow.
    if (!RemoveChartRows(db, chartUid)) return false;
    const std::string uid = std::to_string(chartUid);
    if (ChartEditionTableExists(db) &&
        !Run(db, std::string("DELETE FROM ") + kChartEditionTable + " WHERE CHART_UID = " + uid, "DELETE")) {
        return false;
    }
    if (TableExists(db, kChartSourceTable) &&
        !Run(db, std::string("DELETE FROM ") + kChartSourceTable + " WHERE CHART_UID = " + uid, "DELETE")) {
        return false;
    }
    // The registry row goes last, after every table keyed by its CHART_UID.
    return Run(db, "DELETE FROM CHART_FILE_NAME WHERE CHART_UID = " + uid, "DELETE");
}

bool WriteChartCoverage(sqlite3* db, int32_t chartUid, const ChartCoverage& coverage) {
    // SpatiaLite's triggers check the geometry's type and keep the R*Tree.
    Statement insert;
    // CHARTID is the table's INTEGER PRIMARY KEY, so OR IGNORE leaves an existing row of the chart
    // untouched and still returns true. The WKB is read with SRID 4326 and stored as a
    // MultiPolygon.
    if (insert.Prepare(db,
                       "INSERT OR IGNORE INTO CHART_COVERAGE (CHARTID, CSCL, INTU, SOURCE, Geometry)"
                       " VALUES (?, ?, ?, ?, CastToMultiPolygon(GeomFromWKB(?, 4326)))") != SQLITE_OK) {
        return ReportCoverage(db);
    }
    insert.BindInt(1, chartUid);
    // An absent scale or INTU is left unbound, so the column gets NULL.
    if (coverage.cscl) insert.BindInt(2, *coverage.cscl);
    if (coverage.intu) insert.BindInt(3, *coverage.intu);
    insert.BindText(4, coverage.source);
    // Empty WKB leaves the geometry parameter NULL.
    if (!coverage.wkb.empty()) insert.BindBlob(5, coverage.wkb.data(), static_cast<int>(coverage.wkb.size()));
    if (insert.Step() != SQLITE_DONE) return ReportCoverage(db);
    return true;
}

bool RemoveChartCoverage(sqlite3* db, int32_t chartUid) {
    if (!CoverageTableExists(db)) return true;
    const std::string uid = std::to_string(chartUid);
    // Any sqlite_master entry with this name counts, whatever its type.
    Statement index(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_CHART_COVERAGE_Geometry'");
    const bool indexed = index && index.Step() == SQLITE_ROW && index.ColumnInt(0) > 0;
    // Finalized before the deletes, so no read statement is left pending on the connection while
    // they run.
    index.Finalize();
    // The box explicitly, whether SpatiaLite's triggers run or not.
    if (indexed && Exec(db, "DELETE FROM idx_CHART_COVERAGE_Geometry WHERE pkid = " + uid) != SQLITE_OK) {
        return ReportCoverage(db);
    }
    // Removing a chart that has no coverage row deletes nothing and still returns true.
    if (Exec(db, "DELETE FROM CHART_COVERAGE WHERE CHARTID = " + uid) != SQLITE_OK) return ReportCoverage(db);
    return true;
}

bool HasChartCoverage(sqlite3* db, int32_t chartUid) {
    // False covers both "no table" and a prepare failure below, so false does not prove the
    // database was read.
    if (!CoverageTableExists(db)) return false;
    Statement query(db, "SELECT count(*) FROM CHART_COVERAGE WHERE CHARTID = ?");
    if (!query) return false;
    query.BindInt(1, chartUid);
    // CHARTID is the primary key, so the count is 0 or 1.
    return query.Step() == SQLITE_ROW && query.ColumnInt(0) > 0;
}

}  // namespace keelson
