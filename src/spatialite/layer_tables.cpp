// The ten layer tables of a chart level, each with a registered Geometry
// column, an R*Tree spatial index and an index for the writers' existence test.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "db/layer_sink.h"
#include "db/printed_lines.h"
#include "spatialite/chart_tables.h"
#include "spatialite/layer_columns.h"
#include "spatialite/spatialite_handler.h"
#include "sqlite/sqlite.h"

namespace keelson {
namespace {

const char* const kLevels[] = {"10"};

}  // namespace

const char* SqliteType(ColumnType type) {
    switch (type) {
        case ColumnType::kInteger:
            return "INTEGER";
        case ColumnType::kDouble:
            return "DOUBLE";
        case ColumnType::kText:
            return "TEXT";
    }
    return "TEXT";
}

const char* SqliteOwnColumns(Layer layer) {
    switch (layer) {
        case Layer::AreaCommonA:
            return " OBJNAM TEXT, NOBJNM TEXT,  FillType INTEGER, SCAMIN INTEGER)";
        case Layer::AreaCommonL:
            return " OBJNAM TEXT, NOBJNM TEXT, LineType INTEGER, SCAMIN INTEGER)";
        case Layer::AreaCommonM:
            return " OBJNAM TEXT, NOBJNM TEXT, MarkerName1 TEXT,  MarkerName2 TEXT,  ORIENT DOUBLE, SCAMIN INTEGER)";
        case Layer::LineCommonML:
            return " OBJNAM TEXT, NOBJNM TEXT, CATEGORY INTEGER, SCAMIN INTEGER)";
        case Layer::PointCommonIcon:
            return " OBJNAM TEXT, NOBJNM TEXT, CATEGORY INTEGER, CATEGORY_S INTEGER, VAL1 DOUBLE, VAL2 DOUBLE,"
                   " SCAMIN INTEGER)";
        case Layer::PointSoundg:
        case Layer::AreaLndare:
            return " OBJNAM TEXT, NOBJNM TEXT, SCAMIN INTEGER)";
        case Layer::AreaDepare:
        case Layer::AreaDrgare:
            return " DRVAL1 DOUBLE, DRVAL2 DOUBLE, SCAMIN INTEGER)";
        case Layer::AreaObstrn:
            return " OBJNAM TEXT, NOBJNM TEXT, FILLTYPE INTEGER, SCAMIN INTEGER)";
        case Layer::AreaDepareTiled:
            return " DRVAL1 DOUBLE, DRVAL2 DOUBLE,";
        case Layer::AreaLndareTiled:
            return " OBJNAM TEXT, NOBJNM TEXT,";
        case Layer::FeatureAttributes:
        case Layer::FeatureCollection:
            return "";  // kCreateFeatureAttributes, kCreateFeatureCollection
    }
    return "";
}

namespace {

// A table made before a column of its layer existed gets it now, after its
// Geometry; the rows already there hold NULL in it until their chart is
// written again.
void AddLaterColumns(sqlite3* db, const std::string& table, const LayerSchema& definition) {
    std::vector<Column> missing = LaterColumns(definition);
    if (missing.empty()) return;
    Statement columns;
    if (columns.Prepare(db, "PRAGMA table_info(" + table + ")") != SQLITE_OK) return;
    while (columns.Step() == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(columns.get(), 1);
        if (name == nullptr) continue;
        const std::string present = reinterpret_cast<const char*>(name);
        missing.erase(std::remove_if(missing.begin(), missing.end(),
                                     [&](const Column& column) {
                                         return sqlite3_stricmp(column.name, present.c_str()) == 0;
                                     }),
                      missing.end());
    }
    columns.Finalize();
    for (const Column& column : missing) {
        Exec(db, "ALTER TABLE " + table + " ADD COLUMN " + column.name + " " + SqliteType(column.type));
    }
}

}  // namespace

void DBHandler_Spatialite::PrepareChartTables() {
    if (tablesPrepared_) return;
    sqlite3* const db = Connection();
    // One transaction for all of it: SpatiaLite's AddGeometryColumn and
    // CreateSpatialIndex each run a dozen statements, and every one of them
    // on its own would be a commit with its syncs (over a thousand for the
    // ten tables). Inside a chart's transaction this one does nothing.
    const Transaction transaction(db);
    for (const char* level : kLevels) {
        PrintLine(LineLevel::kDebug, "init chart level tables: %s\n", level);
        for (const LayerSchema& definition : LevelLayers()) {
            const std::string table = std::string(definition.prefix) + level;
            std::string sql = "CREATE TABLE IF NOT EXISTS " + table +
                              " (PK_UID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT," +
                              " CHARTID INTEGER, RCID INTEGER," + " OBJL INTEGER,";
            sql += SqliteOwnColumns(definition.layer);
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
    Exec(db, kCreateFeatureAttributes);
    Exec(db, kCreateFeatureCollection);
    Exec(db, kIndexFeatureCollection);
    tablesPrepared_ = true;
}

void DBHandler_Spatialite::EnsureGeometryColumn(const std::string& table, const char* type) {
    sqlite3* const db = Connection();
    {
        Statement check;
        if (check.Prepare(db, "select count(*) from sqlite_master where name = '" + table +
                                  "' and sql LIKE '%Geometry%'") != SQLITE_OK) {
            PrintFailure("sql_check_geom_column SQL error: %s\n", sqlite3_errmsg(db));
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
        PrintFailure("sql_check_spatialindex SQL error: %s\n", sqlite3_errmsg(db));
    } else if (check.Step() == SQLITE_ROW && check.ColumnInt(0) == 0) {
        check.Finalize();
        Exec(db, "SELECT CreateSpatialIndex('" + table + "', 'Geometry')");
    }
}

}  // namespace keelson
