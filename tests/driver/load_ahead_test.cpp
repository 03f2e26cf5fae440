// Charts read on a second thread while the one before them is written: what
// the reading prints comes out at the chart's turn, on the streams and in
// the order of a run that reads every chart at its turn, GDAL's reports
// through the caller's own error handler.
#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "driver/load_ahead.h"
#include "driver/process_charts.h"
#include "s57/report.h"
#include "support/real_cells.h"
#include "support/s57_fixture.h"

namespace keelson::testing {
namespace {

using GdalReport = std::tuple<CPLErr, CPLErrorNum, std::string>;

// GDAL's reports on the installing thread, kept.
class GdalReports {
public:
    GdalReports() { CPLPushErrorHandlerEx(Keep, &reports_); }
    ~GdalReports() { CPLPopErrorHandler(); }
    const std::vector<GdalReport>& Reports() const { return reports_; }

private:
    static void CPL_STDCALL Keep(CPLErr kind, CPLErrorNum number, const char* message) {
        static_cast<std::vector<GdalReport>*>(CPLGetErrorHandlerUserData())->emplace_back(kind, number, message);
    }
    std::vector<GdalReport> reports_;
};

TEST(LoadAhead, WhatTheLoadPrintsComesOutAtReplayInItsOrder) {
    // Debug messages exist only where CPL_DEBUG is set: the caller's
    // thread-local setting goes along to the loading thread.
    CPLSetThreadLocalConfigOption("CPL_DEBUG", "ON");
    LoadAhead ahead;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ahead.Start(7, [](Chart& chart, Transcript& out) {
        out.Out("[DEBUG] S57Load %s...\n", "now");
        CPLError(CE_Failure, CPLE_FileIO, "Data record is short on DDF file.");
        ReportLine("Chart::S57Load(): ", "Error reading record ", 12);
        CPLDebug("ISO8211", "Record with zero length, use variant (C.1.5.1) logic.");
        out.FlushOut();
        CPLError(CE_Warning, 1301, "Got less formats than subfields for field `%s'.", "FRID");
        chart.fileName = "LOADED.000";
    });
    ASSERT_TRUE(ahead.Holds(7));
    EXPECT_FALSE(ahead.Holds(8));
    LoadedChart loaded = ahead.Take();
    std::fflush(stdout);
    // Nothing printed while loading, on any stream.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(loaded.chart, nullptr);
    EXPECT_EQ(loaded.chart->fileName, "LOADED.000");
    EXPECT_FALSE(loaded.error);

    GdalReports gdal;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    loaded.transcript.Replay();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Chart::S57Load(): Error reading record 12\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[DEBUG] S57Load now...\n");
    EXPECT_EQ(gdal.Reports(),
              (std::vector<GdalReport>{
                  {CE_Failure, CPLE_FileIO, "Data record is short on DDF file."},
                  {CE_Debug, CPLE_None, "ISO8211: Record with zero length, use variant (C.1.5.1) logic."},
                  {CE_Warning, 1301, "Got less formats than subfields for field `FRID'."},
              }));
    CPLSetThreadLocalConfigOption("CPL_DEBUG", nullptr);
}

// A signal handler installed without SA_RESTART (Python's) breaks off the
// system call of the thread the signal lands on: the reading thread takes
// none, they go to the caller's.
TEST(LoadAhead, TheReadingThreadLeavesSignalsToTheCaller) {
    LoadAhead ahead;
    bool interruptBlocked = false;
    bool faultBlocked = true;
    ahead.Start(0, [&](Chart&, Transcript&) {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        interruptBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        faultBlocked = sigismember(&mask, SIGSEGV) == 1;
    });
    ahead.Take();
    EXPECT_TRUE(interruptBlocked);
    EXPECT_FALSE(faultBlocked);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0);  // the caller's mask as it was
}

TEST(LoadAhead, AnErrorTheLoadRaisesIsKeptForTheChartsTurn) {
    LoadAhead ahead;
    ahead.Start(0, [](Chart&, Transcript& out) {
        out.Out("[DEBUG] S57Load...\n");
        throw std::invalid_argument("invalid stod argument");
    });
    LoadedChart loaded = ahead.Take();
    ASSERT_TRUE(loaded.error);
    EXPECT_THROW(std::rethrow_exception(loaded.error), std::invalid_argument);
    ::testing::internal::CaptureStdout();
    loaded.transcript.Replay();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[DEBUG] S57Load...\n");
}

// Standard output and standard error of a run through one file, as a
// terminal or a log shows them together.
std::string RunTogether(const std::string& db, const std::vector<std::string>& charts, ProcessOptions options,
                        const std::string& log, bool fresh = true) {
    if (fresh) std::filesystem::remove(db);
    std::fflush(nullptr);
    std::cerr.flush();
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    const int file = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(file, 1);
    dup2(file, 2);
    close(file);
    processCharts(db, charts, KEELSON_GDAL_DATA_DIR, options);
    std::fflush(nullptr);
    std::cerr.flush();
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LoadAhead, ARunPrintsWhatItPrintsWhenEveryChartIsReadAtItsTurn) {
    TempDir dir;
    // Charts whose reading reports on both streams: a cell cut short (the
    // loader's line and GDAL's), a file that is no cell, one that is not
    // there, between good ones.
    const std::string good = RealCell("US5BOSCD/US5BOSCD.000");
    const std::string cut = dir.File("CUT.000");
    {
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A cell of its own (another DSNM), not a second file of the good one.
        const size_t dsnm = bytes.find("US5BOSCD.000\x1f");
        ASSERT_NE(dsnm, std::string::npos);
        bytes.replace(dsnm, 12, "US5BOSCX.000");
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const std::string plain = dir.File("PLAIN.000");
    std::ofstream(plain) << "not a cell\n";
    // The good cell comes twice: with its update files applied the second is
    // unchanged at its turn, though it looked to be read when the first was
    // being written.
    const std::vector<std::string> charts = {good, cut, plain, dir.File("ABSENT.000"), RealCell("US1AK90M/US1AK90M.000"),
                                             cut, good};
    const std::string db = dir.File("run.sqlite");

    for (bool updates : {false, true}) {
        SCOPED_TRACE(updates ? "update files applied" : "base cells alone");
        ProcessOptions atTurn;
        atTurn.applyUpdates = updates;
        atTurn.jobs = 1;
        // Into a fresh database, then again into the one written.
        const std::string fresh = RunTogether(db, charts, atTurn, dir.File("at-turn.log"));
        const std::string again = RunTogether(db, charts, atTurn, dir.File("at-turn.log"), false);
        // One chart read ahead, then several at once (more than the list holds).
        for (unsigned jobs : {2u, 4u, 9u}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            ProcessOptions ahead = atTurn;
            ahead.jobs = jobs;
            EXPECT_EQ(RunTogether(db, charts, ahead, dir.File("ahead.log")), fresh);
            EXPECT_EQ(RunTogether(db, charts, ahead, dir.File("ahead.log"), false), again);
        }
        for (const char* expected : {"ERROR 3: Data record is short on DDF file.",
                                     "Chart::S57Load(): Error reading record", "Leader is short on DDF file",
                                     "[ERROR] Chart file does not exist"}) {
            EXPECT_NE(fresh.find(expected), std::string::npos) << expected << "\n" << fresh;
        }
        if (updates) {
            EXPECT_NE(fresh.find("[DEBUG] ApplyUpdate: "), std::string::npos) << fresh;
            EXPECT_NE(fresh.find("[CHART] unchanged"), std::string::npos) << fresh;
        }
    }

    // A handler the caller installed on its thread sees GDAL's reports of
    // every chart, in chart order.
    std::vector<GdalReport> seen[2];
    for (bool loadAhead : {false, true}) {
        GdalReports gdal;
        ProcessOptions options;
        options.jobs = loadAhead ? 2 : 1;
        RunTogether(db, charts, options, dir.File("handled.log"));
        seen[loadAhead] = gdal.Reports();
    }
    EXPECT_EQ(seen[true], seen[false]);
    EXPECT_EQ(seen[false].size(), 3u);  // the cut cell twice, the file that is no cell
}

// A chart's update files, with inserts, are applied on the reading thread
// while the chart before it is written and its report lines are printed on
// the writing thread: the reading keeps its reports (those of the loader
// inside the update reader too) without touching what the printing uses.
TEST(LoadAhead, UpdateChainsWithInsertsReadWhileTheChartBeforeIsReported) {
    TempDir dir;
    constexpr int32_t kBoylat = 17, kDepare = 42;
    constexpr uint32_t kLines = 2000, kInserts = 300;
    std::vector<std::string> charts;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "CHART" + std::to_string(i);
        std::filesystem::create_directory(dir.File(name));
        const std::string stem = dir.File(name) + "/" + name;
        DsidFields dsid;
        dsid.dsnm = name + ".000";
        S57Cell base(dsid);
        base.IsolatedNode(1, 10, 20).ConnectedNode(2, 0, 0).ConnectedNode(3, 50, 50).Edge(4, 2, 3);
        base.Point(10, kBoylat, 1).Area(11, kDepare, {4});
        // Records a base cell leaves out: each a line of the chart's report.
        for (uint32_t rcid = 1000; rcid < 1000 + kLines; ++rcid) base.Update(rcid, 1, kBoylat, 3);
        base.WriteFile(stem + ".000");
        for (int32_t update = 1; update <= 3; ++update) {
            S57Cell file(UpdateDsid(1, update, name), std::nullopt);
            for (uint32_t k = 0; k < kInserts; ++k) {
                const uint32_t node = 10000 * static_cast<uint32_t>(update) + k;
                file.IsolatedNode(node, 30 + update, 40).Point(node, kBoylat, node);
            }
            if (update == 3) {
                // An inserted node the loader rejects: its line goes into the update's one
                // line, which the chart's turn prints while the next chart is read.
                VectorFields rejected = VectorUpdate(110, 300, 1, 1);  // the last record of the file
                rejected.sgcc = {{1, 1, 1}};
                rejected.sg2d = {{1, 1}};
                file.Vector(rejected);
            }
            char extension[8];
            std::snprintf(extension, sizeof extension, ".%03d", update);
            file.WriteFile(stem + extension);
        }
        charts.push_back(stem + ".000");
    }
    const std::string db = dir.File("run.sqlite");
    ProcessOptions atTurn;
    atTurn.applyUpdates = true;
    atTurn.jobs = 1;
    const std::string expected = RunTogether(db, charts, atTurn, dir.File("at-turn.log"));
    for (unsigned jobs : {2u, 3u}) {
        ProcessOptions ahead = atTurn;
        ahead.jobs = jobs;
        EXPECT_EQ(RunTogether(db, charts, ahead, dir.File("ahead.log")), expected) << "jobs " << jobs;
    }
    for (const std::string& chart : charts) {
        const std::string stem = chart.substr(0, chart.size() - 4);
        for (const std::string& line :
             {"Chart::ApplyUpdate(): " + stem + ".003: record " + std::to_string(2 + 2 * kInserts) +
                  " (VRID 110/300): the inserted vector record cannot "
              "be read (IsolatedNodeVector::Load(): Unknown field SGCC); nothing applied\n",
              "[CHART] added edition 1 update 2 applied 1-2 incomplete was absent: " + chart + "\n"}) {
            EXPECT_NE(expected.find(line), std::string::npos) << line << expected;
        }
    }
}

}  // namespace
}  // namespace keelson::testing
