/*
 * Wraps one prepared INSERT into a layer table, assembled from pieces around the table name and
 * the chart id. It is prepared once in the constructor, while transaction_ is held on the same
 * database for the object's lifetime. For each row, Row resets the statement and clears its
 * bindings, the caller binds its values, and Step runs it. SQLite errors are printed, not
 * returned.
 */
#include "db/layer_insert.h"

#include <cstdio>

namespace keelson {

LayerInsert::LayerInsert(sqlite3* db, const std::string& table, std::string_view columnPiece,
                         const std::string& chartUidText, std::string_view tailPiece)
    : db_(db), transaction_(db) {
    std::string sql = "INSERT INTO ";
    sql += table;
    sql += columnPiece;
    sql += table;
    sql += " WHERE CHARTID = ";
    sql += chartUidText;
    sql += tailPiece;
    if (statement_.Prepare(db_, sql) != SQLITE_OK) {
        std::printf("INSERT SQL error: %s\n", sqlite3_errmsg(db_));
    }
}

Statement& LayerInsert::Row() {
    statement_.ResetAndClear();
    return statement_;
}

void LayerInsert::BindGeometry(int index, const EncodedGeometry& geometry) {
    if (geometry) {
        statement_.BindBlob(index, geometry.bytes.get(), geometry.size);
    } else {
        statement_.BindNull(index);
    }
}

void LayerInsert::Step() {
    const int rc = statement_.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::printf("sqlite3_step() error: %s\n", sqlite3_errmsg(db_));
    }
}

}  // namespace keelson
