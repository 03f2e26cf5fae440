// RAII wrappers around the SQLite C API: a prepared statement that is always
// finalized, and a transaction that is always ended; and identifier quoting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace keelson {

// `name` as a quoted SQL identifier: in double quotes, a `"` doubled.
inline std::string QuotedIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql) { Prepare(db, sql); }
    ~Statement() { Finalize(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            Finalize();
            stmt_ = other.stmt_;
            other.stmt_ = nullptr;
        }
        return *this;
    }

    // Returns the SQLite result code; on failure the statement stays empty.
    int Prepare(sqlite3* db, std::string_view sql) {
        Finalize();
        return sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    }
    void Finalize() noexcept {
        if (stmt_ != nullptr) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    void ResetAndClear() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    void BindInt(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void BindDouble(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
    void BindNull(int index) { sqlite3_bind_null(stmt_, index); }
    // The text and blob are copied by SQLite, so the caller's buffer may go at once.
    // Empty text is bound as '' (a null data pointer would bind NULL).
    void BindText(int index, std::string_view text) {
        sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void BindBlob(int index, const void* bytes, int size) {
        sqlite3_bind_blob(stmt_, index, bytes, size, SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(stmt_); }
    int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// An open connection, closed with its owner (once its last statement is
// finalized, should one still be open).
struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

inline int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// BEGIN on construction, COMMIT on destruction, also when an exception
// leaves the writer: the rows already stepped are kept and the connection is
// outside any transaction again for the next writer. A BEGIN that fails
// (a transaction is already open) leaves the ending to whoever opened it.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db), began_(Exec(db, "BEGIN") == SQLITE_OK) {}
    ~Transaction() {
        if (!began_) return;
        // A COMMIT that fails (disk full, I/O error) would leave the
        // transaction open for every later writer; give up this one instead.
        if (Exec(db_, "COMMIT") != SQLITE_OK && sqlite3_get_autocommit(db_) == 0) {
            Exec(db_, "ROLLBACK");
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    sqlite3* db_;
    bool began_;
};

}  // namespace keelson
