// One transaction per chart, each layer a savepoint inside it: nothing of the
// chart is visible (or survives a crash) before its one commit, every layer
// stays all or nothing on its own, and a commit that fails loses the chart
// with one report and leaves the connection usable.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    return Connection(db);
}

void MustExec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
}

int64_t Count(sqlite3* db, const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        return -1;
    }
    const int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return value;
}

constexpr const char* kColumns =
    " (CHARTID, RCID, VALUE)         SELECT ?, ?, ?         WHERE NOT EXISTS (SELECT 1 FROM ";

// Rows 1..rows of chart 1 the way every writer writes them; the value of
// row `refused` breaks the table's check.
void WriteLayer(sqlite3* db, const std::string& table, int rows, int refused = 0) {
    LayerInsert insert(db, table, kColumns, "1", kRcidTail);
    ASSERT_TRUE(insert);
    for (int rcid = 1; rcid <= rows; ++rcid) {
        LayerRow& row = insert.Row();
        row.BindInt(1, 1);
        row.BindInt(2, rcid);
        row.BindInt(3, rcid == refused ? -rcid : rcid);
        row.BindInt(4, rcid);
        insert.Step();
    }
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

class ChartTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.File("chart.sqlite");
        db = Open(path);
        MustExec(db.get(),
                 "CREATE TABLE CHART_FILE_NAME (CHART_UID INTEGER PRIMARY KEY, CHART_NAME TEXT);"
                 "INSERT INTO CHART_FILE_NAME VALUES (1, '/charts/US5TEST1.000');"
                 "CREATE TABLE LAYER_A_10 (PK_UID INTEGER PRIMARY KEY AUTOINCREMENT, CHARTID INTEGER,"
                 " RCID INTEGER, VALUE INTEGER CHECK (VALUE >= 0));"
                 "CREATE TABLE LAYER_B_10 (PK_UID INTEGER PRIMARY KEY AUTOINCREMENT, CHARTID INTEGER,"
                 " RCID INTEGER, VALUE INTEGER CHECK (VALUE >= 0));");
        sqlite3_busy_timeout(db.get(), 50);
        other = Open(path);
    }

    TempDir dir;
    std::string path;
    Connection db;
    Connection other;  // another reader or writer of the same file
    const std::string uid = "1";
};

TEST_F(ChartTransactionTest, TheChartsLayersBecomeVisibleTogetherAtItsOneCommit) {
    ::testing::internal::CaptureStdout();
    {
        const ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_A_10", 30);
        // The layer is done (its savepoint released) but not committed.
        EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0);
        EXPECT_EQ(Count(other.get(), "LAYER_A_10"), 0);
        WriteLayer(db.get(), "LAYER_B_10", 20, 13);  // one refused row
        EXPECT_EQ(Count(other.get(), "LAYER_B_10"), 0);
    }
    std::fflush(stdout);
    EXPECT_EQ(Lines(::testing::internal::GetCapturedStdout()),
              std::vector<std::string>{"sqlite3_step() error: CHECK constraint failed: VALUE >= 0"});
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    EXPECT_EQ(Count(other.get(), "LAYER_A_10"), 30);
    EXPECT_EQ(Count(other.get(), "LAYER_B_10"), 19);

    // Written again (a second pass over the same chart): nothing added.
    {
        const ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_A_10", 30);
        WriteLayer(db.get(), "LAYER_B_10", 20);
    }
    EXPECT_EQ(Count(other.get(), "LAYER_A_10"), 30);
    EXPECT_EQ(Count(other.get(), "LAYER_B_10"), 20);
}

TEST_F(ChartTransactionTest, ALayerThatFailsWholeIsRolledBackAloneAndTheOthersCommit) {
    // Another writer holds the file while the first layer is written.
    MustExec(other.get(), "BEGIN IMMEDIATE");
    ::testing::internal::CaptureStdout();
    {
        const ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_A_10", 10);
        MustExec(other.get(), "COMMIT");
        WriteLayer(db.get(), "LAYER_B_10", 10);
    }
    std::fflush(stdout);
    EXPECT_EQ(Lines(::testing::internal::GetCapturedStdout()),
              std::vector<std::string>{"sqlite3_step() error: database is locked; rows of LAYER_A_10 for chart "
                                       "/charts/US5TEST1.000 rolled back"});
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    EXPECT_EQ(Count(db.get(), "LAYER_A_10"), 0);
    EXPECT_EQ(Count(db.get(), "LAYER_B_10"), 10);
}

TEST_F(ChartTransactionTest, ACommitThatFailsLosesTheChartWithOneReport) {
    // A reader's lock lets the rows in but stops the commit.
    MustExec(other.get(), "BEGIN; SELECT count(*) FROM LAYER_A_10;");
    ::testing::internal::CaptureStdout();
    {
        const ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_A_10", 10);
        WriteLayer(db.get(), "LAYER_B_10", 10);
    }
    std::fflush(stdout);
    EXPECT_EQ(Lines(::testing::internal::GetCapturedStdout()),
              std::vector<std::string>{
                  "COMMIT SQL error: database is locked; rows of chart /charts/US5TEST1.000 rolled back"});
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    MustExec(other.get(), "COMMIT");
    EXPECT_EQ(Count(db.get(), "LAYER_A_10"), 0);
    EXPECT_EQ(Count(db.get(), "LAYER_B_10"), 0);

    // The connection serves the next chart.
    {
        const ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_A_10", 10);
    }
    EXPECT_EQ(Count(other.get(), "LAYER_A_10"), 10);
}

TEST_F(ChartTransactionTest, AnExceptionLeavingTheChartCommitsTheRowsSteppedBeforeIt) {
    try {
        const ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_A_10", 10);
        LayerInsert insert(db.get(), "LAYER_B_10", kColumns, uid, kRcidTail);
        LayerRow& row = insert.Row();
        row.BindInt(1, 1);
        row.BindInt(2, 1);
        row.BindInt(3, 1);
        row.BindInt(4, 1);
        insert.Step();
        throw std::invalid_argument("invalid stod argument");
    } catch (const std::invalid_argument&) {
    }
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    EXPECT_EQ(Count(other.get(), "LAYER_A_10"), 10);
    EXPECT_EQ(Count(other.get(), "LAYER_B_10"), 1);
}

TEST_F(ChartTransactionTest, ATransactionAlreadyOpenIsLeftToWhoeverOpenedIt) {
    MustExec(db.get(), "BEGIN");
    {
        const ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_A_10", 5);
    }
    EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0);
    MustExec(db.get(), "ROLLBACK");
    EXPECT_EQ(Count(db.get(), "LAYER_A_10"), 0);
}

TEST_F(ChartTransactionTest, ARollbackTakesTheChartsRegistryRowLayersAndNewTables) {
    WriteLayer(db.get(), "LAYER_A_10", 3);  // an earlier chart's rows stay
    {
        ChartTransaction chart(db.get(), "2");
        MustExec(db.get(), "INSERT INTO CHART_FILE_NAME VALUES (2, '/charts/US5TEST2.000');"
                           "CREATE TABLE LAYER_C_10 (CHARTID INTEGER, RCID INTEGER, VALUE INTEGER)");
        WriteLayer(db.get(), "LAYER_B_10", 10);
        chart.Rollback();
        EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    }  // nothing left to commit
    EXPECT_EQ(Count(other.get(), "CHART_FILE_NAME"), 1);
    EXPECT_EQ(Count(other.get(), "LAYER_A_10"), 3);
    EXPECT_EQ(Count(other.get(), "LAYER_B_10"), 0);
    EXPECT_EQ(Count(other.get(), "LAYER_C_10"), -1);  // no such table

    // The connection serves the next chart.
    {
        const ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_B_10", 10);
    }
    EXPECT_EQ(Count(other.get(), "LAYER_B_10"), 10);
}

TEST_F(ChartTransactionTest, ARollbackLeavesWhatItDidNotOpen) {
    // Without the write lock at its start the layers commit on their own:
    // what they committed stays, each layer whole.
    MustExec(other.get(), "BEGIN IMMEDIATE");
    ::testing::internal::CaptureStdout();
    {
        ChartTransaction chart(db.get(), uid);
        MustExec(other.get(), "COMMIT");
        WriteLayer(db.get(), "LAYER_A_10", 10);
        chart.Rollback();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(other.get(), "LAYER_A_10"), 10);

    // A transaction the caller opened is the caller's to end.
    MustExec(db.get(), "BEGIN");
    {
        ChartTransaction chart(db.get(), uid);
        WriteLayer(db.get(), "LAYER_B_10", 5);
        chart.Rollback();
    }
    EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0);
    MustExec(db.get(), "COMMIT");
    EXPECT_EQ(Count(other.get(), "LAYER_B_10"), 5);
}

}  // namespace
}  // namespace keelson::testing

namespace keelson::testing {
namespace {

// A chart that replaces an earlier state must go in whole: the transaction
// knows whether every row its layers stepped went in, and can be undone.
TEST_F(ChartTransactionTest, AChartKnowsWhetherEveryRowWentInAndCanBeUndone) {
    struct Case {
        const char* name;
        int refused;        // the row of LAYER_B_10 the table's check refuses (0: none)
        const char* table;  // the second layer's table
        bool complete;
    };
    const std::vector<Case> cases = {
        {"every row in", 0, "LAYER_B_10", true},
        {"a row refused", 7, "LAYER_B_10", false},
        {"a layer whose statement does not prepare", 0, "NO_SUCH_TABLE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MustExec(db.get(), "DELETE FROM LAYER_A_10; DELETE FROM LAYER_B_10");
        ChartTransaction chart(db.get(), uid);
        ::testing::internal::CaptureStdout();
        {
            // A row refused on another connection is no concern of this chart.
            const Connection elsewhere = Open(path);
            WriteLayer(elsewhere.get(), "LAYER_B_10", 1, 1);
        }
        WriteLayer(db.get(), "LAYER_A_10", 10);
        if (std::string(c.table) == "LAYER_B_10") {
            WriteLayer(db.get(), c.table, 10, c.refused);
        } else {
            const LayerInsert missing(db.get(), c.table, kColumns, uid, kRcidTail);
            EXPECT_FALSE(missing);
        }
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(chart.Complete(), c.complete);
        chart.Rollback();
        EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
        EXPECT_EQ(Count(db.get(), "LAYER_A_10"), 0);
        EXPECT_EQ(Count(db.get(), "LAYER_B_10"), 0);
    }
}

}  // namespace
}  // namespace keelson::testing
