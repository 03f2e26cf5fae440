// A run that hands its events to the caller: each chart started and
// finished, and every report line with its level, stream and chart, in the
// order a bare run prints them; nothing of the run is printed then.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/process_charts.h"
#include "support/real_cells.h"
#include "support/s57_fixture.h"

namespace keelson::testing {
namespace {

// One record per callback, in the order the callbacks arrive; for "started" and "finished" the
// level and stream keep their defaults, so only "line" events carry a meaningful level and stream.
struct Event {
    std::string kind;  // "started", "line", "finished"
    std::optional<size_t> chart;
    LineLevel level = LineLevel::kDebug;
    LineStream stream = LineStream::kStdout;
    std::string text;  // the path, the line, or the result's status
};

// Keeps every callback of a run in arrival order, so the test can check both what the run reported
// and the order it reported it in.
class KeptEvents final : public RunEvents {
public:
    void ChartStarted(size_t index, const std::string& path) override { events.push_back({"started", index, {}, {}, path}); }
    void ChartFinished(const ChartResult& result) override {
        events.push_back({"finished", result.index, {}, {}, result.status});
    }
    // chart is passed through as given: empty for lines of the run itself, an entry index for
    // lines made while a chart is being handled.
    void Line(LineLevel level, std::optional<size_t> chart, LineStream stream, const std::string& text) override {
        events.push_back({"line", chart, level, stream, text});
    }
    // The lines of one stream as a bare run prints them.
    std::string Printed(LineStream stream) const {
        // Appending one newline per line must reproduce the captured output byte for byte, so the
        // comparison also checks that a bare run prints each line once, whole, with a single
        // newline.
        std::string text;
        for (const Event& event : events) {
            if (event.kind == "line" && event.stream == stream) text += event.text + "\n";
        }
        return text;
    }
    std::vector<Event> events;
};

struct Printed {
    std::string out;
    std::string err;
};

// The database is removed first so both runs of a pair start empty; otherwise the second run would
// find the charts already registered and print other lines.
Printed Convert(const std::string& db, const std::vector<std::string>& charts, const ProcessOptions& options) {
    std::filesystem::remove(db);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    processCharts(db, charts, KEELSON_GDAL_DATA_DIR, options);
    // Flushing before reading the capture makes sure stdio-buffered output is part of the captured
    // text.
    std::fflush(stdout);
    Printed printed;
    printed.err = ::testing::internal::GetCapturedStderr();
    printed.out = ::testing::internal::GetCapturedStdout();
    return printed;
}

// rfind with a start position of 0 can only match at position 0, so this is a prefix test.
bool Begins(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(RunEvents, TheLinesAreTheLinesABareRunPrintsInTheirOrderWithTheirChart) {
    TempDir dir;
    const std::string garbage = dir.File("GARBAGE.000");
    std::ofstream(garbage) << "not an ISO 8211 file at all, only some words";
    const std::string absent = dir.File("absent.000");
    const std::string good = RealCell("US5BOSCD/US5BOSCD.000");
    // One entry of each outcome: index 0 cannot be parsed, index 1 does not exist, index 2 is a
    // real cell.
    const std::vector<std::string> charts = {garbage, absent, good};
    const std::string db = dir.File("events.sqlite");

    // With two jobs the next chart is read while the current one is handled; the events must still
    // come out in the bare run's order, as with one job.
    for (bool loadAhead : {true, false}) {
        SCOPED_TRACE(loadAhead ? "read ahead" : "read at its turn");
        ProcessOptions bare;
        bare.jobs = loadAhead ? 2 : 1;
        const Printed printed = Convert(db, charts, bare);

        KeptEvents kept;
        ProcessOptions options = bare;
        options.events = &kept;
        options.printLines = false;
        // Same options plus the event sink with printing off: the run must print nothing, and the
        // kept lines must rebuild exactly what the bare run printed.
        const Printed quiet = Convert(db, charts, options);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(kept.Printed(LineStream::kStdout), printed.out);
        EXPECT_EQ(kept.Printed(LineStream::kStderr), printed.err);

        // Each entry's lines between its start and its end, the run's
        // before the first and after the last.
        std::optional<size_t> open;
        // open holds the index of the entry between its started and finished events; every line
        // must carry that index, or no index outside any entry.
        std::vector<std::string> sequence;
        for (const Event& event : kept.events) {
            if (event.kind == "started") {
                EXPECT_FALSE(open);
                open = event.chart;
                EXPECT_EQ(event.text, charts[*event.chart]);
            } else if (event.kind == "finished") {
                EXPECT_EQ(event.chart, open);
                open.reset();
            } else {
                EXPECT_EQ(event.chart, open) << event.text;
            }
            // Started and finished events always carry an index, so the dereference has a value;
            // line events are left out of the sequence.
            if (event.kind != "line") sequence.push_back(event.kind + " " + std::to_string(*event.chart));
        }
        EXPECT_EQ(sequence, (std::vector<std::string>{"started 0", "finished 0", "started 1", "finished 1",
                                                      "started 2", "finished 2"}));
        ASSERT_FALSE(kept.events.empty());
        // The run's own first and last lines bracket all entries, and the last one is attributed
        // to no chart.
        EXPECT_EQ(kept.events.front().text.rfind("[DEBUG] Preparing spatial database: ", 0), 0u);
        EXPECT_EQ(kept.events.back().text, "[DEBUG] Closing database...");
        EXPECT_FALSE(kept.events.back().chart);

        // The level of each line, from its source.
        bool loaderLine = false;
        for (const Event& event : kept.events) {
            if (event.kind != "line") continue;
            SCOPED_TRACE(event.text);
            // The level is checked by the line's prefix; lines that match none of these prefixes
            // are not checked.
            if (Begins(event.text, "[DEBUG]") || Begins(event.text, "init chart level tables")) {
                EXPECT_EQ(event.level, LineLevel::kDebug);
            } else if (Begins(event.text, "SQLite version") || Begins(event.text, "SpatiaLite version")) {
                EXPECT_EQ(event.level, LineLevel::kInfo);
            } else if (Begins(event.text, "[ERROR]")) {
                EXPECT_EQ(event.level, LineLevel::kError);
                EXPECT_EQ(event.stream, LineStream::kStdout);
            } else if (Begins(event.text, "Chart::")) {
                // Lines starting with "Chart::" come from the loader while it fails on the
                // unparsable file, so they go to stderr and belong to entry 0.
                loaderLine = true;
                EXPECT_EQ(event.level, LineLevel::kError);
                EXPECT_EQ(event.stream, LineStream::kStderr);
                EXPECT_EQ(event.chart, 0u);
            }
        }
        EXPECT_TRUE(loaderLine);
        // The missing-file error must be attributed to entry 1, the absent path.
        const Event* missing = nullptr;
        for (const Event& event : kept.events) {
            if (event.text == "[ERROR] Chart file does not exist: " + absent) missing = &event;
        }
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->chart, 1u);
    }
}

}  // namespace
}  // namespace keelson::testing
