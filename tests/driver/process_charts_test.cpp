// The whole conversion run: chart paths that cannot be read as cells are
// reported and skipped, the next chart is converted completely; the real
// cells convert without an error report (and, in the sanitizer build,
// without a leak).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/process_charts.h"
#include "support/real_cells.h"
#include "support/s57_fixture.h"

namespace keelson::testing {
namespace {

const std::vector<std::string> kLayerTables = {
    "AREA_COMMON_A_10", "AREA_COMMON_L_10",   "AREA_COMMON_M_10", "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10",
    "POINT_SOUNDG_10",  "AREA_DEPARE_10",     "AREA_LNDARE_10",   "AREA_DRGARE_10",    "AREA_OBSTRN_10",
};

// A small cell with a row for every layer: one square of four edges that
// every area feature shares, a coastline, a lateral buoy and two soundings.
S57Cell EveryLayerCell() {
    S57Cell cell;
    cell.ConnectedNode(1, 0, 0).ConnectedNode(2, 1000, 0).ConnectedNode(3, 1000, 1000).ConnectedNode(4, 0, 1000);
    cell.Edge(11, 1, 2).Edge(12, 2, 3).Edge(13, 3, 4).Edge(14, 4, 1);
    cell.IsolatedNode(21, 500, 500).SoundingNode(22, {{100, 100, 35}, {200, 200, 52}});
    const std::vector<uint32_t> square = {11, 12, 13, 14};
    cell.Area(1, 42 /*DEPARE*/, square, {{87 /*DRVAL1*/, "0"}, {88 /*DRVAL2*/, "5"}});
    cell.Area(2, 71 /*LNDARE*/, square, {{116 /*OBJNAM*/, "Isle"}});
    cell.Area(3, 46 /*DRGARE*/, square, {{87, "3"}});
    cell.Area(4, 86 /*OBSTRN*/, square, {{42 /*CATOBS*/, "6"}});
    cell.Area(5, 112 /*RESARE*/, square, {{131 /*RESTRN*/, "7"}});
    cell.Area(6, 119 /*SEAARE*/, square, {{116, "Bay"}});
    cell.Line(7, 30 /*COALNE*/, {11});
    cell.Point(8, 17 /*BOYLAT*/, 21, {{4 /*BOYSHP*/, "2"}, {75 /*COLOUR*/, "3"}, {36 /*CATLAM*/, "1"}});
    cell.Point(9, 129 /*SOUNDG*/, 22);
    return cell;
}

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

class Database {
public:
    explicit Database(const std::string& path) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        db_.reset(db);
    }
    std::vector<std::string> Texts(const std::string& sql) const {
        std::vector<std::string> values;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
            return values;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            values.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
        }
        sqlite3_finalize(stmt);
        return values;
    }
    int64_t Int(const std::string& sql) const {
        const std::vector<std::string> values = Texts(sql);
        return values.empty() ? -1 : std::stoll(values.front());
    }

private:
    std::unique_ptr<sqlite3, SqliteCloser> db_;
};

// The results a run hands over, kept.
class KeptResults final : public RunEvents {
public:
    void ChartStarted(size_t, const std::string&) override {}
    void ChartFinished(const ChartResult& result) override { results.push_back(result); }
    void Line(LineLevel, std::optional<size_t>, LineStream, const std::string&) override {}
    std::vector<ChartResult> results;
};

struct RunOutput {
    std::string out;
    std::string err;
};

RunOutput Convert(const std::string& db, const std::vector<std::string>& charts,
                  const ProcessOptions& options = {}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    processCharts(db, charts, KEELSON_GDAL_DATA_DIR, options);
    std::fflush(stdout);
    RunOutput output;
    output.err = ::testing::internal::GetCapturedStderr();
    output.out = ::testing::internal::GetCapturedStdout();
    return output;
}

TEST(ProcessCharts, PathsThatAreNoReadableFileAreReportedAndTheNextChartIsConverted) {
    TempDir dir;
    const std::string good = dir.File("GOOD.000");
    EveryLayerCell().WriteFile(good);
    std::filesystem::create_directory(dir.File("folder.000"));
    std::filesystem::create_symlink("loop.000", dir.File("loop.000"));
    std::ofstream(dir.File("plain")) << "x";

    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"missing", dir.File("absent.000")},
        // fopen opens a directory for reading; only its reads fail.
        {"directory", dir.File("folder.000")},
        {"symbolic link loop", dir.File("loop.000")},
        {"below a plain file", dir.File("plain/CELL.000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = dir.File(std::string(c.name) + ".sqlite");
        const RunOutput output = Convert(db, {c.path, good});
        EXPECT_NE(output.out.find("[ERROR] Chart file does not exist: " + c.path + "\n"), std::string::npos)
            << output.out;
        EXPECT_NE(output.out.find("[DEBUG] Loading chart file (2/2): " + good + "\n"), std::string::npos);
        EXPECT_EQ(output.out.find("[DEBUG] Loading chart file (1/2)"), std::string::npos);
        EXPECT_NE(output.out.find("[DEBUG] Closing database...\n"), std::string::npos);
        EXPECT_EQ(output.err, "");

        const Database written(db);
        EXPECT_EQ(written.Texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // Only the good chart is registered; nothing under an empty name.
        EXPECT_EQ(written.Texts("SELECT CHART_NAME FROM CHART_FILE_NAME"), std::vector<std::string>{good});
        for (const std::string& table : kLayerTables) {
            EXPECT_GT(written.Int("SELECT count(*) FROM " + table + " WHERE CHARTID = 1"), 0) << table;
        }
    }
}

TEST(ProcessCharts, AChartTheRegistryRefusesIsReportedOnceAndWritesNothing) {
    TempDir dir;
    const std::string good = dir.File("GOOD.000");
    EveryLayerCell().WriteFile(good);
    const std::string db = dir.File("refusing.sqlite");
    Convert(db, {});
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, SqliteCloser> writable(raw);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE CHART_FILE_NAME (CHART_UID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
                               " CHART_NAME TEXT, CHART_SCALE INTEGER, CHART_LEVEL INTEGER);"
                               "CREATE TRIGGER refuse BEFORE INSERT ON CHART_FILE_NAME"
                               " BEGIN SELECT RAISE(ABORT, 'registry closed'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    const RunOutput output = Convert(db, {good, good});
    const std::string report =
        "CHART_FILE_NAME SQL error: registry closed\n[ERROR] Chart not registered, no layer written: " + good + "\n";
    // Once per chart, and nothing else fails.
    const size_t first = output.out.find(report);
    ASSERT_NE(first, std::string::npos) << output.out;
    EXPECT_NE(output.out.find(report, first + 1), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("INSERT SQL error"), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("[DEBUG] Closing database...\n"), std::string::npos);
    const Database written(db);
    EXPECT_EQ(written.Texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(written.Int("SELECT count(*) FROM CHART_FILE_NAME"), 0);
}

// Each entry's result says what its lines say: the failure lines printed
// for it, by the driver and by the database, and the rows each layer got.
TEST(ProcessCharts, EachEntryEndsWithAResultOfItsLinesAndRows) {
    TempDir dir;
    const std::string good = dir.File("GOOD.000");
    EveryLayerCell().WriteFile(good);
    const std::string absent = dir.File("absent.000");
    const std::string db = dir.File("results.sqlite");
    KeptResults kept;
    std::vector<ChartResult>& results = kept.results;
    ProcessOptions options;
    options.events = &kept;
    Convert(db, {absent, good}, options);

    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].index, 0u);
    EXPECT_EQ(results[0].status, "failed");
    EXPECT_EQ(results[0].errors, std::vector<std::string>{"[ERROR] Chart file does not exist: " + absent});
    EXPECT_TRUE(results[0].rows.empty());
    EXPECT_EQ(results[1].index, 1u);
    EXPECT_EQ(results[1].path, good);
    EXPECT_EQ(results[1].status, "converted");
    EXPECT_EQ(results[1].was, "absent");
    EXPECT_TRUE(results[1].errors.empty());
    const Database written(db);
    std::map<std::string, int64_t> expected;
    for (const std::string& table : kLayerTables) expected[table] = written.Int("SELECT count(*) FROM " + table);
    const std::map<std::string, int64_t> rows(results[1].rows.begin(), results[1].rows.end());
    EXPECT_EQ(rows, expected);

    // The database's own failure lines belong to the chart they stopped.
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, SqliteCloser> writable(raw);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TRIGGER refuse BEFORE INSERT ON CHART_FILE_NAME"
                               " BEGIN SELECT RAISE(ABORT, 'registry closed'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    const std::string other = dir.File("OTHER.000");
    EveryLayerCell().WriteFile(other);
    results.clear();
    Convert(db, {other}, options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "failed");
    EXPECT_EQ(results[0].errors, (std::vector<std::string>{"CHART_FILE_NAME SQL error: registry closed",
                                                           "[ERROR] Chart not registered, no layer written: " + other}));
    EXPECT_TRUE(results[0].rows.empty());
}

// A file size limit stands in for a full disk: writes past it fail with
// EFBIG, which SQLite reports as an I/O error.
TEST(ProcessCharts, AChartTheDatabaseRollsBackLeavesNoRowUnderItsIdentifier) {
    TempDir dir;
    // The first layer (area fills) outgrows the limit, each later one fits.
    S57Cell big = EveryLayerCell();
    for (int32_t rcid = 1000; rcid < 4000; ++rcid) big.Area(rcid, 119 /*SEAARE*/, {11, 12, 13, 14});
    const std::string bigCell = dir.File("BIG.000");
    big.WriteFile(bigCell);
    // One land area, record 500: every row of this chart must be its own.
    S57Cell small;
    small.ConnectedNode(1, 0, 0).ConnectedNode(2, 1000, 0).ConnectedNode(3, 0, 1000);
    small.Edge(11, 1, 2).Edge(12, 2, 3).Edge(13, 3, 1).Area(500, 71 /*LNDARE*/, {11, 12, 13});
    const std::string smallCell = dir.File("SMALL.000");
    small.WriteFile(smallCell);
    const std::string db = dir.File("full.sqlite");
    const std::string firstCell = dir.File("FIRST.000");
    EveryLayerCell().WriteFile(firstCell);
    Convert(db, {firstCell});  // the tables, and a chart that must stay whole
    const auto limit = static_cast<rlim_t>(std::filesystem::file_size(db) + 100000);

    const std::string log = dir.File("run.log");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        setrlimit(RLIMIT_FSIZE, &size);
        if (std::freopen(log.c_str(), "w", stdout) == nullptr) _exit(2);
        processCharts(db, {bigCell, smallCell}, KEELSON_GDAL_DATA_DIR);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(log);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The big chart's loss, reported with its name.
    EXPECT_NE(out.find("disk I/O error; rows of chart " + bigCell + " rolled back\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[DEBUG] Closing database...\n"), std::string::npos) << out;

    const Database written(db);
    EXPECT_EQ(written.Texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const std::string registered = "SELECT CHART_UID FROM CHART_FILE_NAME";
    for (const std::string& table : kLayerTables) {
        EXPECT_EQ(written.Int("SELECT count(*) FROM " + table + " WHERE CHARTID NOT IN (" + registered + ")"), 0)
            << table;
    }
    EXPECT_EQ(written.Int("SELECT count(*) FROM POINT_SOUNDG_10 WHERE CHARTID = 1"), 2);
    // A chart registered after the lost one (and so perhaps under its
    // identifier) holds only its own rows.
    for (const std::string& table : kLayerTables) {
        EXPECT_EQ(written.Int("SELECT count(*) FROM " + table + " WHERE RCID <> 500 AND CHARTID IN"
                              " (SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = '" + smallCell + "')"),
                  0)
            << table;
    }
    // The big chart's fills went as a whole or not at all.
    const int64_t fills = written.Int(
        "SELECT count(*) FROM AREA_COMMON_A_10 WHERE CHARTID IN"
        " (SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = '" + bigCell + "')");
    EXPECT_TRUE(fills == 0 || fills == 3001) << fills;
}

// Every layer row of a database as text, the chart given by its registry name
// instead of its identifier, PK_UID left out; sorted per table.
std::map<std::string, std::vector<std::string>> LayerRows(const std::string& path) {
    std::map<std::string, std::vector<std::string>> rows;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        ADD_FAILURE() << "cannot open " << path;
        return rows;
    }
    const std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    for (const std::string& table : kLayerTables) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT coalesce(r.CHART_NAME, 'unregistered ' || t.CHARTID), t.*"
                                " FROM " + table + " t LEFT JOIN CHART_FILE_NAME r ON r.CHART_UID = t.CHARTID";
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) continue;  // no such table
        std::vector<std::string>& out = rows[table];
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
                const std::string name = sqlite3_column_name(stmt, column);
                if (name == "PK_UID" || name == "CHARTID") continue;
                const unsigned char* text = sqlite3_column_text(stmt, column);
                row += text == nullptr ? "NULL" : std::string(reinterpret_cast<const char*>(text),
                                                              static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
                row += '|';
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        std::sort(out.begin(), out.end());
    }
    return rows;
}

// Interrupted at every point the driver asks, in a run of two charts: the
// run stops with one line and without the closing line, the database holds
// whole charts only, and a rerun makes it equal to an uninterrupted run.
TEST(ProcessCharts, AnInterruptionStopsTheRunAndRollsBackTheChartBeingWritten) {
    TempDir dir;
    const std::vector<std::string> charts = {dir.File("FIRST.000"), dir.File("SECOND.000")};
    EveryLayerCell().WriteFile(charts[0]);
    S57Cell second = EveryLayerCell();
    second.Area(50, 119 /*SEAARE*/, {11, 12, 13, 14}, {{116 /*OBJNAM*/, "Sound"}});
    second.WriteFile(charts[1]);

    const std::string reference = dir.File("reference.sqlite");
    int asked = 0;
    ProcessOptions counting;
    counting.interrupted = [&asked] {
        ++asked;
        return false;
    };
    Convert(reference, charts, counting);
    const auto expected = LayerRows(reference);
    // Per chart: before it, before binding it, and before each of its eight layers.
    ASSERT_EQ(asked, 20);
    // The two charts' registry names, in CHART_UID order (the registry table
    // too may be made inside the first chart's transaction).
    auto registeredCharts = [&charts](const Database& db) {
        if (db.Int("SELECT count(*) FROM sqlite_master WHERE name = 'CHART_FILE_NAME'") == 0) {
            return std::vector<std::string>{};
        }
        return db.Texts("SELECT CHART_NAME FROM CHART_FILE_NAME WHERE CHART_NAME IN ('" + charts[0] + "', '" +
                        charts[1] + "') ORDER BY CHART_UID");
    };
    ASSERT_EQ(registeredCharts(Database(reference)), charts);
    // Runs start from a copy of a database made once: with the layer tables
    // (an unreadable cell gets them made), or with spatial metadata only,
    // where the chart being rolled back also made the tables.
    const std::string empty = dir.File("empty.sqlite");
    Convert(empty, {});
    const std::string tables = dir.File("tables.sqlite");
    const std::string unreadable = dir.File("UNREADABLE.000");
    std::ofstream(unreadable).put('x');
    Convert(tables, {unreadable});
    std::vector<std::pair<std::string, int>> runs;
    for (int stopAt = 1; stopAt <= asked; ++stopAt) runs.emplace_back(tables, stopAt);
    runs.emplace_back(empty, 8);

    for (const auto& [start, stopAt] : runs) {
        SCOPED_TRACE(start + ", interrupted at question " + std::to_string(stopAt));
        const std::string db = dir.File("run.sqlite");
        std::filesystem::remove(db);
        std::filesystem::copy_file(start, db);
        int question = 0;
        ProcessOptions options;
        options.interrupted = [&question, limit = stopAt] { return ++question >= limit; };
        const RunOutput output = Convert(db, charts, options);
        EXPECT_EQ(question, stopAt);  // not asked again once it said yes
        const size_t last = output.out.rfind("[INTERRUPTED] Run stopped");
        ASSERT_NE(last, std::string::npos) << output.out;
        EXPECT_EQ(output.out.find("[INTERRUPTED]"), last);
        EXPECT_EQ(output.out.find('\n', last), output.out.size() - 1) << "the last line";
        EXPECT_EQ(output.out.find("Closing database"), std::string::npos);

        const auto written = LayerRows(db);
        const Database partial(db);
        EXPECT_EQ(partial.Texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // The first chart is whole once the question before the second chart came.
        const std::vector<std::string> registered = registeredCharts(partial);
        EXPECT_EQ(registered, std::vector<std::string>(charts.begin(), charts.begin() + (stopAt > asked / 2)));
        for (const auto& [table, rows] : written) {
            std::vector<std::string> ofRegistered;
            for (const std::string& row : expected.at(table)) {
                for (const std::string& name : registered) {
                    if (row.compare(0, name.size() + 1, name + "|") == 0) ofRegistered.push_back(row);
                }
            }
            EXPECT_EQ(rows, ofRegistered) << table;
        }

        Convert(db, charts);
        EXPECT_EQ(LayerRows(db), expected);
        EXPECT_EQ(registeredCharts(Database(db)), charts);
    }
}

// Under the sanitizer build this is the leak check of a whole run.
TEST(ProcessCharts, TheRealCellsConvertWithoutAnErrorReport) {
    std::vector<std::string> cells;
    for (const char* name : {"US5BOSCD/US5BOSCD.000", "US1AK90M/US1AK90M.000", "US4MD81M/US4MD81M.000"}) {
        cells.push_back(RealCell(name));
    }
    TempDir dir;
    const std::string db = dir.File("cells.sqlite");
    const RunOutput output = Convert(db, cells);
    EXPECT_EQ(output.err, "");
    for (const char* failure : {"[ERROR]", "[EXCEPTION]", "SQL error", "error:"}) {
        EXPECT_EQ(output.out.find(failure), std::string::npos) << failure << "\n" << output.out;
    }

    const Database written(db);
    EXPECT_EQ(written.Texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(written.Int("SELECT count(*) FROM CHART_FILE_NAME"), static_cast<int64_t>(cells.size()));
    for (size_t uid = 1; uid <= cells.size(); ++uid) {
        int64_t rows = 0;
        for (const std::string& table : kLayerTables) {
            rows += written.Int("SELECT count(*) FROM " + table + " WHERE CHARTID = " + std::to_string(uid));
        }
        EXPECT_GT(rows, 1000) << cells[uid - 1];
    }
}

}  // namespace
}  // namespace keelson::testing
