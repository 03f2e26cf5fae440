// The floor under a conversion: only writing its output. Copies every row of
// the layer tables of a converted database (blobs as they are, PK_UID left
// to the target) into a target database that has the same tables, geometry
// columns, spatial indexes and existence-test indexes: one transaction for
// all of it (as a conversion commits a chart) and one prepared statement per
// table, as a writer that had its rows ready would do, with SpatiaLite's
// triggers off and each table's R*Tree filled in bulk (SpatialIndexBatch, as
// the conversion does).
//
//   bench_floor SOURCE_DB TARGET_DB
//
// A TARGET_DB that does not exist is created first the way a conversion
// creates it (spatial metadata and the layer tables, through the database
// handler), so a fresh conversion and a fresh floor pay for the same set-up.
// Prints the set-up and copy times and the number of rows copied.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "spatialite/spatialite_handler.h"
#include "db/layer_sink.h"
#include "spatialite/spatial_index.h"
#include "sqlite/sqlite.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::vector<std::string> CopiedColumns(sqlite3* db, const std::string& table) {
    std::vector<std::string> columns;
    keelson::Statement info(db, "PRAGMA table_info(" + table + ")");
    while (info && info.Step() == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
        if (name != "PK_UID") columns.push_back(name);
    }
    return columns;
}

// One table: one statement, every source row bound as it is, then its boxes.
long CopyTable(sqlite3* source, sqlite3* target, const std::string& table) {
    const std::vector<std::string> columns = CopiedColumns(source, table);
    if (columns.empty()) return 0;
    std::string list;
    std::string marks;
    for (const std::string& column : columns) {
        list += (list.empty() ? "\"" : ", \"") + column + "\"";
        marks += marks.empty() ? "?" : ", ?";
    }
    keelson::Statement select(source, "SELECT " + list + " FROM " + table + " ORDER BY PK_UID");
    keelson::SpatialIndexBatch index(target, table);
    keelson::Statement insert(target, "INSERT INTO " + table + " (" + list + ") VALUES (" + marks + ")");
    if (!select || !insert) {
        std::fprintf(stderr, "%s: %s\n", table.c_str(), sqlite3_errmsg(target));
        return 0;
    }
    long rows = 0;
    const int count = static_cast<int>(columns.size());
    while (select.Step() == SQLITE_ROW) {
        insert.ResetAndClear();
        for (int i = 0; i < count; ++i) {
            sqlite3_stmt* row = select.get();
            switch (sqlite3_column_type(row, i)) {
                case SQLITE_INTEGER:
                    insert.BindInt(i + 1, sqlite3_column_int64(row, i));
                    break;
                case SQLITE_FLOAT:
                    insert.BindDouble(i + 1, sqlite3_column_double(row, i));
                    break;
                case SQLITE_TEXT:
                    insert.BindText(i + 1, std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(row, i)),
                                                            static_cast<size_t>(sqlite3_column_bytes(row, i))));
                    break;
                case SQLITE_BLOB:
                    insert.BindBlob(i + 1, sqlite3_column_blob(row, i), sqlite3_column_bytes(row, i));
                    break;
                default:
                    break;  // NULL: left unbound
            }
        }
        const int rc = insert.Step();
        if (rc != SQLITE_DONE) {
            std::fprintf(stderr, "%s: %s\n", table.c_str(), sqlite3_errmsg(target));
            break;
        }
        ++rows;
    }
    insert.Finalize();
    if (index.Fill() != SQLITE_OK) std::fprintf(stderr, "%s: %s\n", table.c_str(), sqlite3_errmsg(target));
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE_DB TARGET_DB\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(argv[1], &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    struct stat status {};
    const bool fresh = ::stat(argv[2], &status) != 0;

    keelson::DBHandler_Spatialite handler;
    if (!handler.InitDB(argv[2])) return 1;
    if (fresh) handler.PrepareChartTables();
    const double setup = Seconds(start);

    const auto copyStart = std::chrono::steady_clock::now();
    long rows = 0;
    keelson::Exec(handler.Connection(), "BEGIN");
    for (const keelson::LayerSchema& layer : keelson::LevelLayers()) {
        rows += CopyTable(source, handler.Connection(), std::string(layer.prefix) + "10");
    }
    keelson::Exec(handler.Connection(), "COMMIT");
    const double copy = Seconds(copyStart);
    handler.CloseDB();
    sqlite3_close(source);
    std::printf("floor: setup %.3f s, copy %.3f s, %ld rows\n", setup, copy, rows);
    return 0;
}
