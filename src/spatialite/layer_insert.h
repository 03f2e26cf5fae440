// The one way every layer writer inserts: one transaction per layer and
// chart, one prepared statement reset for every row, and an insert that does
// nothing when the layer already holds the row (same chart and record).
// Inside a ChartTransaction the layer's transaction is a savepoint of the
// chart's: still all or nothing on its own, committed with the chart.
// SpatiaLite's triggers are off while the rows are written; their work (the
// R*Tree boxes, the last-insert time) is done once before the commit, inside
// the same transaction (SpatialIndexBatch).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

#include "spatialite/spatial_index.h"
#include "sqlite/sqlite.h"

namespace keelson {

// The usual end of the existence test.
inline constexpr std::string_view kRcidTail = " AND RCID = ?)";

// One row's parameters, numbered as in the writer's statement. Inside a
// transaction the statement runs as its two halves: the existence test
// ("SELECT 1 FROM " table " WHERE CHARTID = " ... tail) and, when it finds
// nothing, the INSERT of the parameters alone. Together they mean what the
// one statement means, but SQLite no longer copies each row through a
// temporary table first, which it does for an INSERT whose SELECT reads the
// table written. The parameters after the inserted columns' go to the test.
class LayerRow {
public:
    void BindInt(int index, int64_t value) {
        Target(index).BindInt(Local(index), value);
        if (Tested(index)) KeepKey(index, value);
    }
    void BindDouble(int index, double value) {
        Target(index).BindDouble(Local(index), value);
        if (Tested(index)) DropKey(index);
    }
    void BindNull(int index) {
        Target(index).BindNull(Local(index));
        if (Tested(index)) DropKey(index);
    }
    void BindText(int index, std::string_view text) {
        Target(index).BindText(Local(index), text);
        if (Tested(index)) DropKey(index);
    }
    void BindBlob(int index, const void* bytes, int size) {
        Target(index).BindBlob(Local(index), bytes, size);
        if (Tested(index)) DropKey(index);
    }

    // The test's values, when they are all integers.
    static constexpr int kMaxKey = 5;
    using Key = std::array<int64_t, kMaxKey>;

private:
    friend class LayerInsert;
    bool Tested(int index) const { return check_ && index > columns_; }
    Statement& Target(int index) { return Tested(index) ? check_ : insert_; }
    int Local(int index) const { return Tested(index) ? index - columns_ : index; }
    void KeepKey(int index, int64_t value) {
        const int i = index - columns_ - 1;
        if (i >= kMaxKey) return;
        key_[static_cast<size_t>(i)] = value;
        keyInts_ |= 1u << i;
    }
    void DropKey(int index) {
        const int i = index - columns_ - 1;
        if (i < kMaxKey) keyInts_ &= ~(1u << i);
    }
    // Every parameter of the test bound, as an integer.
    bool KeyComplete() const { return keyParameters_ <= kMaxKey && keyInts_ == (1u << keyParameters_) - 1; }

    Statement insert_;
    Statement check_;  // empty: insert_ is the whole statement
    int columns_ = 0;  // parameters of insert_
    int keyParameters_ = 0;
    Key key_{};
    unsigned keyInts_ = 0;  // bit i: test parameter i + 1 bound as an integer
};

class LayerInsert {
public:
    // BEGIN (a SAVEPOINT when a transaction is already open), then prepare
    // "INSERT INTO " table columnPiece table
    // " WHERE CHARTID = " chartUidText tailPiece. A statement that cannot be
    // prepared is reported ("INSERT SQL error: ...") and writes no row.
    LayerInsert(sqlite3* db, const std::string& table, std::string_view columnPiece,
                const std::string& chartUidText, std::string_view tailPiece);
    // Finalizes the statement, fills the spatial index for the rows written,
    // then COMMITs (RELEASEs the savepoint); also on an exception. A fill or
    // COMMIT that fails is reported with the table and chart whose rows it
    // loses, and the layer is rolled back so the connection stays usable.
    ~LayerInsert();
    LayerInsert(const LayerInsert&) = delete;
    LayerInsert& operator=(const LayerInsert&) = delete;

    explicit operator bool() const { return static_cast<bool>(row_.insert_); }

    // Starts a row: reset and cleared bindings (unbound parameters are NULL).
    LayerRow& Row();
    // Binds a geometry blob, or NULL when it is empty.
    void BindGeometry(int index, const std::vector<unsigned char>& blob);
    // Steps the row; a failure is reported and the writer goes on. When the
    // failure ends the whole transaction (the database stayed locked past
    // the busy timeout, or SQLite rolled it back itself: disk full, I/O
    // error) the layer's rows of this chart are rolled back, reported once,
    // and the remaining rows are skipped.
    void Step();
    // True once the layer's rows were given up (see Step).
    bool Abandoned() const { return abandoned_; }

private:
    // Reports a step that failed (rc), or gives the layer up (see Step).
    void Failed(int rc);
    // Rolls back what the transaction holds and reports, in one line, the
    // failing step, the database's message, the table and the chart.
    void GiveUp(const char* step, const std::string& message);

    sqlite3* db_;
    std::string table_;
    std::string chartUidText_;
    bool began_ = false;
    bool savepoint_ = false;  // inside an enclosing transaction
    bool abandoned_ = false;
    std::optional<SpatialIndexBatch> index_;  // made inside the transaction
    LayerRow row_;
    // While the layer held no row of the chart when it began, the test is
    // answered from the keys of the rows added since, without asking SQLite
    // (nobody else writes inside the transaction).
    struct KeyHash {
        size_t operator()(const LayerRow::Key& key) const noexcept {
            size_t hash = 0;
            for (int64_t value : key) hash = hash * 1000003u ^ std::hash<int64_t>()(value);
            return hash;
        }
    };
    bool keysInMemory_ = false;
    std::unordered_set<LayerRow::Key, KeyHash> added_;
};

// One transaction around every layer of a chart (the driver opens it before
// BindChart): one commit, and so one round of syncs, per chart instead of
// one per layer. Each layer inside stays all or nothing (a savepoint, see
// LayerInsert); a crash before the commit loses the chart's layers
// together, and the next run writes them again. The commit also happens when
// an exception leaves the chart, keeping the rows stepped before it, as the
// layers' own commits did. A failing COMMIT is reported with the chart whose
// rows it loses and rolled back. When the write lock cannot be had (another
// writer holds it past the busy timeout) the layers take their own
// transactions instead.
class ChartTransaction {
public:
    // `chartUidText` is read at the commit: BindChart sets it after BEGIN.
    ChartTransaction(sqlite3* db, const std::string& chartUidText);
    // Commits, unless Commit already ran.
    ~ChartTransaction();
    ChartTransaction(const ChartTransaction&) = delete;
    ChartTransaction& operator=(const ChartTransaction&) = delete;

    // True once SQLite has rolled the chart's transaction back itself (an
    // I/O error, a full disk): the chart's registry row went with it, so
    // nothing more may be written under its identifier.
    bool Lost() const { return began_ && sqlite3_get_autocommit(db_) != 0; }
    // COMMIT; false when the chart's rows are lost (reported, rolled back):
    // a failed COMMIT, or a transaction already Lost.
    bool Commit();
    // True when BEGIN IMMEDIATE went through: the chart is one transaction.
    bool Began() const { return began_; }
    // Undoes everything the chart wrote (when the transaction is still ours):
    // its registry row, its layers and the tables created for it. Without a
    // chart transaction the layers already committed on their own stay, each
    // whole, and a rerun adds what is missing.
    void Rollback();
    // False once a row the writers stepped inside this transaction did not go
    // in: a layer given up, a row refused, a statement that did not prepare.
    // A chart whose rows replace earlier ones must go in whole or not at all.
    bool Complete() const { return complete_; }
    // Called by LayerInsert for the chart transaction open on `db`, if any.
    static void NoteRowLost(sqlite3* db);

private:
    sqlite3* db_;
    const std::string& chartUidText_;
    bool began_ = false;
    bool ended_ = false;
    bool complete_ = true;
    ChartTransaction* enclosing_ = nullptr;  // the one open before this (another connection's)
};

}  // namespace keelson
