// The ten layer tables of a chart level, each with a registered Geometry
// column, an R*Tree spatial index and an index for the writers' existence test.
#include <cstdio>
#include <string>
#include <vector>

#include "db/layer_sink.h"
#include "db/sqlite.h"

namespace keelson {
namespace {

const char* const kLevels[] = {"10"};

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
            EnsureGeometryColumn(table, definition.geometryType);
            // Every insert asks whether (CHARTID, RCID) is already there;
            // without an index that is a scan of the whole layer per row.
            Exec(db, "CREATE INDEX IF NOT EXISTS idx_" + table + "_CHARTID_RCID ON " + table +
                         " (CHARTID, RCID)");
        }
    }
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
