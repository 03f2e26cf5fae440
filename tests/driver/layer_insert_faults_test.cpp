// The insert pattern when the database fails under it: another connection
// holds a lock past the busy timeout, or SQLite gives up the transaction
// itself. The layer's rows of the chart are then all written or all rolled
// back, the loss is reported in one line naming the table and the chart, and
// the connection stays usable for the next writer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "spatialite/spatialite_handler.h"
#include "spatialite/layer_insert.h"
#include "support/s57_fixture.h"

namespace keelson::testing {
namespace {

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;

Connection Open(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection connection(db);
    EXPECT_EQ(rc, SQLITE_OK);
    return connection;
}

void MustExec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
}

int64_t Count(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
    const int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return value;
}

constexpr const char* kColumns =
    " (CHARTID, RCID, VALUE)         SELECT ?, ?, ?         WHERE NOT EXISTS (SELECT 1 FROM ";

// Writes rows 1..rows of chart 1 into LAYER_10 the way every writer does
// (the value of row `refused` breaks the table's check) and returns what it
// printed.
std::string WriteLayer(sqlite3* db, int rows, int refused = 0) {
    ::testing::internal::CaptureStdout();
    {
        LayerInsert insert(db, "LAYER_10", kColumns, "1", kRcidTail);
        EXPECT_TRUE(insert);
        for (int rcid = 1; rcid <= rows; ++rcid) {
            LayerRow& row = insert.Row();
            row.BindInt(1, 1);
            row.BindInt(2, rcid);
            row.BindInt(3, rcid == refused ? -rcid : rcid);
            row.BindInt(4, rcid);
            insert.Step();
        }
    }
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class LayerInsertFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.File("faults.sqlite");
        db = Open(path);
        MustExec(db.get(),
                 "CREATE TABLE CHART_FILE_NAME (CHART_UID INTEGER PRIMARY KEY, CHART_NAME TEXT);"
                 "INSERT INTO CHART_FILE_NAME VALUES (1, '/charts/US5TEST1.000');"
                 "CREATE TABLE LAYER_10 (PK_UID INTEGER PRIMARY KEY AUTOINCREMENT, CHARTID INTEGER,"
                 " RCID INTEGER, VALUE INTEGER CHECK (VALUE >= 0));");
        // Short, so that a test waits a moment; the handler's own is seconds.
        sqlite3_busy_timeout(db.get(), 50);
    }

    TempDir dir;
    std::string path;
    Connection db;
};

TEST_F(LayerInsertFaultTest, ALockHeldPastTheBusyTimeoutLosesTheLayerWithOneReport) {
    struct Case {
        const char* name;
        const char* otherConnection;  // what a second connection holds meanwhile
        const char* report;           // the one line printed
    };
    const std::vector<Case> cases = {
        // A reader's shared lock lets the rows in but stops the COMMIT.
        {"reader", "BEGIN; SELECT count(*) FROM LAYER_10;",
         "COMMIT SQL error: database is locked; rows of LAYER_10 for chart /charts/US5TEST1.000 rolled back"},
        // Another writer's reserved lock stops the first row.
        {"writer", "BEGIN IMMEDIATE;",
         "sqlite3_step() error: database is locked; rows of LAYER_10 for chart /charts/US5TEST1.000 "
         "rolled back"},
        // Not even the registry can be read: the chart goes by its CHART_UID.
        {"exclusive", "BEGIN EXCLUSIVE;",
         "sqlite3_step() error: database is locked; rows of LAYER_10 for chart with CHART_UID 1 rolled back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection other = Open(path);
        MustExec(other.get(), c.otherConnection);

        const std::string out = WriteLayer(db.get(), 200);
        EXPECT_EQ(Lines(out), std::vector<std::string>{c.report});
        // Rolled back: outside any transaction, no row of the layer.
        EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
        MustExec(other.get(), "COMMIT");
        EXPECT_EQ(Count(db.get(), "SELECT count(*) FROM LAYER_10"), 0);

        // The connection serves the next writer: the same rows, complete.
        EXPECT_EQ(WriteLayer(db.get(), 200), "");
        EXPECT_EQ(Count(db.get(), "SELECT count(*) FROM LAYER_10"), 200);
        MustExec(db.get(), "DELETE FROM LAYER_10");
    }
}

TEST_F(LayerInsertFaultTest, ALockReleasedWithinTheBusyTimeoutLosesNothing) {
    sqlite3_busy_timeout(db.get(), 10000);
    Connection other = Open(path);
    MustExec(other.get(), "BEGIN; SELECT count(*) FROM LAYER_10;");
    // The reader ends while the COMMIT waits for it.
    sqlite3_busy_handler(
        db.get(),
        [](void* reader, int attempts) -> int {
            if (attempts == 3) sqlite3_exec(static_cast<sqlite3*>(reader), "COMMIT", nullptr, nullptr, nullptr);
            return attempts < 10;
        },
        other.get());
    EXPECT_EQ(WriteLayer(db.get(), 50), "");
    EXPECT_EQ(Count(db.get(), "SELECT count(*) FROM LAYER_10"), 50);
}

TEST_F(LayerInsertFaultTest, ARowTheTableRefusesIsReportedAndTheOthersAreWritten) {
    const std::string out = WriteLayer(db.get(), 20, 13);
    EXPECT_EQ(Lines(out), std::vector<std::string>{"sqlite3_step() error: CHECK constraint failed: VALUE >= 0"});
    EXPECT_EQ(Count(db.get(), "SELECT count(*) FROM LAYER_10"), 19);
    EXPECT_EQ(Count(db.get(), "SELECT count(*) FROM LAYER_10 WHERE RCID = 13"), 0);
}

TEST_F(LayerInsertFaultTest, ATransactionSQLiteRollsBackItselfIsNotContinuedInAutocommit) {
    // A full disk rolls the transaction back inside the failing step; the
    // rows after it would otherwise each commit on their own.
    MustExec(db.get(), "INSERT INTO LAYER_10 (CHARTID, RCID, VALUE) VALUES (0, 0, 0)");
    const int64_t pages = Count(db.get(), "PRAGMA page_count");
    MustExec(db.get(), "PRAGMA max_page_count = " + std::to_string(pages + 1));
    MustExec(db.get(), "CREATE TABLE PAD (X)");  // takes the last page
    sqlite3_busy_timeout(db.get(), 0);
    std::string text(3000, 'x');
    ::testing::internal::CaptureStdout();
    bool abandoned = false;
    {
        LayerInsert insert(db.get(), "LAYER_10", " (CHARTID, RCID, VALUE)         SELECT ?, ?, ?         WHERE NOT EXISTS (SELECT 1 FROM ",
                           "1", kRcidTail);
        for (int rcid = 1; rcid <= 30; ++rcid) {
            LayerRow& row = insert.Row();
            row.BindInt(1, 1);
            row.BindInt(2, rcid);
            row.BindText(3, text);
            row.BindInt(4, rcid);
            insert.Step();
        }
        abandoned = insert.Abandoned();
    }
    std::fflush(stdout);
    const std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("sqlite3_step() error: database or disk is full", 0), 0u) << lines[0];
    EXPECT_TRUE(abandoned);
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    EXPECT_EQ(Count(db.get(), "SELECT count(*) FROM LAYER_10 WHERE CHARTID = 1"), 0);
}

// A layer larger than the page cache, written while a reader holds its
// shared lock: only the COMMIT asks for the exclusive lock (and waits); the
// pages are not spilled to the file before it, each spill asking again.
TEST(LayerInsertLockWaits, ABigLayerAsksForTheExclusiveLockOnlyAtItsCommit) {
    TempDir dir;
    const std::string path = dir.File("spill.sqlite");
    DBHandler_Spatialite handler;
    ::testing::internal::CaptureStdout();
    const bool opened = handler.InitDB(path);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    MustExec(handler.Connection(),
             "CREATE TABLE CHART_FILE_NAME (CHART_UID INTEGER PRIMARY KEY, CHART_NAME TEXT);"
             "INSERT INTO CHART_FILE_NAME VALUES (1, '/charts/US5TEST1.000');"
             "CREATE TABLE LAYER_10 (CHARTID INTEGER, RCID INTEGER, VALUE TEXT);"
             "PRAGMA cache_size = 10");
    int asked = 0;
    sqlite3_busy_handler(
        handler.Connection(),
        [](void* count, int) -> int {
            ++*static_cast<int*>(count);
            return 0;  // give up at once
        },
        &asked);
    Connection reader = Open(path);
    MustExec(reader.get(), "BEGIN; SELECT count(*) FROM LAYER_10;");

    ::testing::internal::CaptureStdout();
    {
        LayerInsert insert(handler.Connection(), "LAYER_10", kColumns, "1", kRcidTail);
        const std::string text(2000, 'x');
        for (int rcid = 1; rcid <= 2000; ++rcid) {
            LayerRow& row = insert.Row();
            row.BindInt(1, 1);
            row.BindInt(2, rcid);
            row.BindText(3, text);
            row.BindInt(4, rcid);
            insert.Step();
        }
    }
    std::fflush(stdout);
    EXPECT_EQ(Lines(::testing::internal::GetCapturedStdout()),
              std::vector<std::string>{"COMMIT SQL error: database is locked; rows of LAYER_10 for chart "
                                       "/charts/US5TEST1.000 rolled back"});
    EXPECT_EQ(asked, 1);
    MustExec(reader.get(), "COMMIT");
    EXPECT_EQ(Count(handler.Connection(), "SELECT count(*) FROM LAYER_10"), 0);
    handler.CloseDB();
}

}  // namespace
}  // namespace keelson::testing
