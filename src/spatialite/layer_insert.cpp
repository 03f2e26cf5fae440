#include "spatialite/layer_insert.h"

#include <cstdio>

#include "db/printed_lines.h"

namespace keelson {
namespace {

// The registry name of the chart, for reports; its CHART_UID when the
// registry cannot tell.
std::string ChartName(sqlite3* db, const std::string& chartUidText) {
    Statement name;
    if (!chartUidText.empty() &&
        name.Prepare(db, "SELECT CHART_NAME FROM CHART_FILE_NAME WHERE CHART_UID = " + chartUidText) ==
            SQLITE_OK &&
        name.Step() == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(name.get(), 0);
        if (text != nullptr && *text != '\0') return reinterpret_cast<const char*>(text);
    }
    return "with CHART_UID " + (chartUidText.empty() ? std::string("(none)") : chartUidText);
}

// Failures of the database rather than of the row: locks held by another
// connection, a full disk, I/O errors, a read-only or damaged file.
bool FailsEveryRow(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
            return true;
        default:
            return false;
    }
}

// The chart transaction open on this thread, innermost first (see
// ChartTransaction::NoteRowLost).
thread_local ChartTransaction* openCharts = nullptr;

}  // namespace

LayerInsert::LayerInsert(sqlite3* db, const std::string& table, std::string_view columnPiece,
                         const std::string& chartUidText, std::string_view tailPiece)
    : db_(db), table_(table), chartUidText_(chartUidText) {
    if (sqlite3_get_autocommit(db_) != 0) {
        began_ = Exec(db_, "BEGIN") == SQLITE_OK;
    } else {
        savepoint_ = Exec(db_, "SAVEPOINT layer_insert") == SQLITE_OK;
    }
    // Before the statement is prepared: switching triggers expires it.
    if (began_ || savepoint_) index_.emplace(db_, table_);
    const std::string test = " WHERE CHARTID = " + chartUidText;
    std::string sql = "INSERT INTO " + table;
    // The halves only inside a transaction: in autocommit another writer
    // could add the row between them.
    constexpr std::string_view kExists = "WHERE NOT EXISTS (SELECT 1 FROM ";
    const bool split = (began_ || savepoint_) && columnPiece.size() >= kExists.size() &&
                       columnPiece.substr(columnPiece.size() - kExists.size()) == kExists &&
                       !tailPiece.empty() && tailPiece.back() == ')';
    if (split) {
        sql += columnPiece.substr(0, columnPiece.size() - kExists.size());
    } else {
        sql += columnPiece;
        sql += table + test;
        sql += tailPiece;
    }
    if (row_.insert_.Prepare(db_, sql) != SQLITE_OK) {
        PrintFailure("INSERT SQL error: %s\n", sqlite3_errmsg(db_));
        ChartTransaction::NoteRowLost(db_);
        return;
    }
    row_.columns_ = sqlite3_bind_parameter_count(row_.insert_.get());
    if (!split) return;
    std::string check = "SELECT 1 FROM " + table + test;
    check += tailPiece.substr(0, tailPiece.size() - 1);
    if (row_.check_.Prepare(db_, check) != SQLITE_OK) {
        PrintFailure("INSERT SQL error: %s\n", sqlite3_errmsg(db_));
        ChartTransaction::NoteRowLost(db_);
        row_.insert_.Finalize();
        return;
    }
    row_.keyParameters_ = sqlite3_bind_parameter_count(row_.check_.get());
    Statement any;
    keysInMemory_ = any.Prepare(db_, "SELECT 1 FROM " + table + test + " LIMIT 1") == SQLITE_OK &&
                    any.Step() == SQLITE_DONE;
}

LayerInsert::~LayerInsert() {
    row_.insert_.Finalize();
    row_.check_.Finalize();
    if (abandoned_) return;
    // A transaction SQLite ended itself took the rows along: nothing to index.
    const bool open = (began_ || savepoint_) && sqlite3_get_autocommit(db_) == 0;
    if (open && index_ && index_->Fill() != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        ChartTransaction::NoteRowLost(db_);
        GiveUp("spatial index SQL", message);
        return;
    }
    if (began_ && Exec(db_, "COMMIT") != SQLITE_OK) GiveUp("COMMIT SQL", sqlite3_errmsg(db_));
    if (savepoint_ && sqlite3_get_autocommit(db_) == 0) Exec(db_, "RELEASE layer_insert");
}

LayerRow& LayerInsert::Row() {
    row_.insert_.ResetAndClear();
    if (row_.check_) row_.check_.ResetAndClear();
    row_.keyInts_ = 0;
    return row_;
}

void LayerInsert::BindGeometry(int index, const std::vector<unsigned char>& blob) {
    if (!blob.empty()) {
        row_.BindBlob(index, blob.data(), static_cast<int>(blob.size()));
    } else {
        row_.BindNull(index);
    }
}

void LayerInsert::Step() {
    if (abandoned_) return;
    const bool keyed = keysInMemory_ && row_.KeyComplete();
    if (keyed) {
        if (added_.count(row_.key_) != 0) return;  // added before in this layer
    } else if (row_.check_) {
        // From here on SQLite answers every test (a row it alone can match
        // may be added now).
        keysInMemory_ = false;
        const int found = row_.check_.Step();
        if (found == SQLITE_ROW) {  // the layer has the row already
            sqlite3_reset(row_.check_.get());  // no read left open
            return;
        }
        if (found != SQLITE_DONE) {
            Failed(found);
            return;
        }
    }
    const int rc = row_.insert_.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Failed(rc);
        return;
    }
    if (keyed) added_.insert(row_.key_);
}

void LayerInsert::Failed(int rc) {
    const std::string message = sqlite3_errmsg(db_);
    if (FailsEveryRow(rc) || ((began_ || savepoint_) && sqlite3_get_autocommit(db_) != 0)) {
        // Every further row would fail the same way (a lock, after waiting
        // the whole busy timeout first), or SQLite has already rolled the
        // transaction back; keep the layer all or nothing instead.
        GiveUp("sqlite3_step()", message);
        return;
    }
    PrintFailure("sqlite3_step() error: %s\n", message.c_str());
    ChartTransaction::NoteRowLost(db_);
}

void LayerInsert::GiveUp(const char* step, const std::string& message) {
    abandoned_ = true;
    ChartTransaction::NoteRowLost(db_);
    // Kept (the writer still binds its remaining rows) but no longer active.
    sqlite3_reset(row_.insert_.get());
    sqlite3_reset(row_.check_.get());
    const bool open = sqlite3_get_autocommit(db_) == 0;
    // Read before the rollback: the chart's registry row may go with it.
    const std::string chartName = ChartName(db_, chartUidText_);
    if (began_ && open) Exec(db_, "ROLLBACK");
    if (savepoint_ && open) {
        Exec(db_, "ROLLBACK TO layer_insert");
        Exec(db_, "RELEASE layer_insert");
    }
    if (savepoint_ && !open) {
        // SQLite ended the chart's transaction itself: the layers written
        // before this one are gone with it.
        PrintFailure("%s error: %s; rows of chart %s rolled back\n", step, message.c_str(), chartName.c_str());
    } else {
        PrintFailure("%s error: %s; rows of %s for chart %s rolled back\n", step, message.c_str(),
                     table_.c_str(), chartName.c_str());
    }
    std::fflush(stdout);
}

ChartTransaction::ChartTransaction(sqlite3* db, const std::string& chartUidText)
    : db_(db), chartUidText_(chartUidText) {
    // IMMEDIATE: the write lock from the start (waiting out the busy
    // timeout), so that no other writer can get between the chart's layers
    // and leave a layer's rollback stuck behind this transaction's read
    // lock. Without it the layers take their own transactions, as alone.
    began_ = sqlite3_get_autocommit(db_) != 0 && Exec(db_, "BEGIN IMMEDIATE") == SQLITE_OK;
    enclosing_ = openCharts;
    openCharts = this;
}

ChartTransaction::~ChartTransaction() {
    if (!ended_) Commit();
    openCharts = enclosing_;
}

void ChartTransaction::NoteRowLost(sqlite3* db) {
    for (ChartTransaction* open = openCharts; open != nullptr; open = open->enclosing_) {
        if (open->db_ == db) {
            open->complete_ = false;
            return;
        }
    }
}

void ChartTransaction::Rollback() {
    ended_ = true;
    if (began_ && sqlite3_get_autocommit(db_) == 0) Exec(db_, "ROLLBACK");
}

bool ChartTransaction::Commit() {
    ended_ = true;
    if (!began_) return true;
    // Not ours any more when SQLite rolled it back (reported by the layer
    // that saw it).
    if (sqlite3_get_autocommit(db_) != 0) return false;
    // Read while the chart's registry row is there: a failing COMMIT can
    // take it (SQLite rolls back by itself on an I/O error).
    const std::string chartName = ChartName(db_, chartUidText_);
    if (Exec(db_, "COMMIT") == SQLITE_OK) return true;
    const std::string message = sqlite3_errmsg(db_);
    if (sqlite3_get_autocommit(db_) == 0) Exec(db_, "ROLLBACK");
    PrintFailure("COMMIT SQL error: %s; rows of chart %s rolled back\n", message.c_str(), chartName.c_str());
    std::fflush(stdout);
    return false;
}

}  // namespace keelson
