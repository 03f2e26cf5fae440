// The ten layer tables of a chart level, each with a registered Geometry
// column, an R*Tree spatial index and an index for the writers' existence test.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "db/chart_coverage.h"
#include "db/layer_sink.h"
#include "db/sqlite.h"

namespace keelson {
namespace {

const char* const kLevels[] = {"10"};

// A table made before a column of its layer existed gets it now, after its
// Geometry; the rows already there hold NULL in it until their chart is
// written again.
void AddLaterColumns(sqlite3* db, const std::string& table, const LayerSchema& definition) {
    std::vector<DeclaredColumn> missing = LaterColumns(definition);
    if (missing.empty()) return;
    Statement columns;
    if (columns.Prepare(db, "PRAGMA table_info(" + table + ")") != SQLITE_OK) return;
    while (columns.Step() == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(columns.get(), 1);
        if (name == nullptr) continue;
        const std::string present = reinterpret_cast<const char*>(name);
        missing.erase(std::remove_if(missing.begin(), missing.end(),
                                     [&](const DeclaredColumn& column) {
                                         return sqlite3_stricmp(column.name.c_str(), present.c_str()) == 0;
                                     }),
                      missing.end());
    }
    columns.Finalize();
    for (const DeclaredColumn& column : missing) {
        Exec(db, "ALTER TABLE " + table + " ADD COLUMN " + column.name + " " + column.type);
    }
}

}  // namespace

void DBHandler_Spatialite::PrepareChartTables() {
    if (tablesPrepared) return;
    // One transaction for all of it: SpatiaLite's AddGeometryColumn and
    // CreateSpatialIndex each run a dozen statements, and every one of them
    // on its own would be a commit with its syncs (over a thousand for the
    // ten tables). Inside a chart's transaction this one does nothing.
    const Transaction transaction(db);
    for (const char* level : kLevels) {
        std::printf("init chart level tables: %s\n", level);
        for (const LayerSchema& definition : LevelLayers()) {
            const std::string table = std::string(definition.prefix) + level;
            std::string sql = "CREATE TABLE IF NOT EXISTS " + table +
                              " (PK_UID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT," +
                              " CHARTID INTEGER, RCID INTEGER," + " OBJL INTEGER,";
            for (const char* piece : definition.ownPieces) sql += piece;
            Exec(db, sql);
            AddLaterColumns(db, table, definition);
            EnsureGeometryColumn(table, definition.geometryType);
            // Every insert asks whether (CHARTID, RCID) is already there;
            // without an index that is a scan of the whole layer per row.
            Exec(db, "CREATE INDEX IF NOT EXISTS idx_" + table + "_CHARTID_RCID ON " + table +
                         " (CHARTID, RCID)");
        }
    }
    Exec(db, kCreateChartCoverage);
    EnsureGeometryColumn(kChartCoverageTable, "MULTIPOLYGON");
    tablesPrepared = true;
}

void DBHandler_Spatialite::EnsureGeometryColumn(const std::string& table, const char* type) {
    {
        Statement check;
        if (check.Prepare(db, "select count(*) from sqlite_master where name = '" + table +
                                  "' and sql LIKE '%Geometry%'") != SQLITE_OK) {
            std::printf("sql_check_geom_column SQL error: %s\n", sqlite3_errmsg(db));
        } else if (check.Step() == SQLITE_ROW && check.ColumnInt(0) == 0) {
            check.Finalize();
            const bool xyz = table.find("POINT_SOUNDG") != std::string::npos;
            Exec(db, "SELECT AddGeometryColumn('" + table + "', 'Geometry', 4326, '" + type +
                         (xyz ? "', 3)" : "', 2)"));
        }
    }
    Statement check;
    if (check.Prepare(db, "select count(*) from sqlite_master where name = 'idx_" + table +
                              "_Geometry'") != SQLITE_OK) {
        std::printf("sql_check_spatialindex SQL error: %s\n", sqlite3_errmsg(db));
    } else if (check.Step() == SQLITE_ROW && check.ColumnInt(0) == 0) {
        check.Finalize();
        Exec(db, "SELECT CreateSpatialIndex('" + table + "', 'Geometry')");
    }
}

}  // namespace keelson
