// Edge completion, point positions, EdgePoints and coordinate scaling on
// hand-built charts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "s57/chart.h"

namespace keelson {
namespace {

// Builds a connected node with record name 120, the given RCID and a position, leaving every other
// field at its default; callers key the maps by the same RCID they pass here.
ConnectedNodeVector Node(int32_t rcid, double x, double y) {
    ConnectedNodeVector node;
    node.rcnm = 120;
    node.rcid = rcid;
    node.position = {x, y};
    return node;
}

// Turns a point list into (x, y) pairs so that a whole list can be compared with EXPECT_EQ against
// a brace-written expectation.
std::vector<std::pair<double, double>> Pairs(const std::vector<Coordinate>& points) {
    std::vector<std::pair<double, double>> out;
    for (const Coordinate& p : points) out.emplace_back(p.x, p.y);
    return out;
}

// Both node pointers start at -1 and complete starts false; the "pointers never set" case below
// relies on a default edge failing to complete.
TEST(EdgeVector, NewEdgeIsOpen) {
    EdgeVector edge;
    EXPECT_EQ(edge.beginNode, -1);
    EXPECT_EQ(edge.endNode, -1);
    EXPECT_FALSE(edge.complete);
}

// On success CompleteEdge returns 0, puts the begin node's position in front of the stored points
// and appends the end node's. For example, begin 1 at (10, 11), interior (1, 2) and (3, 4), and
// end 2 at (20, 21) give four points. On -1 the points are left exactly as they were.
TEST(CompleteEdge, Cases) {
    using Points = std::vector<std::pair<double, double>>;
    const std::map<uint32_t, ConnectedNodeVector> nodes = {{1, Node(1, 10, 11)}, {2, Node(2, 20, 21)}};
    struct Case {
        const char* name;
        int32_t begin, end;
        std::vector<Coordinate> interior;
        // A pointer to the map, so that one case can use the empty map `none` in place of `nodes`.
        const std::map<uint32_t, ConnectedNodeVector>* nodes;
        int32_t result;
        Points expected;
    };
    // Declared before the table because the last case takes its address.
    const std::map<uint32_t, ConnectedNodeVector> none;
    const std::vector<Case> cases = {
        {"interior points kept between the nodes", 1, 2, {{1, 2}, {3, 4}}, &nodes, 0,
         {{10, 11}, {1, 2}, {3, 4}, {20, 21}}},
        {"no interior points", 1, 2, {}, &nodes, 0, {{10, 11}, {20, 21}}},
        {"same node twice closes the line", 2, 2, {{5, 5}}, &nodes, 0, {{20, 21}, {5, 5}, {20, 21}}},
        {"end node missing: nothing added", 1, 9, {{1, 2}}, &nodes, -1, {{1, 2}}},
        {"begin node missing: nothing added", 9, 2, {{1, 2}}, &nodes, -1, {{1, 2}}},
        {"pointers never set", -1, -1, {{1, 2}}, &nodes, -1, {{1, 2}}},
        {"no connected nodes at all", 1, 2, {{1, 2}}, &none, -1, {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeVector edge;
        edge.beginNode = c.begin;
        edge.endNode = c.end;
        edge.points = c.interior;
        EXPECT_EQ(edge.CompleteEdge(*c.nodes), c.result);
        // The flag follows the return code: true exactly when CompleteEdge returned 0.
        EXPECT_EQ(edge.complete, c.result == 0);
        EXPECT_EQ(Pairs(edge.points), c.expected);
    }
}

// Fixture: 7 has only a position, 9 only soundings, 5 exists both as an isolated and as a
// connected node with different positions, 11 has neither, and 12 has soundings with its isolated
// position left at (0, 0) plus a connected node at (0, 0). Trace for 12 with RCNM 110: the (0, 0)
// position counts as absent, so the first sounding supplies position (6, 7), depth 8 and
// isSounding.
TEST(ResolvePosition, Cases) {
    std::map<uint32_t, IsolatedNodeVector> isolated;
    isolated[7].position = {20, 10};
    isolated[9].soundings = {{1, 2, 30}, {3, 4, 50}};
    isolated[5].position = {55, 56};  // shares RCID 5 with a connected node
    isolated[11] = {};                // neither position nor soundings
    isolated[12].soundings = {{6, 7, 8}};
    const std::map<uint32_t, ConnectedNodeVector> connected = {
        {5, Node(5, 15, 16)}, {12, Node(12, 0, 0)}, {13, Node(13, 17, 18)}};

    struct Case {
        const char* name;
        std::vector<uint32_t> ids;
        int32_t rcnm;  // 0: no spatial pointer entry
        int32_t result;
        Coordinate position;
        double depth;  // -1: left as it was
        bool isSounding;
    };
    const std::vector<Case> cases = {
        {"isolated node position", {7}, 110, 0, {20, 10}, -1, false},
        {"sounding node: first point", {9}, 110, 0, {1, 2}, 30, true},
        {"RCNM 120 takes the connected node", {5}, 120, 0, {15, 16}, -1, false},
        {"RCNM 110 takes the isolated node", {5}, 110, 0, {55, 56}, -1, false},
        {"no pointer record name: isolated first", {5}, 0, 0, {55, 56}, -1, false},
        {"no pointer record name: connected next", {13}, 0, 0, {17, 18}, -1, false},
        {"isolated (0, 0) position falls to its soundings", {12}, 110, 0, {6, 7}, 8, true},
        {"only the first pointer counts", {7, 9}, 110, 0, {20, 10}, -1, false},
        {"unknown node", {42}, 110, -1, {-1, -1}, -1, false},
        {"RCNM 110 does not fall back to a connected node", {13}, 110, -1, {-1, -1}, -1, false},
        {"RCNM 120 at (0, 0) takes no isolated soundings", {12}, 120, -1, {-1, -1}, -1, false},
        {"RCNM 120 without connected node takes no isolated soundings", {9}, 120, -1, {-1, -1}, -1, false},
        {"node without position or soundings", {11}, 110, -1, {-1, -1}, -1, false},
        {"no spatial pointers", {}, 0, -1, {-1, -1}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointFeature feature;
        feature.position = {-1, -1};  // a failed resolve leaves these alone
        feature.depth = -1;
        feature.spatialRecordIds = c.ids;
        // With rcnm 0 the pointer list stays empty while spatialRecordIds still holds the IDs; the
        // "no pointer record name" cases show the lookup then tries the isolated nodes first and
        // the connected nodes second.
        if (c.rcnm != 0) {
            // One pointer per ID, all with the case's record name; the last three fields are 255
            // in every case.
            for (uint32_t id : c.ids) feature.spatialPointers.push_back({c.rcnm, id, 255, 255, 255});
        }
        EXPECT_EQ(feature.ResolvePosition(isolated, connected), c.result);
        EXPECT_EQ(feature.position.x, c.position.x);
        EXPECT_EQ(feature.position.y, c.position.y);
        EXPECT_EQ(feature.depth, c.depth);
        EXPECT_EQ(feature.isSounding, c.isSounding);
    }
}

// EdgePoints(i, edges) takes the record ID of the i-th pointer and returns that edge's stored
// points unchanged. Index 0 names edge 6, giving {(5, 6)}; index 1 names edge 4; index 2 names 99,
// which is not in the map; index 3 is past the three pointers. Both failures give an empty list.
TEST(EdgePoints, CopiesStoredPointsByIndex) {
    std::map<uint32_t, EdgeVector> edges;
    edges[4].points = {{1, 2}, {3, 4}};
    edges[6].points = {{5, 6}};
    LineFeature line;
    line.spatialRecordIds = {6, 4, 99};
    // The second field of each pointer matches spatialRecordIds in the same order.
    line.spatialPointers = {{130, 6, 2, 1, 2}, {130, 4, 1, 1, 2}, {130, 99, 1, 1, 2}};
    using Points = std::vector<std::pair<double, double>>;
    EXPECT_EQ(Pairs(line.EdgePoints(0, edges)), (Points{{5, 6}}));
    EXPECT_EQ(Pairs(line.EdgePoints(1, edges)), (Points{{1, 2}, {3, 4}}));  // orientation not applied
    EXPECT_TRUE(line.EdgePoints(2, edges).empty());                           // no such edge
    EXPECT_TRUE(line.EdgePoints(3, edges).empty());                           // index past the pointers
}

// A chart with one of each vector kind in raw units.
void Populate(Chart& chart) {
    // Node 2 and isolated node 4 share the raw coordinates (-705, 423), so one expected value
    // checks both kinds of vector.
    chart.connectedNodes[1] = Node(1, 100, 200);
    chart.connectedNodes[2] = Node(2, -705, 423);
    EdgeVector edge;
    edge.beginNode = 1;
    edge.endNode = 2;
    edge.points = {{50, 60}};
    chart.edges[3] = edge;
    chart.isolatedNodes[4].position = {-705, 423};
    chart.isolatedNodes[5].soundings = {{1000, 2000, 125}, {-3000, 4000, 7}};
    // Completion runs before scaling, so edge 3 already holds (100, 200), (50, 60) and (-705,
    // 423); the tests then check that the copied end points are divided like the nodes they came
    // from.
    for (auto& entry : chart.edges) entry.second.CompleteEdge(chart.connectedNodes);
}

// Each case scales a fresh chart and compares every coordinate exactly with raw / COMF, and each
// depth with raw / SOMF.
TEST(ScaleCoordinates, DividesByTheDataSetFactors) {
    struct Case {
        int32_t comf, somf;
    };
    // Real cells use 10,000,000, 1,000,000 and 500,000; a factor above 2^24
    // goes through single precision first.
    const std::vector<Case> cases = {{100, 10}, {10000000, 10}, {1000000, 10}, {500000, 100}, {16777217, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comf);
        Chart chart;
        chart.dspmLoaded = true;
        chart.dspm.comf = c.comf;
        chart.dspm.somf = c.somf;
        Populate(chart);
        chart.ScaleCoordinates();
        // ASSERT stops this case here if the factors were refused, because the values below would
        // be raw.
        ASSERT_TRUE(chart.CoordinatesValid());
        // The expected divisors go through float first. For 16777217 (2^24 + 1) this rounds to
        // 16777216, so the exact EXPECT_EQ only matches if the scaling divides by the same
        // float-rounded factor.
        const double comf = static_cast<float>(c.comf);
        const double somf = static_cast<float>(c.somf);
        EXPECT_EQ(chart.connectedNodes[2].position.x, -705 / comf);
        EXPECT_EQ(chart.connectedNodes[2].position.y, 423 / comf);
        EXPECT_EQ(chart.isolatedNodes[4].position.x, -705 / comf);
        const std::vector<Coordinate>& points = chart.edges[3].points;
        // Three points: begin node, interior point, end node.
        ASSERT_EQ(points.size(), 3u);
        // The completed end points equal the scaled nodes themselves.
        EXPECT_EQ(points.front().x, chart.connectedNodes[1].position.x);
        EXPECT_EQ(points.front().y, chart.connectedNodes[1].position.y);
        EXPECT_EQ(points[1].x, 50 / comf);
        EXPECT_EQ(points.back().x, chart.connectedNodes[2].position.x);
        const SoundingPoint& s = chart.isolatedNodes[5].soundings[0];
        EXPECT_EQ(s.x, 1000 / comf);
        EXPECT_EQ(s.y, 2000 / comf);
        EXPECT_EQ(s.z, 125 / somf);
        EXPECT_EQ(chart.isolatedNodes[5].position.x, 0.0);  // no SG2D: stays (0, 0)
    }
}

// With COMF 100 and SOMF 10: -705 / 100 = -7.05, 423 / 100 = 4.23, 125 / 10 = 12.5, and the edge's
// first point is node 1, (100, 200) / 100 = (1, 2). DOUBLE_EQ allows a few units of rounding.
TEST(ScaleCoordinates, SmallFactorsGiveExactDegrees) {
    Chart chart;
    chart.dspm.comf = 100;
    chart.dspm.somf = 10;
    Populate(chart);
    chart.ScaleCoordinates();
    EXPECT_DOUBLE_EQ(chart.isolatedNodes[4].position.x, -7.05);
    EXPECT_DOUBLE_EQ(chart.isolatedNodes[4].position.y, 4.23);
    EXPECT_DOUBLE_EQ(chart.isolatedNodes[5].soundings[0].z, 12.5);
    EXPECT_DOUBLE_EQ(chart.edges[3].points.front().x, 1.0);
    EXPECT_DOUBLE_EQ(chart.edges[3].points.front().y, 2.0);
}

// A second call must not divide again; -7.05 would otherwise become -0.0705.
TEST(ScaleCoordinates, SecondCallChangesNothing) {
    Chart chart;
    chart.dspm.comf = 100;
    chart.dspm.somf = 10;
    Populate(chart);
    chart.ScaleCoordinates();
    chart.ScaleCoordinates();
    EXPECT_DOUBLE_EQ(chart.isolatedNodes[4].position.x, -7.05);
    EXPECT_DOUBLE_EQ(chart.isolatedNodes[5].soundings[0].z, 12.5);
}

// For each factor that cannot be used, ScaleCoordinates writes exactly one stderr line naming
// itself and the file, divides nothing, and leaves CoordinatesValid false. SOMF 0 only matters
// when soundings exist.
TEST(ScaleCoordinates, UnusableFactorsLeaveRawCoordinatesAndAreReported) {
    struct Case {
        const char* name;
        bool dspmLoaded;
        int32_t comf, somf;
        bool withSoundings;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"no DSPM record", false, 0, 0, true, false},
        {"COMF 0", true, 0, 10, true, false},
        {"negative COMF", true, -5, 10, false, false},
        {"SOMF 0 with soundings", true, 100, 0, true, false},
        {"SOMF 0 without soundings", true, 100, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chart chart;
        // Set so that the report can be matched against the file name.
        chart.fileName = "CELL.000";
        chart.dspmLoaded = c.dspmLoaded;
        chart.dspm.comf = c.comf;
        chart.dspm.somf = c.somf;
        Populate(chart);
        // Isolated node 5 is the only node with soundings.
        if (!c.withSoundings) chart.isolatedNodes.erase(5);
        ::testing::internal::CaptureStderr();
        chart.ScaleCoordinates();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(chart.CoordinatesValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_NE(err.find("Chart::ScaleCoordinates(): CELL.000"), std::string::npos) << err;
        // One newline means one report, even though several vectors were left unscaled.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Nothing divided: every coordinate is finite and raw.
        EXPECT_EQ(chart.isolatedNodes[4].position.x, -705);
        EXPECT_EQ(chart.edges[3].points[1].x, 50);
        // Checks that no depth became infinite or NaN through a division by SOMF 0.
        for (const auto& entry : chart.isolatedNodes) {
            for (const SoundingPoint& s : entry.second.soundings) EXPECT_TRUE(std::isfinite(s.z));
        }
    }
}

}  // namespace
}  // namespace keelson
