// The chart registry when the database refuses the chart's row: the refusal
// is reported with the database's reason, and the chart is left without an
// identifier (never the previous chart's) so that nothing is filed under a
// wrong chart.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "spatialite/spatialite_handler.h"
#include "support/s57_fixture.h"

namespace keelson::testing {
namespace {

std::string Bind(DBHandler_Spatialite& handler, Chart& chart) {
    ::testing::internal::CaptureStdout();
    handler.BindChart(chart);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(ChartRegistryFaults, ARefusedRegistryRowIsReportedAndLeavesNoIdentifier) {
    TempDir dir;
    DBHandler_Spatialite handler;
    ::testing::internal::CaptureStdout();
    const bool opened = handler.InitDB(dir.File("registry.sqlite"));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);

    Chart first;
    first.fileName = "/charts/US5TEST1.000";
    EXPECT_EQ(Bind(handler, first), "");
    EXPECT_EQ(handler.ChartUid(), 1);

    // From here on every write fails as on a read-only file.
    ASSERT_EQ(sqlite3_exec(handler.Connection(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    Chart second;
    second.fileName = "/charts/US5TEST2.000";
    EXPECT_EQ(Bind(handler, second), "CHART_FILE_NAME SQL error: attempt to write a readonly database\n");
    EXPECT_EQ(handler.ChartUid(), -1);

    // A chart already registered needs no write and binds as before.
    EXPECT_EQ(Bind(handler, first), "");
    EXPECT_EQ(handler.ChartUid(), 1);
    handler.CloseDB();
}

}  // namespace
}  // namespace keelson::testing
