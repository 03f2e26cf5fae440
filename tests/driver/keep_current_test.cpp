// A database kept current: with update files applied each chart's edition
// and update are recorded in CHART_EDITION, and converting again adds new
// charts, replaces a chart whose files are newer (in one transaction, under
// its CHART_UID), leaves one at the same edition and update alone without
// loading it, and removes one an update cancels.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/process_charts.h"
#include "support/s57_fixture.h"

namespace keelson::testing {
namespace {

// The ten layer tables every comparison covers; both test cells write into them.
const std::vector<std::string> kLayerTables = {
    "AREA_COMMON_A_10", "AREA_COMMON_L_10",   "AREA_COMMON_M_10", "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10",
    "POINT_SOUNDG_10",  "AREA_DEPARE_10",     "AREA_LNDARE_10",   "AREA_DRGARE_10",    "AREA_OBSTRN_10",
};

using Rows = std::vector<std::vector<std::string>>;

// Deleter so that the unique_ptr closes the connection when a Database goes out of scope.
struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

class Database {
public:
    // Opens read-only unless told otherwise, so checks cannot change the database the next run
    // reads; a writable handle is used only to plant sabotage SQL.
    explicit Database(const std::string& path, bool writable = false) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
        db_.reset(db);
    }
    // Each value is read as text, and an SQL NULL as "NULL". A statement that does not prepare is
    // a test failure and gives no rows.
    Rows Query(const std::string& sql) const {
        Rows rows;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
            return rows;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    int64_t Int(const std::string& sql) const {
        const Rows rows = Query(sql);
        // -1 when the query gives no row, a value no count or uid here takes.
        return rows.empty() ? -1 : std::stoll(rows.front().front());
    }
    void Exec(const std::string& sql) const {
        char* error = nullptr;
        // An ASSERT in a void member ends only Exec, not the calling test.
        ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    }
    // Every layer row of a chart with its PK_UID; table -> rows by PK_UID.
    std::map<std::string, Rows> ChartRows(const std::string& name) const {
        // Includes PK_UID, so equal results show that the chart's rows were left in place, not
        // deleted and rewritten alike.
        std::map<std::string, Rows> rows;
        for (const std::string& table : kLayerTables) {
            rows[table] = Query("SELECT * FROM " + table + " WHERE CHARTID IN (SELECT CHART_UID FROM CHART_FILE_NAME"
                                " WHERE CHART_NAME = '" + name + "') ORDER BY PK_UID");
        }
        return rows;
    }
    // The same without PK_UID and CHARTID, ordered by RCID: what a chart
    // holds, whichever run wrote it.
    std::map<std::string, Rows> ChartContent(const std::string& name) const {
        // Column names come from table_info, skipping PK_UID and CHARTID, which differ between
        // databases. Ordering by RCID, with PK_UID breaking ties, makes content written by
        // separate runs or into separate databases comparable.
        std::map<std::string, Rows> rows;
        for (const std::string& table : kLayerTables) {
            std::string columns;
            for (const auto& column : Query("PRAGMA table_info(" + table + ")")) {
                if (column[1] == "PK_UID" || column[1] == "CHARTID") continue;
                columns += (columns.empty() ? "" : ", ") + column[1];
            }
            rows[table] = Query("SELECT " + columns + " FROM " + table + " WHERE CHARTID IN (SELECT CHART_UID FROM"
                                " CHART_FILE_NAME WHERE CHART_NAME = '" + name + "') ORDER BY RCID, PK_UID");
        }
        return rows;
    }
    // Every layer table's R*Tree holds exactly its rows with a geometry.
    void ExpectSpatialIndexesMatchTheRows() const {
        for (const std::string& table : kLayerTables) {
            // The R*Tree's pkid is the row's PK_UID, so a row replaced or rolled back without its
            // index entry shows up as a mismatch.
            EXPECT_EQ(Query("SELECT pkid FROM idx_" + table + "_Geometry ORDER BY pkid"),
                      Query("SELECT PK_UID FROM " + table + " WHERE Geometry IS NOT NULL ORDER BY PK_UID"))
                << table;
        }
    }

private:
    std::unique_ptr<sqlite3, SqliteCloser> db_;
};

struct RunOutput {
    std::string out;
    std::string err;
    // Splits stdout on newlines; a final newline gives no empty last line, while empty lines
    // within are kept.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            lines.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // The lines of a prefix, such as "[CHART]".
    std::vector<std::string> Tagged(const std::string& tag) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines()) {
            // rfind at position 0 can only match at the start, which makes this a prefix test.
            if (line.rfind(tag, 0) == 0) found.push_back(line);
        }
        return found;
    }
};

// Captures both streams around one processCharts run; stdout is flushed before it is read so that
// buffered lines are included.
RunOutput Convert(const std::string& db, const std::vector<std::string>& charts, bool applyUpdates = true) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ProcessOptions options;
    options.applyUpdates = applyUpdates;
    processCharts(db, charts, KEELSON_GDAL_DATA_DIR, options);
    std::fflush(stdout);
    RunOutput output;
    output.err = ::testing::internal::GetCapturedStderr();
    output.out = ::testing::internal::GetCapturedStdout();
    return output;
}

DsidFields BaseDsid(const std::string& name, int edition) {
    DsidFields dsid;
    dsid.dsnm = name;
    dsid.edtn = std::to_string(edition);
    // The issue date ends in the edition's digit, which the BASE_ISDT checks on CHART_EDITION read
    // back.
    dsid.isdt = "2024010" + std::to_string(edition);
    return dsid;
}

DsidFields UpdateFileDsid(const std::string& name, int edition, int update) {
    DsidFields dsid;
    // EXPP 2 marks an update file. The issue date ends in the update number, which is read back as
    // UPDN_ISDT.
    dsid.expp = 2;
    dsid.dsnm = name;
    dsid.edtn = std::to_string(edition);
    dsid.updn = std::to_string(update);
    dsid.uadt = "        ";
    dsid.isdt = "2024020" + std::to_string(update);
    return dsid;
}

// A cell with a row in every layer: one square of four edges that every area
// shares, a coastline, a wreck and two soundings. The edition changes the
// depth range and which sea areas there are.
S57Cell EditionCell(int edition, const std::vector<uint32_t>& seaAreas = {6}) {
    // Positions are in the cell's integer units. The second sounding's depth and DEPARE's DRVAL1
    // follow the edition, and seaAreas chooses which SEAARE records exist, so a new edition
    // changes, removes and adds rows.
    S57Cell cell(BaseDsid("A.000", edition));
    cell.ConnectedNode(1, 0, 0).ConnectedNode(2, 1000, 0).ConnectedNode(3, 1000, 1000).ConnectedNode(4, 0, 1000);
    cell.Edge(11, 1, 2).Edge(12, 2, 3).Edge(13, 3, 4).Edge(14, 4, 1);
    cell.IsolatedNode(21, 500, 500).SoundingNode(22, {{100, 100, 35}, {200, 200, 10 * edition}});
    const std::vector<uint32_t> square = {11, 12, 13, 14};
    cell.Area(1, 42 /*DEPARE*/, square, {{87 /*DRVAL1*/, std::to_string(edition)}, {88 /*DRVAL2*/, "5"}});
    cell.Area(2, 71 /*LNDARE*/, square, {{116 /*OBJNAM*/, "Isle"}});
    cell.Area(3, 46 /*DRGARE*/, square, {{87, "3"}});
    cell.Area(4, 86 /*OBSTRN*/, square, {{42 /*CATOBS*/, "6"}});
    cell.Area(5, 112 /*RESARE*/, square, {{131 /*RESTRN*/, "7"}});
    for (uint32_t rcid : seaAreas) cell.Area(rcid, 119 /*SEAARE*/, square, {{116, "Bay " + std::to_string(rcid)}});
    cell.Line(7, 30 /*COALNE*/, {11});
    cell.Point(8, 159 /*WRECKS*/, 21, {{71 /*CATWRK*/, "2"}});
    cell.Point(9, 129 /*SOUNDG*/, 22);
    return cell;
}

// Another chart beside it, with a row in most layers.
S57Cell OtherCell() {
    // Edition 3, a triangle lying apart from A's square, with a depth area, a sea area and a
    // coastline.
    S57Cell cell(BaseDsid("B.000", 3));
    cell.ConnectedNode(1, 5000, 5000).ConnectedNode(2, 6000, 5000).ConnectedNode(3, 5000, 6000);
    cell.Edge(11, 1, 2).Edge(12, 2, 3).Edge(13, 3, 1);
    cell.Area(1, 42, {11, 12, 13}, {{87, "2"}}).Area(2, 119, {11, 12, 13}).Line(3, 30, {11});
    return cell;
}

class KeepCurrentTest : public ::testing::Test {
protected:
    // Writes the cell into the temporary directory and returns its full path, which is also the
    // CHART_NAME the database records for it.
    std::string Write(const S57Cell& cell, const std::string& name) {
        const std::string path = dir.File(name);
        cell.WriteFile(path);
        return path;
    }

    // All files of a test live in this one temporary directory. db, a and b are paths in it,
    // initialised after dir because members are built in declaration order.
    TempDir dir;
    const std::string db = dir.File("charts.sqlite");
    const std::string a = dir.File("A.000");
    const std::string b = dir.File("B.000");
};

// The [CHART] status line: what happened, the chart's state after the run, its state before it (or
// "absent"), and the file path.
std::string Status(const std::string& word, const std::string& state, const std::string& was,
                   const std::string& path) {
    return "[CHART] " + word + " " + state + " was " + was + ": " + path;
}

TEST_F(KeepCurrentTest, AChartWhoseFilesAreAsRecordedIsLeftAloneReadingOnlyItsDsid) {
    Write(EditionCell(1), "A.000");
    const RunOutput added = Convert(db, {a});
    // A new database: the chart is added from nothing, and nothing is written to stderr.
    EXPECT_EQ(added.Tagged("[CHART]"),
              std::vector<std::string>{Status("added", "edition 1 update 0 applied none", "absent", a)});
    EXPECT_EQ(added.err, "");
    const Database before(db);
    const std::string bytes = EditionCell(1).Bytes();
    char crc[16];
    // The expected CRC is the zlib CRC-32 of the file bytes as eight upper-case hex digits, the
    // form FILE_CRCS holds.
    std::snprintf(crc, sizeof crc, "%08X",
                  static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())));
    // With no update applied, UPDN_ISDT is empty and UADT equals the base issue date; COMPLETE 1
    // records that the file was read in full.
    EXPECT_EQ(before.Query("SELECT CHART_UID, EDTN, UPDN, BASE_UPDN, BASE_ISDT, UPDN_ISDT, UADT, FILES, FILE_SIZES,"
                           " FILE_CRCS, COMPLETE FROM CHART_EDITION"),
              (Rows{{"1", "1", "0", "0", "20240101", "", "20240101", a, std::to_string(bytes.size()), crc, "1"}}));
    const auto rows = before.ChartRows(a);
    for (const auto& [table, tableRows] : rows) EXPECT_FALSE(tableRows.empty()) << table;

    const RunOutput again = Convert(db, {a});
    EXPECT_EQ(again.err, "");
    const std::vector<std::string> lines = again.Lines();
    // Six lines: three from preparing the database, then loading, the status and closing. No
    // code-name or S57Load line appears, so only the DSID was read.
    ASSERT_EQ(lines.size(), 6u) << again.out;
    EXPECT_EQ(lines[3], "[DEBUG] Loading chart file (1/1): " + a);
    EXPECT_EQ(lines[4], Status("unchanged", "edition 1 update 0 applied none", "edition 1 update 0", a));
    EXPECT_EQ(lines[5], "[DEBUG] Closing database...");
    // The rows are untouched, PK_UIDs included.
    EXPECT_EQ(Database(db).ChartRows(a), rows);

    // The same DSID in a file cut after it: its edition and update say
    // nothing changed, its bytes say otherwise. Read again, and recorded as
    // incomplete.
    const size_t ddrLength = std::stoul(bytes.substr(0, 5));
    const size_t dsidLength = std::stoul(bytes.substr(ddrLength, 5));
    std::ofstream(a, std::ios::binary | std::ios::trunc) << bytes.substr(0, ddrLength + dsidLength);
    const RunOutput cut = Convert(db, {a});
    EXPECT_EQ(cut.Tagged("[CHART]"),
              std::vector<std::string>{Status("updated", "edition 1 update 0 applied none incomplete",
                                              "edition 1 update 0 files changed", a)});
    // The recorded size is the cut length, and COMPLETE 0 marks a chart read from a file that
    // ended early.
    EXPECT_EQ(Database(db).Query("SELECT FILE_SIZES, COMPLETE FROM CHART_EDITION"),
              (Rows{{std::to_string(ddrLength + dsidLength), "0"}}));
}

TEST_F(KeepCurrentTest, ANewEditionReplacesTheChartsRowsInEveryLayerUnderItsChartUid) {
    // Edition 1 has sea areas 6 and 60, and edition 2 has 6 and 61. So the replacement must drop
    // row 60 and add row 61, besides changing depths.
    Write(EditionCell(1, {6, 60}), "A.000");
    Write(OtherCell(), "B.000");
    Convert(db, {a, b});
    // The uid from the first run, which the replacement must keep.
    const int64_t uid = Database(db).Int("SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = '" + a + "'");
    const auto otherRows = Database(db).ChartRows(b);

    Write(EditionCell(2, {6, 61}), "A.000");
    const RunOutput replaced = Convert(db, {a, b});
    EXPECT_EQ(replaced.Tagged("[CHART]"),
              (std::vector<std::string>{
                  Status("updated", "edition 2 update 0 applied none", "edition 1 update 0", a),
                  Status("unchanged", "edition 3 update 0 applied none", "edition 3 update 0", b)}));
    // No [ERROR] line at all.
    EXPECT_EQ(replaced.Tagged("[ERROR]"), std::vector<std::string>{});

    // What a fresh conversion of the new edition writes, and nothing else.
    const std::string fresh = dir.File("fresh.sqlite");
    // A separate database converted from the new files alone gives the content the replaced chart
    // must have, with no edition 1 rows left over.
    Convert(fresh, {a});
    const Database written(db);
    EXPECT_EQ(written.ChartContent(a), Database(fresh).ChartContent(a));
    EXPECT_EQ(written.Int("SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = '" + a + "'"), uid);
    // Two registry rows, A's and B's: the replacement added none.
    EXPECT_EQ(written.Int("SELECT count(*) FROM CHART_FILE_NAME"), 2);
    // B was unchanged and kept its rows, PK_UIDs included.
    EXPECT_EQ(written.ChartRows(b), otherRows);
    EXPECT_EQ(written.Query("SELECT EDTN, UPDN, BASE_ISDT FROM CHART_EDITION WHERE CHART_UID = " +
                            std::to_string(uid)),
              (Rows{{"2", "0", "20240102"}}));
    written.ExpectSpatialIndexesMatchTheRows();
}

TEST_F(KeepCurrentTest, ACancelledCellIsRemovedWithItsRegistryRow) {
    Write(EditionCell(1), "A.000");
    Write(OtherCell(), "B.000");
    Convert(db, {a, b});
    const auto otherRows = Database(db).ChartRows(b);

    // The cancelling update: a DSID with EDTN 0 and nothing more.
    Write(S57Cell(UpdateFileDsid("A.001", 0, 1), std::nullopt), "A.001");
    // A.001 holds a DSID of edition 0, update 1, and no records: the update that cancels the
    // chart.
    const RunOutput cancelled = Convert(db, {a, b});
    EXPECT_EQ(cancelled.Tagged("[CHART]"),
              (std::vector<std::string>{
                  Status("cancelled", "edition 0 update 0 applied none", "edition 1 update 0", a),
                  Status("unchanged", "edition 3 update 0 applied none", "edition 3 update 0", b)}));
    // No LoadCodeNameSystem line: the cancelled chart is not loaded.
    EXPECT_EQ(cancelled.out.find("[DEBUG] LoadCodeNameSystem...\n"), std::string::npos) << cancelled.out;
    // stderr names the cancelling update file.
    EXPECT_NE(cancelled.err.find(dir.File("A.001")), std::string::npos) << cancelled.err;
    {
        const Database written(db);
        for (const auto& [table, rows] : written.ChartRows(a)) EXPECT_EQ(rows, Rows{}) << table;
        for (const std::string& table : kLayerTables) {
            // No layer row points at a CHARTID missing from CHART_FILE_NAME, so nothing of A is
            // left behind.
            EXPECT_EQ(written.Int("SELECT count(*) FROM " + table + " WHERE CHARTID NOT IN"
                                  " (SELECT CHART_UID FROM CHART_FILE_NAME)"),
                      0)
                << table;
        }
        EXPECT_EQ(written.Query("SELECT CHART_NAME FROM CHART_FILE_NAME"), (Rows{{b}}));
        // CHART_EDITION lost A's row along with the registry.
        EXPECT_EQ(written.Query("SELECT CHART_UID FROM CHART_EDITION"),
                  written.Query("SELECT CHART_UID FROM CHART_FILE_NAME"));
        EXPECT_EQ(written.ChartRows(b), otherRows);
        written.ExpectSpatialIndexesMatchTheRows();
    }

    // Still cancelled, nothing left to remove; nor is a cancelled cell added.
    const RunOutput again = Convert(db, {a});
    // With its registry row gone, the chart is "absent" before the run and stays cancelled.
    EXPECT_EQ(again.Tagged("[CHART]"),
              std::vector<std::string>{Status("cancelled", "edition 0 update 0 applied none", "absent", a)});
    const std::string fresh = dir.File("fresh.sqlite");
    // A new database given only the cancelled chart gets neither registry table.
    Convert(fresh, {a});
    EXPECT_EQ(Database(fresh).Int("SELECT count(*) FROM sqlite_master WHERE name IN ('CHART_FILE_NAME',"
                                  " 'CHART_EDITION')"),
              0);
}

TEST_F(KeepCurrentTest, ADatabaseHoldingALaterEditionKeepsIt) {
    Write(EditionCell(2), "A.000");
    // The database now holds edition 2, and the older edition 1 files must not replace it.
    Convert(db, {a});
    const auto rows = Database(db).ChartRows(a);
    Write(EditionCell(1), "A.000");
    const RunOutput older = Convert(db, {a});
    EXPECT_EQ(older.Tagged("[ERROR]"),
              std::vector<std::string>{"[ERROR] The database holds a later state of the chart (edition 2 update 0)"
                                       " than its files (edition 1 update 0), kept: " + a});
    // The status reports the held edition 2 both before and after, and the rows stay as they were.
    EXPECT_EQ(older.Tagged("[CHART]"),
              std::vector<std::string>{Status("unchanged", "edition 2 update 0 applied none", "edition 2 update 0", a)});
    EXPECT_EQ(Database(db).ChartRows(a), rows);
}

// Nothing is mixed into a recorded chart, and no update file becomes a chart.
TEST_F(KeepCurrentTest, WhatIsNoBaseCellIsReportedAndLeavesTheDatabaseAsItIs) {
    struct Case {
        const char* name;
        std::string path;
        std::string tag;
        std::string report;
    };
    // A.001 is update 1 of edition 1. Each case first converts A.000 with it in place, leaving the
    // chart at edition 1 update 1.
    const std::string update = dir.File("A.001");
    const std::vector<Case> cases = {
        {"a recorded chart whose DSID no longer reads", a, "[ERROR]",
         "[ERROR] No DSID read, the chart in the database is left as it is: " + a},
        // Given alone, an update file is a delivery for the chart the database holds: it has it already.
        {"an update file the chart has", update, "[WARNING]",
         "[WARNING] update 1 of edition 1 already applied (the chart is at edition 1 update 1), skipped: " + update},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new database.
        std::filesystem::remove(db);
        Write(EditionCell(1), "A.000");
        Write(S57Cell(UpdateFileDsid("A.001", 1, 1), std::nullopt).Update(6, 3, 119, 2), "A.001");
        Convert(db, {a});
        const auto rows = Database(db).ChartRows(a);
        const Rows registry = Database(db).Query("SELECT * FROM CHART_FILE_NAME");
        const Rows edition = Database(db).Query("SELECT * FROM CHART_EDITION");
        // Only the first case damages A.000 so that its DSID cannot be read; the second case
        // converts A.001 given alone.
        if (c.path == a) std::ofstream(a, std::ios::binary | std::ios::trunc) << "not an ISO 8211 file";

        const RunOutput output = Convert(db, {c.path});
        EXPECT_EQ(output.Tagged(c.tag), std::vector<std::string>{c.report});
        // Neither case produces a [CHART] line, and the layer rows, registry and edition row must
        // compare unchanged.
        EXPECT_EQ(output.Tagged("[CHART]"), std::vector<std::string>{});
        if (c.tag == "[ERROR]") {
            // An error also names the file on stderr.
            EXPECT_NE(output.err.find(c.path), std::string::npos) << output.err;
        }
        const Database written(db);
        EXPECT_EQ(written.ChartRows(a), rows);
        EXPECT_EQ(written.Query("SELECT * FROM CHART_FILE_NAME"), registry);
        EXPECT_EQ(written.Query("SELECT * FROM CHART_EDITION"), edition);
    }
}

// A replacement that fails part-way leaves the chart wholly as it was: its
// rows, their PK_UIDs and its CHART_EDITION row. The next chart is written.
TEST_F(KeepCurrentTest, AReplacementThatFailsPartWayLeavesTheChartAsItWas) {
    struct Case {
        const char* name;
        S57Cell edition2;
        const char* sabotage;  // SQL run on the database before the replacement
        std::string report;
    };
    S57Cell badDepth = EditionCell(2);
    // A DRVAL1 that is no number makes a writer throw from std::stod part way through the chart.
    badDepth.Area(30, 42 /*DEPARE*/, {11, 12, 13, 14}, {{87 /*DRVAL1*/, "deep"}});
    // The first and third cases plant triggers that abort one insert: sea area 61, which is new in
    // edition 2, and A's CHART_EDITION row (uid 1). The second plants nothing, since its failure
    // lies in the cell.
    const std::vector<Case> cases = {
        {"a row the database refuses", EditionCell(2, {6, 61}),
         "CREATE TRIGGER refuse BEFORE INSERT ON AREA_COMMON_A_10 WHEN NEW.RCID = 61"
         " BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "[ERROR] Chart rolled back whole (a row did not go in), the database keeps its earlier state: "},
        {"an exception in a writer", badDepth, "SELECT 1", "[EXCEPTION] std::exception caught: invalid stod argument"},
        {"the edition row refused", EditionCell(2, {6, 61}),
         "CREATE TRIGGER refuse BEFORE INSERT ON CHART_EDITION WHEN NEW.CHART_UID = 1"
         " BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "[ERROR] Chart rolled back whole (its CHART_EDITION row not written), the database keeps its earlier"
         " state: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(db);
        Write(EditionCell(1), "A.000");
        Convert(db, {a});
        const auto rows = Database(db).ChartRows(a);
        const Rows edition = Database(db).Query("SELECT * FROM CHART_EDITION");
        // A temporary writable handle runs the sabotage and closes at the end of the statement,
        // before the next conversion opens the file.
        Database(db, true).Exec(c.sabotage);

        Write(c.edition2, "A.000");
        Write(OtherCell(), "B.000");
        const RunOutput failed = Convert(db, {a, b});
        // The report is looked for anywhere in stdout rather than as a whole tagged line.
        EXPECT_NE(failed.out.find(c.report), std::string::npos) << failed.out;
        // B is still added after A fails, so a failed chart does not stop the run.
        EXPECT_EQ(failed.Tagged("[CHART]"),
                  std::vector<std::string>{Status("added", "edition 3 update 0 applied none", "absent", b)});
        const Database written(db);
        EXPECT_EQ(written.ChartRows(a), rows);
        EXPECT_EQ(written.Query("SELECT * FROM CHART_EDITION WHERE CHART_UID = 1"), edition);
        // B is the second chart registered, so its rows carry CHARTID 2.
        EXPECT_GT(written.Int("SELECT count(*) FROM AREA_COMMON_A_10 WHERE CHARTID = 2"), 0);
        written.ExpectSpatialIndexesMatchTheRows();
    }
}

// Interrupted at every point a replacement asks (before binding and before
// each layer): the chart and its CHART_EDITION row stay as they were, and the
// next run replaces it.
TEST_F(KeepCurrentTest, AnInterruptedReplacementLeavesTheChartAsItWasAndTheNextRunReplacesIt) {
    Write(EditionCell(1), "A.000");
    const std::string before = dir.File("edition1.sqlite");
    Convert(before, {a});
    const auto rows = Database(before).ChartRows(a);
    const Rows edition = Database(before).Query("SELECT * FROM CHART_EDITION");
    Write(EditionCell(2, {6, 61}), "A.000");
    const std::string fresh = dir.File("fresh.sqlite");
    Convert(fresh, {a});

    // The questions: before the chart, before binding it, before each of its eight layers.
    for (int stopAt = 2; stopAt <= 10; ++stopAt) {
        SCOPED_TRACE("interrupted at question " + std::to_string(stopAt));
        std::filesystem::remove(db);
        // Each pass starts from a copy of the edition-1 database.
        std::filesystem::copy_file(before, db);
        int question = 0;
        ProcessOptions options;
        options.applyUpdates = true;
        // Counts each question and answers true from stopAt on. Question 1 comes before the chart,
        // question 2 before binding, and 3 to 10 before the eight layers, so the loop stops once
        // at binding and once before each layer; stopping at question 1 is not among them.
        options.interrupted = [&question, stopAt] { return ++question >= stopAt; };
        ::testing::internal::CaptureStdout();
        processCharts(db, {a}, KEELSON_GDAL_DATA_DIR, options);
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[INTERRUPTED] Run stopped, chart rolled back: " + a + "\n"), std::string::npos) << out;
        // An interrupted chart gets no status line.
        EXPECT_EQ(out.find("[CHART]"), std::string::npos) << out;
        const Database interrupted(db);
        EXPECT_EQ(interrupted.ChartRows(a), rows);
        EXPECT_EQ(interrupted.Query("SELECT * FROM CHART_EDITION"), edition);
        interrupted.ExpectSpatialIndexesMatchTheRows();

        // An uninterrupted run afterwards replaces the chart, and the result matches a fresh
        // conversion of edition 2.
        EXPECT_EQ(Convert(db, {a}).Tagged("[CHART]"),
                  std::vector<std::string>{Status("updated", "edition 2 update 0 applied none", "edition 1 update 0", a)});
        EXPECT_EQ(Database(db).ChartContent(a), Database(fresh).ChartContent(a));
    }
}

TEST_F(KeepCurrentTest, WithoutUpdatesADatabaseWithoutEditionsIsWrittenAsBefore) {
    Write(EditionCell(1), "A.000");
    Write(S57Cell(UpdateFileDsid("A.001", 1, 1), std::nullopt).Update(6, 3, 119, 2), "A.001");
    // Updates are not applied, and this is a new database.
    const RunOutput plain = Convert(db, {a}, false);
    // The whole output is fixed except the second and third lines, which are compared to
    // themselves.
    EXPECT_EQ(plain.Lines(),
              (std::vector<std::string>{
                  "[DEBUG] Preparing spatial database: " + db, plain.Lines()[1], plain.Lines()[2],
                  "[DEBUG] Loading chart file (1/1): " + a, "[DEBUG] LoadCodeNameSystem...", "[DEBUG] S57Load...",
                  "[DEBUG] SetupFeatures...", "[DEBUG] Chart level", "[DEBUG] Binding chart loader to DB...",
                  "[DEBUG] Preparing chart tables...", "init chart level tables: 10",
                  "[DEBUG] Processing area common a...", "[DEBUG] Processing area common l...",
                  "[DEBUG] Processing area common m...", "[DEBUG] Processing area customize...",
                  "[DEBUG] Processing line common ML...", "[DEBUG] Processing point common icon...",
                  "[DEBUG] Processing point SOUNDG...", "[DEBUG] Closing database..."}));
    EXPECT_EQ(plain.err, "");
    const Database written(db);
    // No CHART_EDITION table is created.
    EXPECT_EQ(written.Int("SELECT count(*) FROM sqlite_master WHERE name = 'CHART_EDITION'"), 0);
    // The sea area the update deletes is there: the update file was not read.
    EXPECT_EQ(written.Int("SELECT count(*) FROM AREA_COMMON_A_10 WHERE RCID = 6"), 1);
}

// Once a database records editions it keeps them current, also when a run
// reads base cells alone: a chart is never left half one state, half another.
TEST_F(KeepCurrentTest, WithoutUpdatesADatabaseThatRecordsEditionsKeepsThemCurrent) {
    Write(EditionCell(1), "A.000");
    Convert(db, {a});
    Write(EditionCell(2, {6, 61}), "A.000");
    Write(OtherCell(), "B.000");
    // Base cells alone, but this database records editions, so A is replaced and B is added, both
    // with edition rows.
    const RunOutput plain = Convert(db, {a, b}, false);
    EXPECT_EQ(plain.Tagged("[CHART]"),
              (std::vector<std::string>{
                  Status("updated", "edition 2 update 0 applied none", "edition 1 update 0", a),
                  Status("added", "edition 3 update 0 applied none", "absent", b)}));
    const std::string fresh = dir.File("fresh.sqlite");
    Convert(fresh, {a}, false);
    const Database written(db);
    EXPECT_EQ(written.ChartContent(a), Database(fresh).ChartContent(a));
    // FILES holds only each base cell, as no update is read.
    EXPECT_EQ(written.Query("SELECT CHART_UID, EDTN, UPDN, FILES FROM CHART_EDITION ORDER BY CHART_UID"),
              (Rows{{"1", "2", "0", a}, {"2", "3", "0", b}}));
}

// A chain from the fixture writer: an insert, then a delete, then a file that
// names a record the cell does not hold.
TEST_F(KeepCurrentTest, NewUpdateFilesUpdateTheChartFromUpdateToUpdate) {
    Write(EditionCell(1, {6, 60}), "A.000");
    // Update 1 inserts sea area 62 on the square's four edges; with A.001 beside A.000, the first
    // run applies it and adds the chart at update 1.
    FeatureFields inserted;
    inserted.rcid = 62;
    inserted.prim = 3;
    inserted.objl = 119;  // SEAARE
    inserted.attf = {{116, "Inserted"}};
    inserted.fspt = {{11}, {12}, {13}, {14}};
    Write(S57Cell(UpdateFileDsid("A.001", 1, 1), std::nullopt).Feature(inserted), "A.001");
    const RunOutput first = Convert(db, {a});
    EXPECT_EQ(first.Tagged("[CHART]"),
              std::vector<std::string>{Status("added", "edition 1 update 1 applied 1-1", "absent", a)});
    EXPECT_EQ(Database(db).Query("SELECT RCID FROM AREA_COMMON_A_10 ORDER BY RCID"), (Rows{{"6"}, {"60"}, {"62"}}));

    // Update 2 removes sea area 60, leaving 6 and 62.
    Write(S57Cell(UpdateFileDsid("A.002", 1, 2), std::nullopt).Update(60, 3, 119, 2), "A.002");
    const RunOutput second = Convert(db, {a});
    EXPECT_EQ(second.Tagged("[CHART]"),
              std::vector<std::string>{Status("updated", "edition 1 update 2 applied 1-2", "edition 1 update 1", a)});
    const std::string fresh = dir.File("fresh.sqlite");
    // A new database given A.000 with A.001 and A.002 beside it builds the same chart in one run.
    Convert(fresh, {a});
    const Database written(db);
    EXPECT_EQ(written.Query("SELECT RCID FROM AREA_COMMON_A_10 ORDER BY RCID"), (Rows{{"6"}, {"62"}}));
    EXPECT_EQ(written.ChartContent(a), Database(fresh).ChartContent(a));
    // FILES lists the base cell and each applied update, one per line and in order; UPDN_ISDT is
    // update 2's issue date.
    EXPECT_EQ(written.Query("SELECT EDTN, UPDN, BASE_UPDN, UPDN_ISDT, FILES FROM CHART_EDITION"),
              (Rows{{"1", "2", "0", "20240202", a + "\n" + dir.File("A.001") + "\n" + dir.File("A.002")}}));
    written.ExpectSpatialIndexesMatchTheRows();

    // An update that cannot apply leaves the chart at update 2, unwritten.
    const auto rows = written.ChartRows(a);
    // Update 3 targets record 99, which the chart does not hold, so it cannot apply.
    Write(S57Cell(UpdateFileDsid("A.003", 1, 3), std::nullopt).Update(99, 3, 119, 2), "A.003");
    const RunOutput third = Convert(db, {a});
    EXPECT_EQ(third.Tagged("[ERROR]"),
              std::vector<std::string>{"[ERROR] Update file not applied, the chart stays at update 2: " +
                                       dir.File("A.003")});
    // The chart is reported unchanged at update 2, and its rows are untouched.
    EXPECT_EQ(third.Tagged("[CHART]"),
              std::vector<std::string>{Status("unchanged", "edition 1 update 2 applied 1-2", "edition 1 update 2", a)});
    EXPECT_NE(third.err.find(dir.File("A.003")), std::string::npos) << third.err;
    EXPECT_EQ(Database(db).ChartRows(a), rows);
}

}  // namespace
}  // namespace keelson::testing

namespace keelson::testing {
namespace {

// An update file delivered alone, in a folder of its own, is applied to the
// chart from the files the database keeps of it (CHART_SOURCE): the chart's
// content is then that of one conversion of its base cell with the update,
// and the kept files are the files as delivered. Delivered again, it is
// skipped.
TEST_F(KeepCurrentTest, AnUpdateDeliveredAloneIsAppliedFromTheKeptFiles) {
    // The chart is first converted from A.000 alone; its update is then written into a separate
    // folder with no base cell beside it.
    Write(EditionCell(1), "A.000");
    Convert(db, {a});
    const S57Cell update = S57Cell(UpdateFileDsid("A.001", 1, 1), std::nullopt).Update(6, 3, 119, 2);
    std::filesystem::create_directories(dir.File("week"));
    const std::string delivered = Write(update, "week/A.001");

    // The status names the delivered update's path, and the chart moves from update 0 to update 1.
    const RunOutput applied = Convert(db, {delivered});
    EXPECT_EQ(applied.Tagged("[CHART]"),
              std::vector<std::string>{Status("updated", "edition 1 update 1 applied 1-1", "edition 1 update 0", delivered)});
    EXPECT_EQ(applied.Tagged("[ERROR]"), std::vector<std::string>{});

    // A folder holding the base cell and the update together gives the reference content for the
    // same chart.
    std::filesystem::create_directories(dir.File("fresh"));
    EditionCell(1).WriteFile(dir.File("fresh/A.000"));
    update.WriteFile(dir.File("fresh/A.001"));
    const std::string freshDb = dir.File("fresh.sqlite");
    Convert(freshDb, {dir.File("fresh/A.000")});
    EXPECT_EQ(Database(db).ChartContent(a), Database(freshDb).ChartContent(dir.File("fresh/A.000")));
    // CHART_SOURCE keeps the base cell at SEQ 0 and the delivered update at SEQ 1, each with the
    // size of the file as written.
    EXPECT_EQ(Database(db).Query("SELECT SEQ, FILE, length(BYTES) FROM CHART_SOURCE ORDER BY SEQ"),
              (Rows{{"0", a, std::to_string(EditionCell(1).Bytes().size())},
                    {"1", delivered, std::to_string(update.Bytes().size())}}));

    // Delivered again, the update is already applied: it gives a warning and no status line.
    const RunOutput again = Convert(db, {delivered});
    EXPECT_EQ(again.Tagged("[WARNING]"),
              std::vector<std::string>{"[WARNING] update 1 of edition 1 already applied (the chart is at edition 1"
                                       " update 1), skipped: " + delivered});
    EXPECT_EQ(again.Tagged("[CHART]"), std::vector<std::string>{});
}

}  // namespace
}  // namespace keelson::testing
