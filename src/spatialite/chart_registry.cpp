// The chart registry: one CHART_FILE_NAME row per cell (its DSNM), whose
// CHART_UID every layer row carries as CHARTID.
#include <cstdio>
#include <utility>

#include "db/printed_lines.h"
#include "spatialite/chart_tables.h"
#include "spatialite/spatialite_handler.h"
#include "sqlite/sqlite.h"

namespace keelson {
namespace {

std::string ColumnText(const Statement& statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement.get(), column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

bool RegistryExists(sqlite3* db) {
    Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'CHART_FILE_NAME'");
    return query && query.Step() == SQLITE_ROW && query.ColumnInt(0) > 0;
}

}  // namespace

bool AddRegistryDsnm(sqlite3* db) {
    if (!RegistryExists(db)) return true;
    {
        Statement columns(db, "SELECT count(*) FROM pragma_table_info('CHART_FILE_NAME') WHERE name = 'DSNM'");
        if (columns && columns.Step() == SQLITE_ROW && columns.ColumnInt(0) > 0) return true;
    }
    if (Exec(db, "ALTER TABLE CHART_FILE_NAME ADD COLUMN DSNM TEXT") == SQLITE_OK) return true;
    PrintFailure("CHART_FILE_NAME SQL error: %s\n", sqlite3_errmsg(db));
    return false;
}

int FindChart(sqlite3* db, const ChartIdentity& identity, int32_t& uid, std::string& name, bool* named) {
    if (named != nullptr) *named = false;
    Statement byCell;
    int rc = byCell.Prepare(db, "SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME WHERE DSNM = ?"
                                " ORDER BY CHART_UID LIMIT 1");
    if (rc != SQLITE_OK) return rc;
    byCell.BindText(1, identity.cell);
    rc = byCell.Step();
    if (rc == SQLITE_ROW) {
        uid = static_cast<int32_t>(byCell.ColumnInt(0));
        name = ColumnText(byCell, 1);
        if (named != nullptr) *named = true;
        return SQLITE_ROW;
    }
    if (rc != SQLITE_DONE) return rc;
    // A row registered before DSNM was recorded.
    Statement unnamed;
    rc = unnamed.Prepare(db, "SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME WHERE DSNM IS NULL OR DSNM = ''"
                             " ORDER BY CHART_UID");
    if (rc != SQLITE_OK) return rc;
    std::vector<std::pair<int32_t, std::string>> rows;
    while ((rc = unnamed.Step()) == SQLITE_ROW) {
        rows.emplace_back(static_cast<int32_t>(unnamed.ColumnInt(0)), ColumnText(unnamed, 1));
    }
    if (rc != SQLITE_DONE) return rc;
    uid = MatchUnnamed(rows, identity);
    for (const auto& [rowUid, rowName] : rows) {
        if (rowUid == uid) name = rowName;
    }
    return uid < 0 ? SQLITE_DONE : SQLITE_ROW;
}

bool MoveChart(sqlite3* db, int32_t uid, const ChartIdentity& identity) {
    Statement update;
    if (update.Prepare(db, "UPDATE CHART_FILE_NAME SET CHART_NAME = ?, DSNM = ? WHERE CHART_UID = ?") != SQLITE_OK) {
        PrintFailure("CHART_FILE_NAME SQL error: %s\n", sqlite3_errmsg(db));
        return false;
    }
    update.BindText(1, identity.path);
    update.BindText(2, identity.cell);
    update.BindInt(3, uid);
    if (update.Step() == SQLITE_DONE) return true;
    PrintFailure("CHART_FILE_NAME SQL error: %s\n", sqlite3_errmsg(db));
    return false;
}

bool ListCharts(sqlite3* db, std::vector<RegisteredChart>& rows) {
    rows.clear();
    if (!RegistryExists(db)) return true;
    const std::string sql =
        ChartEditionTableExists(db)
            ? "SELECT r.CHART_UID, r.CHART_NAME, r.DSNM, e.CHART_UID IS NOT NULL, e.EDTN, e.UPDN FROM CHART_FILE_NAME r"
              " LEFT JOIN CHART_EDITION e ON e.CHART_UID = r.CHART_UID ORDER BY r.CHART_UID"
            : "SELECT CHART_UID, CHART_NAME, DSNM, 0, 0, 0 FROM CHART_FILE_NAME ORDER BY CHART_UID";
    Statement query;
    int rc = query.Prepare(db, sql);
    while (rc == SQLITE_OK && (rc = query.Step()) == SQLITE_ROW) {
        RegisteredChart row;
        row.uid = static_cast<int32_t>(query.ColumnInt(0));
        row.name = ColumnText(query, 1);
        row.dsnm = ColumnText(query, 2);
        row.recorded = query.ColumnInt(3) != 0;
        row.edition = static_cast<int32_t>(query.ColumnInt(4));
        row.update = static_cast<int32_t>(query.ColumnInt(5));
        rows.push_back(std::move(row));
        rc = SQLITE_OK;
    }
    if (rc == SQLITE_DONE) return true;
    PrintFailure("CHART_FILE_NAME SQL error: %s\n", sqlite3_errmsg(db));
    return false;
}

bool DBHandler_Spatialite::BindChart(Chart& bound) {
    sqlite3* const db = Connection();
    chart = &bound;
    buoyFeatures.clear();  // collected again for this chart when first needed

    Exec(db, std::string("CREATE TABLE IF NOT EXISTS ") + "CHART_FILE_NAME" +
                 " (CHART_UID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT," + " CHART_NAME TEXT," +
                 " CHART_SCALE INTEGER, " + " CHART_LEVEL INTEGER," + " DSNM TEXT)");

    auto unbind = [this, db] {
        // Keeping the previous chart's identifier would file this chart's
        // rows under that chart; with no identifier the writers' statements
        // do not prepare and write nothing.
        PrintFailure("CHART_FILE_NAME SQL error: %s\n", sqlite3_errmsg(db));
        chartUid = -1;
        chartUidText.clear();
    };

    const ChartIdentity identity = IdentityOf(bound.dsid.dsnm, bound.fileName);
    std::string name;
    bool named = false;
    const int rc = FindChart(db, identity, chartUid, name, &named);
    // A chart registered under this cell, from this folder, needs no write.
    // One read from another folder takes its path; one registered before
    // DSNM was recorded gets it.
    if (rc == SQLITE_ROW && (!named || name != identity.path)) {
        if (!keelson::MoveChart(db, chartUid, identity)) {
            chartUid = -1;
            chartUidText.clear();
            return false;
        }
    } else if (rc == SQLITE_DONE) {
        // One statement looks and inserts, so that no other writer of the
        // file can register the cell in between: a cell is never registered
        // twice.
        Statement insert;
        if (insert.Prepare(db, "INSERT INTO CHART_FILE_NAME (CHART_NAME, CHART_SCALE, CHART_LEVEL, DSNM)"
                               " SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM CHART_FILE_NAME WHERE DSNM = ?)") !=
            SQLITE_OK) {
            unbind();
            return false;
        }
        insert.BindText(1, bound.fileName);
        insert.BindInt(2, bound.dspm.cscl);
        insert.BindInt(3, bound.chartLevel);
        insert.BindText(4, identity.cell);
        insert.BindText(5, identity.cell);
        // The registry row the database refused (read-only, locked, full),
        // reported with the database's own reason.
        if (insert.Step() != SQLITE_DONE || FindChart(db, identity, chartUid, name, nullptr) != SQLITE_ROW) {
            unbind();
            return false;
        }
    } else if (rc != SQLITE_ROW) {
        unbind();
        return false;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", chartUid);
    chartUidText = text;
    return true;
}

}  // namespace keelson
