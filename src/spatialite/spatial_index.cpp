/*
 * Writes a layer's rows with SpatiaLite's INSERT triggers switched off on this connection, then
 * does their work once for the whole batch. The constructor finds the table's single registered
 * geometry column and compares every trigger on the table, after normalizing, with the eight
 * SpatiaLite makes for that column. It notes whether the R*Tree and insert-time triggers are
 * there, records the highest rowid, and turns the connection's triggers off. Fill turns them back
 * on, adds R*Tree boxes for the rows above that rowid and stamps last_insert once; the destructor
 * restores the triggers if Fill never ran.
 */
#include "spatialite/spatial_index.h"

#include <cctype>
#include <optional>
#include <vector>

#include "sqlite/sqlite.h"

namespace keelson {
namespace {

// Whitespace runs as one space, letters in lower case: SQL's own
// indifference, so that a trigger compares by what it does.
std::string Normalized(std::string_view sql) {
    std::string text;
    text.reserve(sql.size());
    // Leading and trailing whitespace vanish: the flag is raised only after some text exists, and
    // a space is written only before a following character. So "  CREATE\n\tTRIGGER  x " becomes
    // "create trigger x".
    bool space = false;
    for (char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            space = !text.empty();
            continue;
        }
        if (space) text += ' ';
        space = false;
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Fill only reproduces the three INSERT roles. The kOther triggers fire only on UPDATE or DELETE,
// so they may stay in the schema without any work being lost.
enum class TriggerRole { kTypeCheck, kInsertTime, kRtreeInsert, kOther };

struct KnownTrigger {
    TriggerRole role;
    std::string sql;  // normalized
};

// The triggers AddGeometryColumn and CreateSpatialIndex make for table T,
// column G (SpatiaLite 4.2 and later). Only the first three fire on INSERT.
std::vector<KnownTrigger> SpatiaLiteTriggers(const std::string& t, const std::string& g) {
    // The same row filter appears in the type check and in all three time bodies. The text must
    // match SpatiaLite's exactly, since the comparison is of the whole trigger.
    const std::string match = "WHERE Lower(f_table_name) = Lower('" + t +
                              "') AND Lower(f_geometry_column) = Lower('" + g + "')";
    const std::string typeCheck = " FOR EACH ROW BEGIN SELECT RAISE(ROLLBACK, '" + t + "." + g +
                                  " violates Geometry constraint [geom-type or SRID not allowed]')"
                                  " WHERE (SELECT geometry_type FROM geometry_columns " +
                                  match + " AND GeometryConstraints(NEW.\"" + g +
                                  "\", geometry_type, srid) = 1) IS NULL; END";
    const auto time = [&](const char* column) {
        return std::string(" FOR EACH ROW BEGIN UPDATE geometry_columns_time SET ") + column +
               " = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') " + match + "; END";
    };
    const std::string index = "idx_" + t + "_" + g;
    const std::string alignBody = " FOR EACH ROW BEGIN DELETE FROM \"" + index +
                                  "\" WHERE pkid=NEW.ROWID; SELECT RTreeAlign('" + index +
                                  "', NEW.ROWID, NEW.\"" + g + "\"); END";
    // Produces, for example, CREATE TRIGGER "gii_T_G" AFTER INSERT ON "T". The name prefix and the
    // event together tell the eight triggers apart.
    const auto head = [&](const char* prefix, const std::string& event) {
        return "CREATE TRIGGER \"" + std::string(prefix) + t + "_" + g + "\" " + event + " ON \"" + t + "\"";
    };
    const std::string ofGeometry = " OF \"" + g + "\"";
    std::vector<KnownTrigger> triggers = {
        {TriggerRole::kTypeCheck, head("ggi_", "BEFORE INSERT") + typeCheck},
        {TriggerRole::kInsertTime, head("tmi_", "AFTER INSERT") + time("last_insert")},
        {TriggerRole::kRtreeInsert, head("gii_", "AFTER INSERT") + alignBody},
        {TriggerRole::kOther, head("ggu_", "BEFORE UPDATE" + ofGeometry) + typeCheck},
        {TriggerRole::kOther, head("tmu_", "AFTER UPDATE") + time("last_update")},
        {TriggerRole::kOther, head("tmd_", "AFTER DELETE") + time("last_delete")},
        {TriggerRole::kOther, head("giu_", "AFTER UPDATE" + ofGeometry) + alignBody},
        {TriggerRole::kOther, head("gid_", "AFTER DELETE") + " FOR EACH ROW BEGIN DELETE FROM \"" + index +
                                  "\" WHERE pkid=OLD.ROWID; END"},
    };
    // Stored SQL is normalized the same way, so differences in case or spacing in sqlite_master
    // never cause a mismatch.
    for (KnownTrigger& trigger : triggers) trigger.sql = Normalized(trigger.sql);
    return triggers;
}

std::string ColumnText(const Statement& statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement.get(), column);
    return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

// The SQL of every trigger on `table`, the connection's temporary ones
// included; none when the schema cannot be read.
std::optional<std::vector<std::string>> TriggersOn(sqlite3* db, const std::string& table) {
    Statement query;
    if (query.Prepare(db,
                      "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND lower(tbl_name) = lower(?1)"
                      " UNION ALL SELECT sql FROM sqlite_temp_master"
                      " WHERE type = 'trigger' AND lower(tbl_name) = lower(?1)") != SQLITE_OK) {
        return std::nullopt;
    }
    query.BindText(1, table);
    std::vector<std::string> triggers;
    // The loop stops on any result other than a row. Only SQLITE_DONE means every trigger was
    // read, so a failure part way through gives no list rather than a partial one.
    int rc = SQLITE_ROW;
    while ((rc = query.Step()) == SQLITE_ROW) triggers.push_back(ColumnText(query, 0));
    if (rc != SQLITE_DONE) return std::nullopt;
    return triggers;
}

// The one geometry column SpatiaLite has registered for `table`; none when
// there are several, or no metadata.
std::optional<std::string> GeometryColumn(sqlite3* db, const std::string& table) {
    Statement query;
    if (query.Prepare(db, "SELECT f_geometry_column FROM geometry_columns WHERE lower(f_table_name) = lower(?)") !=
        SQLITE_OK) {
        return std::nullopt;
    }
    query.BindText(1, table);
    // No row means no registered column, and nullopt. A second row means several columns, and also
    // nullopt, so the batch never guesses which index to fill.
    if (query.Step() != SQLITE_ROW) return std::nullopt;
    std::string column = ColumnText(query, 0);
    if (query.Step() != SQLITE_DONE) return std::nullopt;
    return column;
}

}  // namespace

bool OnlySpatiaLiteTriggers(sqlite3* db, const std::string& table, const std::string& geometryColumn,
                            bool* rtree, bool* insertTime) {
    *rtree = *insertTime = false;
    const std::optional<std::vector<std::string>> triggers = TriggersOn(db, table);
    if (!triggers) return false;
    const std::vector<KnownTrigger> known = SpatiaLiteTriggers(table, geometryColumn);
    for (const std::string& sql : *triggers) {
        const std::string text = Normalized(sql);
        const KnownTrigger* found = nullptr;
        for (const KnownTrigger& candidate : known) {
            // Matching compares the whole normalized text. A trigger with a different name, event
            // or body counts as foreign.
            if (candidate.sql == text) found = &candidate;
        }
        // One foreign trigger is enough to leave all triggers on. Switching them off would
        // silently skip its work.
        if (found == nullptr) return false;
        if (found->role == TriggerRole::kRtreeInsert) *rtree = true;
        if (found->role == TriggerRole::kInsertTime) *insertTime = true;
    }
    return true;
}

SpatialIndexBatch::SpatialIndexBatch(sqlite3* db, const std::string& table) : db_(db), table_(table) {
    const std::optional<std::string> column = GeometryColumn(db_, table_);
    // Without a single column, or with a foreign trigger, the batch is never deferred, and Fill
    // and the destructor do nothing.
    if (!column || !OnlySpatiaLiteTriggers(db_, table_, *column, &rtree_, &insertTime_)) return;
    if (!rtree_ && !insertTime_) return;  // nothing the triggers do on INSERT worth taking over
    Statement last;
    if (last.Prepare(db_, "SELECT max(ROWID) FROM " + QuotedIdentifier(table_)) != SQLITE_OK ||
        last.Step() != SQLITE_ROW) {
        return;
    }
    // An empty table gives NULL, which leaves INT64_MIN so that every row counts as the batch's.
    // If max(ROWID) is 120, the batch's rows are those from 121 up.
    if (sqlite3_column_type(last.get(), 0) != SQLITE_NULL) lastRowidBefore_ = last.ColumnInt(0);
    geometryColumn_ = *column;
    // The call reports the state after it: ask first (-1 changes nothing).
    int off = -1;
    // Deferral is claimed only when the second call reports the state as 0, so a connection that
    // refused the change keeps its triggers doing the work.
    if (sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggersBefore_) == SQLITE_OK &&
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off) == SQLITE_OK && off == 0) {
        deferred_ = true;
    }
}

SpatialIndexBatch::~SpatialIndexBatch() { RestoreTriggers(); }

void SpatialIndexBatch::RestoreTriggers() {
    if (!deferred_) return;
    // Restores the value read in the constructor rather than forcing triggers on, so a connection
    // that already had them off keeps them off.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, triggersBefore_, nullptr);
    deferred_ = false;
}

int SpatialIndexBatch::Fill() {
    if (!deferred_) return SQLITE_OK;
    // Triggers come back before any fill step. Even if the INSERT or UPDATE below fails, the
    // connection is not left with them off.
    RestoreTriggers();
    const std::string table = QuotedIdentifier(table_);
    const std::string column = QuotedIdentifier(geometryColumn_);
    if (rtree_) {
        // RTreeAlign, the trigger's function, writes the box into an INSERT
        // statement with "%1.12f" and SQLite reads it back; printf() formats
        // the same way and the R*Tree reads the text the same way. OR
        // REPLACE: the trigger deletes any box of the rowid first.
        const auto edge = [&](const char* function) {
            return "printf('%1.12f', " + std::string(function) + "(" + column + "))";
        };
        Statement fill;
        const std::string index = QuotedIdentifier("idx_" + table_ + "_" + geometryColumn_);
        // The lower bound is bound below, so only the batch's rows are touched. Rows whose
        // geometry has no MBR get no box. OR REPLACE overwrites a box already stored under the
        // same pkid.
        int rc = fill.Prepare(db_, "INSERT OR REPLACE INTO " + index +
                                       " (pkid, xmin, ymin, xmax, ymax) SELECT ROWID, " + edge("MbrMinX") + ", " +
                                       edge("MbrMinY") + ", " + edge("MbrMaxX") + ", " + edge("MbrMaxY") +
                                       " FROM " + table + " WHERE ROWID > ? AND MbrMinX(" + column +
                                       ") IS NOT NULL ORDER BY ROWID");
        if (rc != SQLITE_OK) return rc;
        fill.BindInt(1, lastRowidBefore_);
        rc = fill.Step();
        if (rc != SQLITE_DONE) return rc;
    }
    if (insertTime_) {
        Statement added;
        int rc = added.Prepare(db_, "SELECT 1 FROM " + table + " WHERE ROWID > ? LIMIT 1");
        if (rc != SQLITE_OK) return rc;
        added.BindInt(1, lastRowidBefore_);
        rc = added.Step();
        // If the batch added no row, the trigger would never have fired, so last_insert is left
        // alone.
        if (rc == SQLITE_DONE) return SQLITE_OK;  // no row: the trigger would not have fired
        if (rc != SQLITE_ROW) return rc;
        // One stamp covers the whole batch. The per-row trigger would have left the time of its
        // last insert, and this time comes later than any of those.
        Statement stamp;
        rc = stamp.Prepare(db_,
                           "UPDATE geometry_columns_time SET last_insert = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"
                           " WHERE Lower(f_table_name) = Lower(?) AND Lower(f_geometry_column) = Lower(?)");
        if (rc != SQLITE_OK) return rc;
        // The raw table and column names are bound here, not the quoted ones, because Lower()
        // compares them as they are stored in geometry_columns_time.
        stamp.BindText(1, table_);
        stamp.BindText(2, geometryColumn_);
        rc = stamp.Step();
        if (rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
}

}  // namespace keelson
