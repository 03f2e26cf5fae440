// A layer's rows written without SpatiaLite's per-row triggers, and their
// work done once for all of them before the layer commits.
//
// SpatiaLite keeps a geometry column's R*Tree and its last-insert time with
// triggers that run on every inserted row; the R*Tree one formats and parses
// an SQL statement per row, which made it most of a conversion's time. The
// triggers stay in the schema for every other writer: only this connection
// switches them off while it writes a layer, and back on afterwards.
#pragma once

#include <cstdint>
#include <string>

#include <sqlite3.h>

namespace keelson {

class SpatialIndexBatch {
public:
    // Switches the connection's triggers off when every trigger on `table`
    // is one SpatiaLite made for the table's one geometry column (so Fill
    // can do all that they do); otherwise the triggers stay on and do their
    // own work. The rows the table gets after this (rowid above its highest
    // now) are the batch's. Call inside the transaction that writes them.
    SpatialIndexBatch(sqlite3* db, const std::string& table);
    // Triggers back as they were, whatever happened.
    ~SpatialIndexBatch();
    SpatialIndexBatch(const SpatialIndexBatch&) = delete;
    SpatialIndexBatch& operator=(const SpatialIndexBatch&) = delete;

    // True while the batch does the triggers' work itself.
    bool Deferred() const { return deferred_; }

    // Triggers back on, then what SpatiaLite's INSERT triggers would have
    // done for the batch's rows: one R*Tree box per row with a geometry
    // (formatted and read back as the trigger does, so the float boxes are
    // the same bit for bit) and the table's last_insert time, once. Returns
    // SQLITE_OK or the failing result code (message in sqlite3_errmsg).
    int Fill();

private:
    void RestoreTriggers();

    sqlite3* db_;
    std::string table_;
    std::string geometryColumn_;
    bool deferred_ = false;
    bool rtree_ = false;       // SpatiaLite's R*Tree trigger was there
    bool insertTime_ = false;  // its last_insert trigger was there
    int triggersBefore_ = 1;
    int64_t lastRowidBefore_ = INT64_MIN;
};

// Whether every trigger on `table` is one SpatiaLite made for the column
// `geometryColumn`: the type check, the R*Tree and the time stamps.
bool OnlySpatiaLiteTriggers(sqlite3* db, const std::string& table, const std::string& geometryColumn,
                            bool* rtree, bool* insertTime);

}  // namespace keelson
