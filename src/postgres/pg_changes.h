// The change counter of a PostgreSQL database: one row that the converter
// bumps inside every chart transaction (and when it makes or alters
// tables), so a tile reader learns of a commit by reading one number in
// its snapshot instead of reading the chart list again on a timer.
#pragma once

namespace keelson {

inline constexpr const char* kChangeCounterTable = "CHANGE_COUNTER";

// Made when missing, on a new database and on one written before it.
inline constexpr const char* kCreateChangeCounter =
    "CREATE TABLE IF NOT EXISTS \"CHANGE_COUNTER\" (\"ONE_ROW\" boolean PRIMARY KEY DEFAULT true "
    "CHECK (\"ONE_ROW\"), \"CHANGES\" bigint NOT NULL DEFAULT 0)";
inline constexpr const char* kFillChangeCounter =
    "INSERT INTO \"CHANGE_COUNTER\" (\"ONE_ROW\", \"CHANGES\") VALUES (true, 0) ON CONFLICT DO NOTHING";
// Run last in a transaction: the row lock is held only until its commit.
inline constexpr const char* kBumpChangeCounter = "UPDATE \"CHANGE_COUNTER\" SET \"CHANGES\" = \"CHANGES\" + 1";
inline constexpr const char* kReadChangeCounter = "SELECT \"CHANGES\" FROM \"CHANGE_COUNTER\"";

}  // namespace keelson
