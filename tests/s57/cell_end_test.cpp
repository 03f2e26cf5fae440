// A cell that ends early at a record boundary reads without any ISO 8211
// error; the record totals of its DSSI field are what tell.
#include <gtest/gtest.h>

#include <cpl_error.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "s57/chart.h"
#include "support/real_cells.h"
#include "support/s57_fixture.h"

namespace keelson {
namespace {

using testing::DsidFields;
using testing::S57Cell;
using testing::TempDir;

// Two nodes, an edge, a line and a point: 2 feature and 3 vector records.
S57Cell SmallCell(const DsidFields& dsid) {
    S57Cell cell(dsid);
    cell.ConnectedNode(1, 0, 0).ConnectedNode(2, 10, 10).Edge(3, 1, 2);
    cell.Line(1, 30, {3}).Point(2, 17, 1);
    return cell;
}

TEST(CellEnd, FewerRecordsThanTheDssiDeclaresIsReported) {
    struct Case {
        const char* name;
        void (*declare)(DsidFields&);
        int32_t result;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"counts as written", [](DsidFields&) {}, 0, ""},
        {"a geo feature missing", [](DsidFields& d) { d.nogr = 3; }, -1,
         "Chart::S57Load(): the cell ends early: 2 of 3 feature records and 3 of 3 vector records read\n"},
        {"a meta feature missing", [](DsidFields& d) { d.nomr = 1; }, -1,
         "Chart::S57Load(): the cell ends early: 2 of 3 feature records and 3 of 3 vector records read\n"},
        {"edges missing", [](DsidFields& d) { d.noed = 4; }, -1,
         "Chart::S57Load(): the cell ends early: 2 of 2 feature records and 3 of 6 vector records read\n"},
        {"a face missing", [](DsidFields& d) { d.nofa = 1; }, -1,
         "Chart::S57Load(): the cell ends early: 2 of 2 feature records and 3 of 4 vector records read\n"},
        // More records than declared is the producer's miscount, not a loss.
        {"fewer declared", [](DsidFields& d) { d.nogr = 0; d.nocn = 0; }, 0, ""},
    };
    TempDir dir;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DsidFields dsid;
        // The fixture computes every count it is not given.
        dsid.nomr = 0, dsid.nocr = 0, dsid.nogr = 2, dsid.nolr = 0;
        dsid.noin = 0, dsid.nocn = 2, dsid.noed = 1, dsid.nofa = 0;
        c.declare(dsid);
        const std::string path = dir.File(std::string(c.name) + ".000");
        SmallCell(dsid).WriteFile(path);

        Chart chart;
        ::testing::internal::CaptureStderr();
        const int32_t result = chart.S57Load(path);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(result, c.result);
        // What was read is kept either way.
        EXPECT_EQ(chart.edges.size(), 1u);
        EXPECT_EQ(chart.lineFeatures.size(), 1u);
        EXPECT_EQ(chart.pointFeatures.size(), 1u);
    }
    CPLPopErrorHandler();
}

TEST(CellEnd, ARealCellReadsWholeAndCutAtARecordBoundaryIsReported) {
    const std::string cell = testing::RealCell("US5BOSCD/US5BOSCD.000");
    std::ifstream in(cell, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Record ends, from the record lengths of the leaders.
    std::vector<size_t> ends;
    for (size_t at = 0; at + 5 <= bytes.size();) {
        const size_t length = std::stoul(bytes.substr(at, 5));
        ASSERT_GT(length, 0u);
        at += length;
        ends.push_back(at);
    }
    ASSERT_EQ(ends.back(), bytes.size());

    TempDir dir;
    const std::string cut = dir.File("CUT.000");
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, ends[ends.size() / 2]);
    for (const std::string& path : {cell, cut}) {
        SCOPED_TRACE(path);
        Chart chart;
        ::testing::internal::CaptureStderr();
        const int32_t result = chart.S57Load(path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (path == cell) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(err.rfind("Chart::S57Load(): the cell ends early: ", 0), 0u) << err;
        }
    }
}

}  // namespace
}  // namespace keelson
