// Finding the update files beside a base cell and ordering them into a
// chain from their DSID records: fixture folders for every way a chain can
// be broken, and the real NOAA chains.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "s57/updates.h"
#include "support/real_cells.h"
#include "support/s57_fixture.h"

namespace keelson {
namespace {

using testing::DsidFields;
using testing::S57Cell;
using testing::TempDir;
using testing::UpdateDsid;

// Gives the last path component, so that results can be compared with bare file names whatever the
// temporary folder is.
std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Writes a base cell whose DSID carries the edition and update as decimal text, plus one isolated
// node; the default DSID reads back as EXPP 1.
void WriteBase(const TempDir& dir, const std::string& name, int32_t edition = 4, int32_t update = 0) {
    DsidFields dsid;
    dsid.edtn = std::to_string(edition);
    dsid.updn = std::to_string(update);
    S57Cell(dsid).IsolatedNode(1, 10, 20).WriteFile(dir.File(name));
}

// Builds the DSID from UpdateDsid for the given edition and update, then overrides EXPP so that a
// case can put a new data set (EXPP 1) where an update belongs.
void WriteUpdate(const TempDir& dir, const std::string& name, int32_t edition, int32_t update, int32_t expp = 2) {
    DsidFields dsid = UpdateDsid(edition, update);
    dsid.expp = expp;
    S57Cell(dsid, std::nullopt).WriteFile(dir.File(name));
}

// Writes raw bytes, either for files that must fail to parse or for files whose contents don't
// matter to the name search.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ReadCellEdition fills in the path, EXPP, EDTN and UPDN as integers, and the issue and
// application dates as text.
TEST(ReadCellEdition, ReadsTheDsidOfBaseAndUpdateFiles) {
    TempDir dir;
    DsidFields base;
    base.edtn = "12";
    base.updn = "3";
    base.isdt = "20240315";
    base.uadt = "20240310";
    S57Cell(base).IsolatedNode(1, 10, 20).WriteFile(dir.File("CELL.000"));
    WriteUpdate(dir, "CELL.004", 12, 4);

    CellEdition edition;
    // ASSERT, because the fields below only mean something after a successful read.
    ASSERT_TRUE(ReadCellEdition(dir.File("CELL.000"), edition));
    EXPECT_EQ(edition.path, dir.File("CELL.000"));
    EXPECT_EQ(edition.expp, 1);
    EXPECT_EQ(edition.edition, 12);
    EXPECT_EQ(edition.update, 3);
    EXPECT_EQ(edition.issueDate, "20240315");
    EXPECT_EQ(edition.applicationDate, "20240310");

    // The same CellEdition is reused. Every checked field is overwritten by the second read,
    // including the application date, which becomes empty.
    ASSERT_TRUE(ReadCellEdition(dir.File("CELL.004"), edition));
    EXPECT_EQ(edition.expp, 2);
    EXPECT_EQ(edition.edition, 12);
    EXPECT_EQ(edition.update, 4);
    EXPECT_EQ(edition.issueDate, "20240201");
    EXPECT_EQ(edition.applicationDate, "");  // eight blanks in the file
}

// Each file fails in its own way. ReadCellEdition must return false, print exactly one line
// "ReadCellEdition(): <path>: <reason>", and still set the path.
TEST(ReadCellEdition, ReportsFilesWithoutUsableDsid) {
    TempDir dir;
    WriteText(dir.File("TEXT.000"), "not an ISO 8211 file at all, just text");
    S57Cell(std::nullopt).IsolatedNode(1, 10, 20).WriteFile(dir.File("NODSID.000"));  // DSPM first
    DsidFields letters;
    letters.edtn = "4a";
    S57Cell(letters).WriteFile(dir.File("LETTERS.000"));
    DsidFields blankUpdate;
    blankUpdate.updn = "";
    S57Cell(blankUpdate).WriteFile(dir.File("BLANK.000"));
    // The DSID definition lists subfields only up to DSNM, so the field ends before EDTN and UPDN.
    S57Cell cut;
    cut.Define({"DSID", '1', '6', "Data set identification field", "RCNM!RCID!EXPP!INTU!DSNM",
                "(b11,b14,2b11,A)"});
    cut.WriteFile(dir.File("CUT.000"));
    // No DSID and no other data record: the file holds only its leader and field definitions.
    S57Cell(std::nullopt, std::nullopt).WriteFile(dir.File("EMPTY.000"));

    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"MISSING.000", "not readable as ISO 8211 (Unable to open DDF file `" + dir.File("MISSING.000") + "'.)"},
        {"TEXT.000", "not readable as ISO 8211 (File `" + dir.File("TEXT.000") +
                         "' does not appear to have a valid ISO 8211 header.)"},
        {"NODSID.000", "no DSID record"},
        {"LETTERS.000", "its EDTN \"4a\" is not a number"},
        {"BLANK.000", "its UPDN \"\" is not a number"},
        {"CUT.000", "its DSID field is short"},
        {"EMPTY.000", "no data record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CellEdition edition;
        edition.edition = 99;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(ReadCellEdition(dir.File(c.file), edition));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "ReadCellEdition(): " + dir.File(c.file) + ": " + c.reason + "\n");
        EXPECT_EQ(edition.path, dir.File(c.file));
    }
}

TEST(FindUpdateFiles, ListsThreeDigitExtensionsOfTheBaseNameInNumberOrder) {
    TempDir dir;
    for (const char* name : {"CELL.000", "CELL.010", "CELL.002", "cell.001", "Cell.003", "CELL.1", "CELL.0001",
                             "CELL.00a", "OTHER.001", "CELLX.001", "CELL.001.bak", "CELL.TXT"}) {
        WriteText(dir.File(name), "x");
    }
    std::filesystem::create_directory(dir.File("CELL.004"));  // not a file

    std::vector<std::string> names;
    for (const std::string& path : FindUpdateFiles(dir.File("CELL.000"))) {
        // Each result is the base's folder joined with the found name.
        EXPECT_EQ(path, dir.File(Name(path)));
        names.push_back(Name(path));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cell.001", "CELL.002", "Cell.003", "CELL.010"}));
    EXPECT_TRUE(FindUpdateFiles(dir.File("NONE.000")).empty());
    EXPECT_TRUE(FindUpdateFiles(dir.File("gone/CELL.000")).empty());
}

// Case is ignored in both directions: a lower-case base finds an upper-case update.
TEST(FindUpdateFiles, ABaseNameInLowerCaseFindsUpperCaseUpdates) {
    TempDir dir;
    for (const char* name : {"us5test1.000", "US5TEST1.001", "us5test1.002"}) WriteText(dir.File(name), "x");
    std::vector<std::string> names;
    for (const std::string& path : FindUpdateFiles(dir.File("us5test1.000"))) names.push_back(Name(path));
    EXPECT_EQ(names, (std::vector<std::string>{"US5TEST1.001", "us5test1.002"}));
}

// Official media: each file in CELL/EDITION/UPDATE/. The base cell's edition
// folder gives its updates, another edition's folder and look-alike trees do not.
TEST(FindUpdateFiles, FindsTheUpdatesOfTheBaseCellsEditionInTheirOwnFolders) {
    // Updates are found in the update-number folders beside the base's folder under the same
    // edition folder. The .TXT file, the file under the non-numeric folder X, the other edition's
    // folder and the OTHER tree are not listed.
    TempDir dir;
    for (const char* name : {"GB/GB251200/1/0/GB251200.000", "GB/GB251200/1/1/GB251200.001",
                             "GB/GB251200/1/2/GB251200.002", "GB/GB251200/1/3/gb251200.003",
                             "GB/GB251200/1/3/GB251200.TXT", "GB/GB251200/1/X/GB251200.004",
                             "GB/GB251200/2/0/GB251200.000", "GB/GB251200/2/1/GB251200.001",
                             "GB/OTHER/1/0/GB251200.000", "GB/OTHER/1/1/GB251200.001"}) {
        std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
        WriteText(dir.File(name), "x");
    }
    // An update folder with no file in it adds nothing and causes no report.
    std::filesystem::create_directories(dir.File("GB/GB251200/1/4"));  // an empty update folder
    struct Case {
        const char* base;
        std::vector<std::string> updates;
    };
    const std::vector<Case> cases = {
        {"GB/GB251200/1/0/GB251200.000",
         {"GB/GB251200/1/1/GB251200.001", "GB/GB251200/1/2/GB251200.002", "GB/GB251200/1/3/gb251200.003"}},
        {"GB/GB251200/2/0/GB251200.000", {"GB/GB251200/2/1/GB251200.001"}},
        // A re-issue inside the edition's folders finds the edition's updates too; the plan keeps those after it.
        {"GB/GB251200/1/2/GB251200.000",
         {"GB/GB251200/1/1/GB251200.001", "GB/GB251200/1/2/GB251200.002", "GB/GB251200/1/3/gb251200.003"}},
        {"GB/OTHER/1/0/GB251200.000", {}},  // its folders are not named for the cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        std::vector<std::string> expected;
        // The expectations are written relative to the temporary folder and made absolute here.
        for (const std::string& update : c.updates) expected.push_back(dir.File(update));
        EXPECT_EQ(FindUpdateFiles(dir.File(c.base)), expected);
    }
}

// One folder per case: the base cell (EDTN 4 unless given) and update files
// described by (file, EXPP, EDTN, UPDN).
TEST(PlanUpdates, OrdersTheChainAndReportsEveryBreak) {
    // The cases show these rules. The chain starts at the base's UPDN + 1 and each file must
    // follow on by one. The first gap ends it with one report. A file of another edition, a
    // repeated number or an EXPP other than 2 is left out with a report. Order comes from the
    // DSID, not the name. A re-issued base silently skips the numbers it holds. EDTN 0 sets
    // cancelled even past a gap, and in that case no gap is reported.
    struct File {
        const char* name;
        int32_t expp, edition, update;
    };
    struct Case {
        const char* title;
        int32_t baseUpdate;
        std::vector<File> files;
        std::vector<std::string> planned;
        bool cancelled;
        std::vector<std::string> reports;  // {file} stands for the folder
    };
    const std::vector<Case> cases = {
        {"no updates", 0, {}, {}, false, {}},
        {"a whole chain", 0, {{"C.001", 2, 4, 1}, {"C.002", 2, 4, 2}, {"C.003", 2, 4, 3}},
         {"C.001", "C.002", "C.003"}, false, {}},
        {"a gap ends the chain", 0, {{"C.001", 2, 4, 1}, {"C.003", 2, 4, 3}, {"C.004", 2, 4, 4}}, {"C.001"}, false,
         {"PlanUpdates(): {dir}/C.003: update 2 is missing; updates from 3 on are not applied"}},
        {"the first update missing", 0, {{"C.002", 2, 4, 2}}, {}, false,
         {"PlanUpdates(): {dir}/C.002: update 1 is missing; updates from 2 on are not applied"}},
        {"another edition is left out", 0, {{"C.001", 2, 4, 1}, {"C.002", 2, 3, 2}, {"C.003", 2, 4, 2}},
         {"C.001", "C.003"}, false,
         {"PlanUpdates(): {dir}/C.002: an update of edition 3, the base cell is edition 4; left out"}},
        {"a re-issued base holds its updates already", 2,
         {{"C.001", 2, 4, 1}, {"C.002", 2, 4, 2}, {"C.003", 2, 4, 3}}, {"C.003"}, false, {}},
        {"the DSID numbers decide the order", 0, {{"C.001", 2, 4, 2}, {"C.002", 2, 4, 1}}, {"C.002", "C.001"}, false,
         {}},
        {"an update number twice", 0, {{"C.001", 2, 4, 1}, {"c.001", 2, 4, 1}, {"C.002", 2, 4, 2}},
         {"C.001", "C.002"}, false, {"PlanUpdates(): {dir}/c.001: update 1 given twice; left out"}},
        {"a new data set where an update belongs", 0, {{"C.001", 2, 4, 1}, {"C.002", 1, 4, 2}}, {"C.001"}, false,
         {"PlanUpdates(): {dir}/C.002: not an update file (EXPP 1); left out"}},
        {"a file whose DSID says another update is named in the report", 0,
         {{"C.001", 2, 4, 7}, {"C.002", 2, 4, 2}, {"C.003", 2, 4, 3}}, {}, false,
         {"PlanUpdates(): {dir}/C.001: its DSID says update 7, its name update 1; updates from 1 on are not "
          "applied"}},
        {"a file whose DSID says an update the base holds", 0,
         {{"C.001", 2, 4, 1}, {"C.002", 2, 4, 0}, {"C.003", 2, 4, 3}}, {"C.001"}, false,
         {"PlanUpdates(): {dir}/C.002: its DSID says update 0, its name update 2; updates from 2 on are not "
          "applied"}},
        {"EDTN 0 cancels the cell", 0, {{"C.001", 2, 4, 1}, {"C.002", 2, 0, 2}, {"C.003", 2, 4, 3}}, {"C.001"}, true,
         {"PlanUpdates(): {dir}/C.002: EDTN 0, the cell is cancelled"}},
        {"a cancellation past a gap still cancels", 0, {{"C.001", 2, 4, 1}, {"C.003", 2, 0, 3}}, {"C.001"}, true,
         {"PlanUpdates(): {dir}/C.003: EDTN 0, the cell is cancelled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        // Every case uses a fresh folder and an edition 4 base.
        WriteBase(dir, "C.000", 4, c.baseUpdate);
        for (const File& f : c.files) WriteUpdate(dir, f.name, f.edition, f.update, f.expp);

        ::testing::internal::CaptureStderr();
        const UpdatePlan plan = PlanUpdates(dir.File("C.000"));
        const std::string err = ::testing::internal::GetCapturedStderr();

        // The plan stays valid in every case: a broken chain only shortens plan.updates.
        EXPECT_TRUE(plan.valid);
        EXPECT_EQ(plan.base.path, dir.File("C.000"));
        EXPECT_EQ(plan.base.edition, 4);
        EXPECT_EQ(plan.base.update, c.baseUpdate);
        std::vector<std::string> planned;
        for (const CellEdition& u : plan.updates) {
            planned.push_back(Name(u.path));
            // Every planned entry is EXPP 2 and edition 4, so no left-out file ever enters
            // plan.updates.
            EXPECT_EQ(u.expp, 2);
            EXPECT_EQ(u.edition, 4);
        }
        EXPECT_EQ(planned, c.planned);
        EXPECT_EQ(plan.cancelled, c.cancelled);
        std::string expected;
        for (std::string line : c.reports) {
            // Puts the case's temporary folder in place of the marker; each report is one line
            // ending in a newline.
            line.replace(line.find("{dir}"), 5, dir.Path());
            expected += line + "\n";
        }
        EXPECT_EQ(err, expected);
    }
}

// A file ReadCellEdition cannot read gets its own report and is then treated as absent, so the
// chain stops after C.001 and the gap is reported at C.003 as update 2 missing.
TEST(PlanUpdates, AnUnreadableUpdateCountsAsMissing) {
    TempDir dir;
    WriteBase(dir, "C.000");
    WriteUpdate(dir, "C.001", 4, 1);
    WriteText(dir.File("C.002"), "garbage");
    WriteUpdate(dir, "C.003", 4, 3);
    ::testing::internal::CaptureStderr();
    const UpdatePlan plan = PlanUpdates(dir.File("C.000"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(plan.updates.size(), 1u);
    EXPECT_EQ(Name(plan.updates[0].path), "C.001");
    EXPECT_NE(err.find("ReadCellEdition(): " + dir.File("C.002") + ": not readable as ISO 8211"), std::string::npos);
    EXPECT_NE(err.find("PlanUpdates(): " + dir.File("C.003") +
                       ": update 2 is missing; updates from 3 on are not applied\n"),
              std::string::npos);
}

// The callback is asked about each found update in name order; a file it refuses is never read and
// ends the chain before it. Later files are still examined for EDTN 0, and as with any
// cancellation only the cancel line is printed.
TEST(PlanUpdates, AFileNotAdmittedIsNotReadAndEndsTheChainBeforeIt) {
    TempDir dir;
    WriteBase(dir, "C.000");
    WriteUpdate(dir, "C.001", 4, 1);
    WriteText(dir.File("C.002"), "garbage");  // not admitted, so never read: no report of its own
    WriteUpdate(dir, "C.003", 4, 3);
    WriteUpdate(dir, "C.004", 0, 4);          // an EDTN 0 past it still cancels
    std::vector<std::string> asked;
    ::testing::internal::CaptureStderr();
    const UpdatePlan plan = PlanUpdates(dir.File("C.000"), [&](const std::string& path) {
        asked.push_back(Name(path));
        return Name(path) != "C.002";
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "PlanUpdates(): " + dir.File("C.004") + ": EDTN 0, the cell is cancelled\n");
    // All four files are asked about, including those after the refused one.
    EXPECT_EQ(asked, (std::vector<std::string>{"C.001", "C.002", "C.003", "C.004"}));
    ASSERT_EQ(plan.updates.size(), 1u);
    EXPECT_EQ(Name(plan.updates[0].path), "C.001");
    EXPECT_TRUE(plan.cancelled);
}

// Given an update file as the base, PlanUpdates prints one line, stays valid and plans nothing.
// Given an unreadable base, only ReadCellEdition's report appears and the plan is invalid and not
// cancelled.
TEST(PlanUpdates, NothingIsPlannedForAFileThatIsNoBaseCell) {
    TempDir dir;
    WriteUpdate(dir, "C.001", 4, 1);
    WriteUpdate(dir, "C.002", 4, 2);
    WriteText(dir.File("X.000"), "garbage");

    ::testing::internal::CaptureStderr();
    UpdatePlan plan = PlanUpdates(dir.File("C.001"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "PlanUpdates(): " + dir.File("C.001") + ": not a base cell (EXPP 2); no update applied\n");
    EXPECT_TRUE(plan.valid);
    EXPECT_TRUE(plan.updates.empty());

    ::testing::internal::CaptureStderr();
    plan = PlanUpdates(dir.File("X.000"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ReadCellEdition(): " + dir.File("X.000")),
              std::string::npos);
    EXPECT_FALSE(plan.valid);
    EXPECT_TRUE(plan.updates.empty());
    EXPECT_FALSE(plan.cancelled);
}

// Real cells from the support folder: each chain must be complete with no output, numbered 1..n in
// name order, with an eight-character issue date and an empty application date.
TEST(PlanUpdates, RealChainsAreWhole) {
    struct Case {
        const char* cell;
        int32_t edition, updates;
    };
    for (const Case& c : {Case{"US4MD81M", 31, 3}, Case{"US5BOSCD", 4, 5}, Case{"US1AK90M", 17, 2}}) {
        SCOPED_TRACE(c.cell);
        const std::string base = testing::RealCell(std::string(c.cell) + "/" + c.cell + ".000");
        ::testing::internal::CaptureStderr();
        const UpdatePlan plan = PlanUpdates(base);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(plan.valid);
        EXPECT_EQ(plan.base.expp, 1);
        EXPECT_EQ(plan.base.edition, c.edition);
        EXPECT_EQ(plan.base.update, 0);
        EXPECT_FALSE(plan.cancelled);
        ASSERT_EQ(static_cast<int32_t>(plan.updates.size()), c.updates);
        for (int32_t i = 0; i < c.updates; ++i) {
            EXPECT_EQ(plan.updates[i].update, i + 1);
            EXPECT_EQ(plan.updates[i].edition, c.edition);
            // Building the name with ".00" works only for counts below 10; these chains have at
            // most 5.
            EXPECT_EQ(Name(plan.updates[i].path), std::string(c.cell) + ".00" + std::to_string(i + 1));
            EXPECT_EQ(plan.updates[i].issueDate.size(), 8u);
            EXPECT_EQ(plan.updates[i].applicationDate, "");
        }
    }
}

}  // namespace
}  // namespace keelson
