// Every record the loader or the update reader leaves out is reported with
// the file, the record and the reason; what is left out is not in the chart,
// and what the cell holds besides is.
#include <gtest/gtest.h>

#include <cpl_error.h>

#include <functional>
#include <string>
#include <vector>

#include "s57/chart.h"
#include "support/s57_fixture.h"
#include "support/update_base_cell.h"

namespace keelson {
namespace {

using testing::FeatureFields;
using testing::S57Cell;
using testing::TempDir;
using testing::VectorFields;

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

constexpr int32_t kBoylat = 17, kDepare = 42, kSoundg = 129, kUnlisted = 999;

std::string Bytes32(int32_t a, int32_t b, int32_t c) {
    return testing::Int(a, 4) + testing::Int(b, 4) + testing::Int(c, 4);
}

// The cell's last record with one byte put in front of its field area, the
// leader's record length grown by it and its field area start left as it
// was: every field is read from one byte before its own.
std::string LastFieldAreaOneByteLate(std::string bytes) {
    size_t last = 0;
    for (size_t at = 0; at < bytes.size(); at += std::stoul(bytes.substr(at, 5))) last = at;
    const size_t length = std::stoul(bytes.substr(last, 5));
    const size_t fieldArea = last + std::stoul(bytes.substr(last + 12, 5));
    bytes.insert(fieldArea, 1, '\0');
    bytes.replace(last, 5, std::to_string(100000 + length + 1).substr(1));
    return bytes;
}

// A sounding node whose SG3D field holds ten bytes and its FT: no whole
// sounding.
VectorFields CutSoundingNode(uint32_t rcid) {
    VectorFields node;
    node.rcid = rcid;
    node.extraFields = {{"SG3D", Bytes32(10, 20, 30).substr(0, 10)}};
    return node;
}

struct Held {
    size_t points = 0, lines = 0, areas = 0, isolated = 0, connected = 0, edges = 0;
    bool operator==(const Held& o) const {
        return points == o.points && lines == o.lines && areas == o.areas && isolated == o.isolated &&
               connected == o.connected && edges == o.edges;
    }
};

void PrintTo(const Held& h, std::ostream* out) {
    *out << "points " << h.points << " lines " << h.lines << " areas " << h.areas << " isolated " << h.isolated
         << " connected " << h.connected << " edges " << h.edges;
}

Held HeldBy(const Chart& chart) {
    Held held;
    for (const auto& entry : chart.pointFeatures) held.points += entry.second.size();
    for (const auto& entry : chart.lineFeatures) held.lines += entry.second.size();
    for (const auto& entry : chart.areaFeatures) held.areas += entry.second.size();
    held.isolated = chart.isolatedNodes.size();
    held.connected = chart.connectedNodes.size();
    held.edges = chart.edges.size();
    return held;
}

// Loads `bytes` as FILE.000 with the S-57 catalogue; the report lines with
// the file's path written as "FILE".
std::string Load(const TempDir& dir, const std::string& bytes, Chart& chart, int32_t& result) {
    const std::string path = dir.File("FILE.000");
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    chart.LoadCodeNameSystem(KEELSON_GDAL_DATA_DIR);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    ::testing::internal::CaptureStderr();
    result = chart.S57Load(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    CPLPopErrorHandler();
    return Replaced(err, path, "FILE");
}

TEST(LeftOut, EveryRecordTheLoaderLeavesOutIsReported) {
    // Before each case's own records: a node, an edge between two nodes, a
    // buoy on the node and an area on the edge (records 3 to 9).
    const auto cell = [] {
        S57Cell built;
        built.IsolatedNode(1, 10, 20).ConnectedNode(2, 0, 0).ConnectedNode(3, 5, 5).Edge(4, 2, 3);
        built.Point(10, kBoylat, 1).Area(11, kDepare, {4});
        return built;
    };
    const std::string head = "Chart::S57ReadFeatureRecord(): FILE: record ";
    const std::string vectorHead = "Chart::S57ReadVectorRecord(): FILE: record ";
    const std::string insertsOnly = " in a base cell, where every record is an insert (1); record left out\n";
    const Held base{1, 0, 1, 1, 2, 1};
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        std::string err;
        Held held;
    };
    const std::vector<Case> cases = {
        {"well-formed: nothing left out", [&] { return cell().Bytes(); }, "", base},
        {"feature record that modifies, in a base cell",
         [&] { return cell().Update(12, 1, kBoylat, 3).Bytes(); },
         head + "9 (FRID 100/12): RUIN 3" + insertsOnly, base},
        {"feature record that deletes, in a base cell",
         [&] { return cell().Update(10, 1, kBoylat, 2).Bytes(); },
         head + "9 (FRID 100/10): RUIN 2" + insertsOnly, base},
        {"vector record that deletes, in a base cell",
         [&] { return cell().Vector(testing::VectorUpdate(110, 5, 1, 2)).Bytes(); },
         vectorHead + "9 (VRID 110/5): RUIN 2" + insertsOnly, base},
        {"object class outside the catalogue: one line for the class",
         [&] { return cell().Area(12, kUnlisted, {4}).Area(13, kUnlisted, {4}).Point(14, kUnlisted, 1).Bytes(); },
         head + "9 (FRID 100/12): object class 999 is not in the catalogue; its area features are left out\n",
         Held{2, 0, 3, 1, 2, 1}},
        {"field area one byte late",
         [&] { return LastFieldAreaOneByteLate(cell().Point(12, kBoylat, 1).Bytes()); },
         // FRID is read from the FT before it: RCNM 30, RCID 100 + 12 * 256.
         head + "9 (FRID 30/3172): RCNM 30 is not that of a feature record (100); record left out\n", base},
        {"sounding field cut to 11 bytes",
         [&] { return cell().Vector(CutSoundingNode(5)).Point(12, kSoundg, 5).Bytes(); },
         vectorHead + "9 (VRID 110/5): SG3D field of 11 bytes is cut inside a 12-byte coordinate; record left out\n",
         Held{2, 0, 1, 1, 2, 1}},
        {"edge coordinates cut",
         [&] {
             VectorFields edge = testing::VectorUpdate(130, 5, 1, 1);
             edge.vrpt = {{2, 1}, {3, 2}};
             edge.extraFields = {{"SG2D", Bytes32(1, 2, 3).substr(0, 12)}};
             return cell().Vector(edge).Bytes();
         },
         vectorHead + "9 (VRID 130/5): SG2D field of 13 bytes is cut inside a 8-byte coordinate; record left out\n",
         base},
        {"PRIM none of the four",
         [&] {
             FeatureFields odd = testing::FeatureUpdate(12, 4, kBoylat, 1, 1);
             return cell().Feature(odd).Bytes();
         },
         head + "9 (FRID 100/12): PRIM 4 is none of point (1), line (2), area (3), none (255); record left out\n",
         base},
        {"second feature record of an RCID",
         [&] { return cell().Point(10, kBoylat, 1).Bytes(); },
         head + "9 (FRID 100/10): an earlier feature record has its RCID; record left out\n", base},
        {"second vector record of an RCID",
         [&] { return cell().ConnectedNode(3, 7, 7).Bytes(); },
         vectorHead + "9 (VRID 120/3): an earlier vector record has its RCID; record left out\n", base},
        {"feature without geometry: kept, nothing to report",
         [&] { return cell().Feature(testing::FeatureUpdate(12, 255, 302, 1, 1)).Bytes(); }, "", base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Chart chart;
        int32_t result = -1;
        EXPECT_EQ(Load(dir, c.bytes(), chart, result), c.err);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(HeldBy(chart), c.held);
    }
}

// The update reader applies a file whole or not at all: a record it cannot
// apply fails the file with its line; an area of a class outside the
// catalogue is applied and reported once the file applies.
TEST(LeftOut, TheUpdateReaderReportsWhatItCannotApply) {
    const auto update = [] { return S57Cell(testing::UpdateDsid(1, 1), std::nullopt); };
    const std::string failed = "Chart::ApplyUpdate(): FILE.001: ";
    struct Case {
        const char* name;
        S57Cell file;
        std::string err;
        int32_t result;
    };
    FeatureFields unlisted = testing::FeatureUpdate(200, 3, kUnlisted, 1, 1);
    unlisted.fspt = {{20}};
    FeatureFields unlistedToo = unlisted;
    unlistedToo.rcid = 201;
    VectorFields oddVector = testing::VectorUpdate(150, 7, 1, 1);
    oddVector.sg2d = {{1, 1}};
    VectorFields cutInsert = CutSoundingNode(7);
    VectorFields cutModify = testing::VectorUpdate(110, 2, 2);
    cutModify.sgcc = {{1, 4, 1}};
    cutModify.extraFields = {{"SG3D", Bytes32(1, 2, 3).substr(0, 10)}};
    const std::vector<Case> cases = {
        {"area of a class outside the catalogue", update().Feature(unlisted).Feature(unlistedToo),
         failed + "record 2 (FRID 100/200): object class 999 is not in the catalogue; its area features are left out\n",
         0},
        {"FRID of another record name", update().Record({{{"0001", testing::UInt(2, 2)},
                                                          {"FRID", testing::UInt(30, 1) + testing::UInt(5, 4) +
                                                                       testing::UInt(1, 1) + testing::UInt(2, 1) +
                                                                       testing::UInt(17, 2) + testing::UInt(1, 2) +
                                                                       testing::UInt(1, 1)}}}),
         failed + "record 2 (FRID 30/5): RCNM 30 is not that of a feature record (100); nothing applied\n", -1},
        {"PRIM none of the four", update().Feature(testing::FeatureUpdate(300, 9, kBoylat, 1, 1)),
         failed + "record 2 (FRID 100/300): PRIM 9 is none of point (1), line (2), area (3), none (255); nothing "
                  "applied\n",
         -1},
        {"VRID of no vector kind", update().Vector(oddVector),
         failed + "record 2 (VRID 150/7): RCNM 150 is none of isolated node (110), connected node (120), edge (130), "
                  "face (140); nothing applied\n",
         -1},
        {"inserted node with its soundings cut", update().Vector(cutInsert),
         failed + "record 2 (VRID 110/7): SG3D field of 11 bytes is cut inside a 12-byte coordinate; nothing "
                  "applied\n",
         -1},
        {"soundings added from a cut field", update().Vector(cutModify),
         failed + "record 2 (VRID 110/2): short SG3D field; nothing applied\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Chart chart;
        int32_t loaded = -1;
        EXPECT_EQ(Load(dir, testing::UpdateBaseCell().Bytes(), chart, loaded), "");
        ASSERT_EQ(loaded, 0);
        const Held before = HeldBy(chart);
        const std::string path = dir.File("FILE.001");
        c.file.WriteFile(path);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(chart.ApplyUpdate(path), c.result);
        EXPECT_EQ(Replaced(::testing::internal::GetCapturedStderr(), dir.Path() + "/", ""), c.err);
        Held after = before;
        if (c.result == 0) after.areas += 2;
        EXPECT_EQ(HeldBy(chart), after);
    }
}

}  // namespace
}  // namespace keelson
