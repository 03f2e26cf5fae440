#include "spatialite/spatialite_handler.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>

#include <spatialite.h>

#include "db/printed_lines.h"
#include "spatialite/chart_tables.h"
#include "sqlite/sqlite.h"

namespace keelson {
namespace {

// How long a statement waits for a lock another connection holds (a reader
// of the database, a second conversion) before it fails with "database is
// locked".
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

DBHandler_Spatialite::~DBHandler_Spatialite() { CloseDB(); }

bool DBHandler_Spatialite::InitDB(const std::string& path) {
    // One thread uses the connection (the writer; charts are read ahead
    // without it), so SQLite need not lock it around every call.
    CloseDB();
    tablesPrepared_ = false;
    sqlite3* opened = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    connection_.reset(opened);  // also a failed open leaves a handle to close
    sqlite3* const db = opened;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // A file that is not a database opens fine; the first read tells.
        rc = Exec(db, "SELECT count(*) FROM sqlite_master");
    }
    if (rc != SQLITE_OK) {
        PrintFailure("[ERROR] Cannot open database %s: %s\n", path.c_str(),
                     db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return false;
    }
    // SQLite opens a file it may not write read-only without saying so;
    // every write of the run would then fail on its own.
    if (sqlite3_db_readonly(db, "main") == 1) {
        PrintFailure("[ERROR] Cannot open database %s: the file is read-only\n", path.c_str());
        return false;
    }

    // Every insert into a layer table runs SpatiaLite's triggers, so SQLite
    // keeps a statement journal for it (the pages the row touches, to undo
    // that one statement). It is thrown away when the statement ends and is
    // never part of crash recovery; in memory it costs no file writes.
    Exec(db, "PRAGMA temp_store = MEMORY");
    // A transaction larger than the page cache would spill pages to the file
    // before its COMMIT, and every spill needs the exclusive lock: with a
    // reader holding its shared lock each spill waits out the busy timeout,
    // and a large chart takes thousands of them. The cache grows instead
    // (one chart's pages); the COMMIT alone waits, once.
    Exec(db, "PRAGMA cache_spill = OFF");
    // The pages a chart reads besides those it writes (the paths down the
    // R*Trees and B-trees to where its rows go) outgrow SQLite's default
    // 2 MiB as the database grows: each was then read again from the file for
    // every row (93,000 reads for one chart into a 2 GB database, 350 with
    // room). Only pages read take the room, and ReleaseMemory hands it back
    // after each chart.
    Exec(db, "PRAGMA cache_size = -32768");

    spatialite_.reset(spatialite_alloc_connection());
    spatialite_init_ex(db, spatialite_.get(), 0);
    PrintLine(LineLevel::kInfo, "SQLite version: %s\n", sqlite3_libversion());
    PrintLine(LineLevel::kInfo, "SpatiaLite version: %s\n", spatialite_version());

    int metadata = 0;
    {
        Statement check(db, "SELECT CheckSpatialMetaData()");
        if (check && check.Step() == SQLITE_ROW) metadata = static_cast<int>(check.ColumnInt(0));
    }
    if (metadata <= 0 && Exec(db, "SELECT InitSpatialMetadata(1)") != SQLITE_OK) {
        PrintFailure("InitSpatialMetadata SQL error: %s\n", sqlite3_errmsg(db));
    }
    // A registry written before charts were known by their cell.
    AddRegistryDsnm(db);
    return true;
}

bool DBHandler_Spatialite::RecordExists(const std::string& table, int64_t rcid) {
    const std::string sql = "SELECT count(*) FROM " + table + " WHERE CHARTID = " + chartUidText +
                            " AND RCID = " + std::to_string(rcid);
    Statement query;
    if (query.Prepare(Connection(), sql) != SQLITE_OK) {
        PrintFailure("RecordExists SQL error: %s\n", sqlite3_errmsg(Connection()));
        return false;
    }
    return query.Step() == SQLITE_ROW && query.ColumnInt(0) > 0;
}

void DBHandler_Spatialite::ReleaseMemory() {
    if (connection_) sqlite3_db_release_memory(connection_.get());
#ifdef __GLIBC__
    // Freed pages stay with the allocator unless it is asked to return them.
    malloc_trim(0);
#endif
}

void DBHandler_Spatialite::SpatialiteCacheDeleter::operator()(void* cache) const noexcept {
    spatialite_cleanup_ex(cache);
}

int DBHandler_Spatialite::CloseConnection() {
    const int rc = sqlite3_close(connection_.get());
    if (rc == SQLITE_OK) connection_.release();  // closed
    connection_.reset();
    spatialite_.reset();
    return rc;
}

void DBHandler_Spatialite::CloseDB() { CloseConnection(); }

}  // namespace keelson
