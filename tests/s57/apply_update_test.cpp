// Chart::ApplyUpdate on fixture cells: every update instruction on feature
// and vector records, chains of files, and every way a file can be wrong
// (reported in one line, nothing of the file applied, no crash).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "s57/chart.h"
#include "support/s57_fixture.h"
#include "support/update_base_cell.h"

namespace keelson {
namespace {

using testing::AttributeText;
using testing::DsidFields;
using testing::FeatureRef;
using testing::FeatureFields;
using testing::FeatureUpdate;
using testing::S57Cell;
using testing::SpatialRef;
using testing::TempDir;
using testing::Ucs2Value;
using testing::UpdateDsid;
using testing::VectorRef;
using testing::VectorFields;
using testing::VectorUpdate;

// testing::UpdateBaseCell() describes the base cell every test starts from.
constexpr int32_t kBoylat = 17, kSoundg = 129, kCoalne = 30, kDepare = 42;
// Attribute codes written into the ATTF, NATF and ATTV entries of the update records.
constexpr int32_t kObjnam = 116, kColour = 75, kDrval1 = 87, kScamin = 133, kNobjnm = 301, kQuapos = 402;
// As an attribute value, this single byte removes the attribute with that code from the stored
// record. Removing an attribute the record does not hold is accepted.
const std::string kDeleteValue = "\x7f";

// An update file of the base cell: its DSID, then the given records.
S57Cell UpdateCell(int32_t update = 1, int32_t edition = 1) {
    // The defaults give update 1 of edition 1, the next update of the base cell. A file whose DSID
    // does not follow the chart's current update is refused whole, so chained tests pass the
    // number they need.
    return S57Cell(UpdateDsid(edition, update), std::nullopt);
}

// Everything the loader and ApplyUpdate fill, as text, to compare charts.
std::string Snapshot(const Chart& chart) {
    // Two snapshots are equal only if each field written here matches. This lets a test prove that
    // a refused file changed nothing; fields not written here are not compared.
    std::ostringstream out;
    out << "DSID " << chart.dsid.edtn << "/" << chart.dsid.updn << " " << chart.dsid.isdt << " " << chart.dsid.uadt
        << "\n";
    const auto attributes = [&](const std::vector<AttributeEntry>& list) {
        for (const AttributeEntry& a : list) out << " " << a.code << "=" << a.value;
    };
    const auto feature = [&](const Feature& f) {
        // RVER and RUIN are included, so a version bump or an instruction change shows up as a
        // difference.
        out << "F " << f.rcid << " prim " << f.prim << " objl " << f.objl << " v" << f.rver << " ruin " << f.ruin
            << " foid " << f.agen << "/" << f.fidn << "/" << f.fids << " name '" << f.objectName << "' attf";
        attributes(f.attributes);
        out << " natf";
        attributes(f.nationalAttributes);
        out << " ffpt";
        for (const FeaturePointer& p : f.featurePointers) out << " " << p.fidn << "/" << p.rind;
        out << " fspt";
        for (const SpatialPointer& p : f.spatialPointers) out << " " << p.rcnm << ":" << p.rcid << "/" << p.ornt;
        out << " ids";
        for (uint32_t id : f.spatialRecordIds) out << " " << id;
        out << "\n";
    };
    for (const auto* table : {&chart.pointFeatures}) {
        for (const auto& [objl, list] : *table) for (const auto& f : list) feature(f);
    }
    for (const auto& [objl, list] : chart.lineFeatures) for (const auto& f : list) feature(f);
    for (const auto& [objl, list] : chart.areaFeatures) for (const auto& f : list) feature(f);
    for (const auto& [objl, list] : chart.collectionFeatures) for (const auto& f : list) feature(f);
    for (const auto& [rcid, n] : chart.isolatedNodes) {
        out << "IN " << rcid << " v" << n.rver << " (" << n.position.x << "," << n.position.y << ")";
        // Soundings go on the node's own line, so any insert, delete or modify of a sounding
        // changes the snapshot.
        for (const SoundingPoint& s : n.soundings) out << " (" << s.x << "," << s.y << "," << s.z << ")";
        attributes(n.attributes);
        out << "\n";
    }
    for (const auto& [rcid, n] : chart.connectedNodes) {
        out << "CN " << rcid << " v" << n.rver << " (" << n.position.x << "," << n.position.y << ")";
        attributes(n.attributes);
        out << "\n";
    }
    for (const auto& [rcid, e] : chart.edges) {
        // Node pointers and interior points are both written, covering VRPC and SGCC edits on
        // edges.
        out << "E " << rcid << " v" << e.rver << " " << e.beginNode << "->" << e.endNode << " vrpt";
        for (const VectorPointer& p : e.vectorPointers) out << " " << p.rcid << "/" << p.topi;
        out << " pts";
        for (const Coordinate& c : e.points) out << " (" << c.x << "," << c.y << ")";
        attributes(e.attributes);
        out << "\n";
    }
    return out.str();
}

// Each test starts from the base cell loaded into chart_, with base_ holding its snapshot. Apply
// writes one update file and applies it; Find and ClassOrder then read the result back.
class ApplyUpdate : public ::testing::Test {
protected:
    // Also run again within a test, for each case of a table.
    void SetUp() override {
        // A new Chart is made here. Calling SetUp inside a test therefore drops every update
        // applied so far, and every Feature pointer taken from the old chart becomes invalid.
        chart_ = std::make_unique<Chart>();
        testing::UpdateBaseCell().WriteFile(dir_.File("TEST.000"));
        ::testing::internal::CaptureStderr();
        // The base cell must load with return 0 and no stderr output; otherwise later comparisons
        // against base_ would prove nothing.
        ASSERT_EQ(chart_->S57Load(dir_.File("TEST.000")), 0);
        ASSERT_EQ(::testing::internal::GetCapturedStderr(), "");
        base_ = Snapshot(*chart_);
    }

    // Writes the update as TEST.00<n> and applies it; stderr in err_.
    int32_t Apply(const S57Cell& update, int32_t number = 1) {
        // Numbers 1 to 9 give TEST.001 to TEST.009, next to the base cell TEST.000.
        path_ = dir_.File("TEST.00" + std::to_string(number));
        update.WriteFile(path_);
        ::testing::internal::CaptureStderr();
        // A result of 0 means the file applied; -1 means it was refused, and the single stderr
        // line is kept in err_ for checking.
        const int32_t result = chart_->ApplyUpdate(path_);
        err_ = ::testing::internal::GetCapturedStderr();
        return result;
    }

    // Searches point, line, area, then collection features, and returns the first with that RCID,
    // or nullptr. The pointer refers into the chart's lists, so fetch it again after each Apply or
    // SetUp.
    const Feature* Find(uint32_t rcid) const {
        for (const auto& [objl, list] : chart_->pointFeatures) for (const auto& f : list) if (f.rcid == rcid) return &f;
        for (const auto& [objl, list] : chart_->lineFeatures) for (const auto& f : list) if (f.rcid == rcid) return &f;
        for (const auto& [objl, list] : chart_->areaFeatures) for (const auto& f : list) if (f.rcid == rcid) return &f;
        for (const auto& [objl, list] : chart_->collectionFeatures) {
            for (const auto& f : list) if (f.rcid == rcid) return &f;
        }
        return nullptr;
    }

    // Lists RCIDs in the class's point list order. A class with no point list gives an empty
    // vector, so this is meaningful only for point classes.
    std::vector<uint32_t> ClassOrder(int32_t objl) const {
        std::vector<uint32_t> ids;
        auto it = chart_->pointFeatures.find(objl);
        if (it != chart_->pointFeatures.end()) for (const auto& f : it->second) ids.push_back(f.rcid);
        return ids;
    }

    TempDir dir_;
    std::unique_ptr<Chart> chart_;
    std::string base_;
    std::string path_;
    std::string err_;
};

TEST_F(ApplyUpdate, InsertsFeaturesAndVectorsWhole) {
    // VectorUpdate takes RCNM, RCID, RVER and RUIN, as the fault table's vector helper shows. Here
    // RCNM 130 with RUIN 1 inserts edge 22.
    VectorFields edge = VectorUpdate(130, 22, 1, 1);
    // TOPI 1 marks the begin node and TOPI 2 the end node, so node 12 begins the edge and node 10
    // ends it.
    edge.vrpt = {{12, 1}, {10, 2}};
    edge.sg2d = {{45, 5}};
    S57Cell update = UpdateCell();
    // Nodes, an edge and features are inserted in one file. Features may point at vectors inserted
    // by the same file: the buoy at node 5 and the coastline at edge 22.
    update.IsolatedNode(5, 500, 600)
        .SoundingNode(6, {{1, 2, 7}})
        .ConnectedNode(13, 80, 80)
        .Vector(edge)
        .Point(105, kBoylat, 5, {{kObjnam, "Buoy C"}})
        .Point(106, 75 /*LIGHTS*/, 5)
        .Line(107, kCoalne, {22});
    ASSERT_EQ(Apply(update), 0);
    EXPECT_EQ(err_, "");

    EXPECT_EQ(chart_->isolatedNodes.at(5).position.x, 500);
    ASSERT_EQ(chart_->isolatedNodes.at(6).soundings.size(), 1u);
    EXPECT_EQ(chart_->isolatedNodes.at(6).soundings[0].z, 7);
    EXPECT_EQ(chart_->connectedNodes.at(13).position.y, 80);
    const EdgeVector& inserted = chart_->edges.at(22);
    EXPECT_EQ(inserted.beginNode, 12);
    EXPECT_EQ(inserted.endNode, 10);
    ASSERT_EQ(inserted.points.size(), 1u);
    // A new feature goes to the end of its class list; a new class gets a list.
    EXPECT_EQ(ClassOrder(kBoylat), (std::vector<uint32_t>{100, 104, 105}));
    EXPECT_EQ(ClassOrder(75), (std::vector<uint32_t>{106}));
    const Feature* buoy = Find(105);
    ASSERT_NE(buoy, nullptr);
    EXPECT_EQ(buoy->objectName, "Buoy C");
    EXPECT_EQ(buoy->ruin, 1);
    // The third argument of Point becomes the feature's spatial record id.
    EXPECT_EQ(buoy->spatialRecordIds, (std::vector<uint32_t>{5}));
    ASSERT_EQ(chart_->lineFeatures.at(kCoalne).size(), 2u);
    EXPECT_EQ(chart_->lineFeatures.at(kCoalne)[1].spatialRecordIds, (std::vector<uint32_t>{22}));
    // The cell now stands at update 1, issued on the update's date.
    EXPECT_EQ(chart_->dsid.updn, "1");
    EXPECT_EQ(chart_->dsid.isdt, "20240201");
    EXPECT_EQ(chart_->dsid.uadt, "20240101");
}

TEST_F(ApplyUpdate, DeletesFeaturesAndVectors) {
    // FeatureUpdate takes RCID, PRIM, OBJL, RVER and RUIN. RUIN 2 deletes, and RVER 2 has to
    // follow the stored version.
    FeatureFields deleteOnly = FeatureUpdate(102, 2, kCoalne, 2, 2);
    deleteOnly.foid = false;  // a delete record may hold its FRID alone
    S57Cell update = UpdateCell();
    update.Feature(FeatureUpdate(100, 1, kBoylat, 2, 2))
        .Feature(deleteOnly)
        .Vector(VectorUpdate(110, 1, 2, 2))
        .Vector(VectorUpdate(120, 12, 2, 2))
        .Vector(VectorUpdate(130, 21, 2, 2));
    ASSERT_EQ(Apply(update), 0);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(Find(100), nullptr);
    EXPECT_EQ(Find(102), nullptr);
    EXPECT_EQ(ClassOrder(kBoylat), (std::vector<uint32_t>{104}));
    // Feature 102 was the only coastline, so its class entry is removed instead of being left as
    // an empty list.
    EXPECT_EQ(chart_->lineFeatures.count(kCoalne), 0u);  // no empty class list stays
    EXPECT_EQ(chart_->isolatedNodes.count(1), 0u);
    EXPECT_EQ(chart_->connectedNodes.count(12), 0u);
    EXPECT_EQ(chart_->edges.count(21), 0u);
    // Edge 20 remains, showing that a delete touches only the named record.
    EXPECT_EQ(chart_->edges.count(20), 1u);
}

TEST_F(ApplyUpdate, ARecordNameDeletedAndInsertedAgainInOneFile) {
    S57Cell update = UpdateCell();
    // Records apply in file order, so after the delete the insert finds RCID 100 free again. The
    // reinserted feature goes to the end of its class and starts again at RVER 1.
    update.Feature(FeatureUpdate(100, 1, kBoylat, 2, 2))
        .Point(100, kBoylat, 3, {{kObjnam, "Buoy A2"}})
        .Vector(VectorUpdate(110, 3, 2, 2))
        .IsolatedNode(3, 333, 444);
    ASSERT_EQ(Apply(update), 0) << err_;
    EXPECT_EQ(ClassOrder(kBoylat), (std::vector<uint32_t>{104, 100}));
    EXPECT_EQ(Find(100)->objectName, "Buoy A2");
    EXPECT_EQ(Find(100)->rver, 1);
    EXPECT_EQ(chart_->isolatedNodes.at(3).position.x, 333);
}

TEST_F(ApplyUpdate, AttributesAreReplacedAddedAndDeletedByCode) {
    FeatureFields buoy = FeatureUpdate(100, 1, kBoylat, 2);
    // Matched by code: OBJNAM and COLOUR replace the values where they stand, SCAMIN is deleted,
    // and DRVAL1 is new, so it is appended.
    buoy.attf = {{kColour, "4"}, {kScamin, kDeleteValue}, {kDrval1, "12.5"}, {kObjnam, "Buoy A, renamed"}};
    // National values are UCS-2, so the delete marker is written in that encoding too.
    buoy.natf = {{kNobjnm, Ucs2Value(u"\x7f")}};
    FeatureFields other = FeatureUpdate(104, 1, kBoylat, 2);
    other.attf = {{kObjnam, kDeleteValue}, {kColour, kDeleteValue}};  // removing an absent one is no fault
    VectorFields node = VectorUpdate(110, 1, 2);
    node.attv = {{kQuapos, "4"}};
    ASSERT_EQ(Apply(UpdateCell().Feature(buoy).Feature(other).Vector(node)), 0) << err_;

    const Feature* a = Find(100);
    // With SCAMIN removed and DRVAL1 added, three entries remain.
    ASSERT_EQ(a->attributes.size(), 3u);
    EXPECT_EQ(a->attributes[0].code, kObjnam);  // replaced in place
    EXPECT_EQ(a->attributes[0].value, "Buoy A, renamed");
    EXPECT_EQ(a->attributes[1].value, "4");
    EXPECT_EQ(a->attributes[2].code, kDrval1);  // added at the end
    // objectName follows OBJNAM when it is replaced, and is emptied when it is deleted, as feature
    // 104 shows below.
    EXPECT_EQ(a->objectName, "Buoy A, renamed");
    EXPECT_TRUE(a->nationalAttributes.empty());
    EXPECT_EQ(a->rver, 2);
    EXPECT_EQ(a->ruin, 1);  // the stored feature's instruction stays
    EXPECT_EQ(a->spatialRecordIds, (std::vector<uint32_t>{1}));
    const Feature* b = Find(104);
    EXPECT_TRUE(b->attributes.empty());
    EXPECT_EQ(b->objectName, "");
    // ATTV on a vector record replaces attributes by code and raises the node's RVER, just as ATTF
    // does for features.
    EXPECT_EQ(chart_->isolatedNodes.at(1).attributes[0].value, "4");
    EXPECT_EQ(chart_->isolatedNodes.at(1).rver, 2);
}

TEST_F(ApplyUpdate, NationalAttributesAreReplacedByCode) {
    FeatureFields buoy = FeatureUpdate(100, 1, kBoylat, 2);
    // The value is given in UCS-2. The lookup by acronym below happens after the code name system
    // is loaded, and returns the same word as UTF-8.
    buoy.natf = {{kNobjnm, Ucs2Value(u"Bou\u00e9e")}};
    ASSERT_EQ(Apply(UpdateCell().Feature(buoy)), 0) << err_;
    chart_->LoadCodeNameSystem(KEELSON_GDAL_DATA_DIR);
    EXPECT_EQ(NationalAttributeValue(*chart_, *Find(100), "NOBJNM"), "Bou\xc3\xa9" "e");
    EXPECT_EQ(Find(100)->nationalAttributes.size(), 1u);
}

// FSPC and FFPC on the depth area's two spatial and two feature pointers.
TEST_F(ApplyUpdate, PointerEditsAtAnIndexWithACount) {
    // fspc holds the instruction (1 insert, 2 delete, 3 modify), the first index counted from 1,
    // and the number of pointers, matching the fault messages. Area 103 starts with spatial
    // pointers 20 and 21.
    struct Case {
        const char* title;
        std::array<int32_t, 3> fspc;
        std::vector<SpatialRef> fspt;
        std::vector<uint32_t> ids;
    };
    // Insert at index 2 with count 2 puts 22 and 23 before the old second pointer, giving 20, 22,
    // 23, 21. Index 3, one past the last, appends; index 4 is refused in the fault table.
    const std::vector<Case> cases = {
        {"insert at 1", {1, 1, 1}, {{22}}, {22, 20, 21}},
        {"insert in the middle", {1, 2, 2}, {{22}, {23}}, {20, 22, 23, 21}},
        {"insert after the last", {1, 3, 1}, {{22}}, {20, 21, 22}},
        {"delete the first", {2, 1, 1}, {}, {21}},
        {"delete both", {2, 1, 2}, {}, {}},
        {"modify the second", {3, 2, 1}, {{22, 130, 2}}, {20, 22}},
        {"modify both", {3, 1, 2}, {{23}, {22}}, {23, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case restarts from the base cell, because an RVER 2 edit cannot apply to the same
        // feature twice.
        SetUp();
        FeatureFields area = FeatureUpdate(103, 3, kDepare, 2);
        area.fspc = c.fspc;
        area.fspt = c.fspt;
        ASSERT_EQ(Apply(UpdateCell().Feature(area)), 0) << err_;
        const Feature* f = Find(103);
        EXPECT_EQ(f->spatialRecordIds, c.ids);
        // The id list and the pointer list must change together, entry for entry.
        ASSERT_EQ(f->spatialPointers.size(), c.ids.size());
        for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(f->spatialPointers[i].rcid, c.ids[i]);
    }

    SetUp();
    FeatureFields area = FeatureUpdate(103, 3, kDepare, 2);
    // The insert at 2 raises the base's two feature pointers to three. The next record then
    // deletes the first, leaving the inserted 104 ahead of the base's 101.
    area.ffpc = {{1, 2, 1}};
    area.ffpt = {{550, 104, 1, 3, "new"}};
    // A second record on the same feature in one file needs the next RVER after the first record's
    // 2.
    FeatureFields again = FeatureUpdate(103, 3, kDepare, 3);
    again.ffpc = {{2, 1, 1}};
    ASSERT_EQ(Apply(UpdateCell().Feature(area).Feature(again)), 0) << err_;
    const Feature* f = Find(103);
    ASSERT_EQ(f->featurePointers.size(), 2u);
    EXPECT_EQ(f->featurePointers[0].fidn, 104);
    EXPECT_EQ(f->featurePointers[0].rind, 3);
    EXPECT_EQ(f->featurePointers[0].comt, "new");
    EXPECT_EQ(f->featurePointers[1].fidn, 101);
    EXPECT_EQ(f->rver, 3);
}

TEST_F(ApplyUpdate, EdgeCoordinatesAndNodePointers) {
    struct Case {
        const char* title;
        std::array<int32_t, 3> sgcc;
        std::vector<std::pair<int32_t, int32_t>> sg2d;
        std::string points;
    };
    // Edge 20's interior points are (10,10) (20,20) (30,30).
    const std::vector<Case> cases = {
        {"insert at 1", {1, 1, 1}, {{1, 1}}, " (1,1) (10,10) (20,20) (30,30)"},
        {"insert at 2 makes the new points 2 and 3", {1, 2, 2}, {{1, 1}, {2, 2}},
         " (10,10) (1,1) (2,2) (20,20) (30,30)"},
        {"insert after the last", {1, 4, 1}, {{1, 1}}, " (10,10) (20,20) (30,30) (1,1)"},
        {"delete two from 2", {2, 2, 2}, {}, " (10,10)"},
        {"delete all", {2, 1, 3}, {}, ""},
        {"modify the third", {3, 3, 1}, {{3, 3}}, " (10,10) (20,20) (3,3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        VectorFields edge = VectorUpdate(130, 20, 2);
        // SGCC uses the same instruction, index and count triple over the edge's three interior
        // points. Index 4 is one past them and appends.
        edge.sgcc = c.sgcc;
        edge.sg2d = c.sg2d;
        ASSERT_EQ(Apply(UpdateCell().Vector(edge)), 0) << err_;
        std::string points;
        for (const Coordinate& p : chart_->edges.at(20).points) {
            // Coordinates are cast to int so that the expected strings can use whole numbers.
            points += " (" + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)) + ")";
        }
        EXPECT_EQ(points, c.points);
    }

    // One target changed by several records with the next RVER each, the way
    // real chains delete coordinates and insert new ones at the same index;
    // the end node moved by VRPC; edge completion takes the new node.
    SetUp();
    VectorFields remove = VectorUpdate(130, 20, 2);
    // VRPC modifies the second node pointer, the end node, to node 12 (TOPI 2). SGCC in the same
    // record deletes points 2 and 3, leaving (10,10).
    remove.vrpc = {{3, 2, 1}};
    remove.vrpt = {{12, 2}};
    remove.sgcc = {{2, 2, 2}};
    // Then (25,25) goes in at index 2 and (15,15) replaces point 1, leaving the interior (15,15)
    // (25,25).
    VectorFields insert = VectorUpdate(130, 20, 3);
    insert.sgcc = {{1, 2, 1}};
    insert.sg2d = {{25, 25}};
    VectorFields modify = VectorUpdate(130, 20, 4);
    modify.sgcc = {{3, 1, 1}};
    modify.sg2d = {{15, 15}};
    ASSERT_EQ(Apply(UpdateCell().Vector(remove).Vector(insert).Vector(modify)), 0) << err_;
    EdgeVector& edge = chart_->edges.at(20);
    EXPECT_EQ(edge.rver, 4);
    EXPECT_EQ(edge.beginNode, 10);
    EXPECT_EQ(edge.endNode, 12);
    // CompleteEdge places the begin and end node positions around the interior points, giving four
    // points; the last is node 12 at x 90.
    ASSERT_EQ(edge.CompleteEdge(chart_->connectedNodes), 0);
    ASSERT_EQ(edge.points.size(), 4u);
    EXPECT_EQ(edge.points[1].x, 15);
    EXPECT_EQ(edge.points[2].x, 25);
    EXPECT_EQ(edge.points[3].x, 90);  // node 12
}

TEST_F(ApplyUpdate, NodeCoordinatesAndSoundings) {
    // A connected node holds one SG2D position, so a modify at index 1 moves it.
    VectorFields moved = VectorUpdate(120, 11, 2);
    moved.sgcc = {{3, 1, 1}};
    moved.sg2d = {{55, 56}};
    VectorFields isolated = VectorUpdate(110, 1, 2);
    isolated.sgcc = {{3, 1, 1}};
    isolated.sg2d = {{101, 201}};
    // Sounding node 2 holds three soundings. Records with RVER 2, 3 and 4 turn [s1 s2 s3] into
    // [new s1 s2 s3], then [new s2 s3], then [new s2 (80,90,99)], which gives z values 70, 32 and
    // 99.
    VectorFields insert = VectorUpdate(110, 2, 2);  // sounding node: SG3D
    insert.sgcc = {{1, 2, 1}};
    insert.sg3d = {{50, 60, 70}};
    VectorFields remove = VectorUpdate(110, 2, 3);
    remove.sgcc = {{2, 1, 1}};
    VectorFields modify = VectorUpdate(110, 2, 4);
    modify.sgcc = {{3, 3, 1}};
    modify.sg3d = {{80, 90, 99}};
    ASSERT_EQ(Apply(UpdateCell().Vector(moved).Vector(isolated).Vector(insert).Vector(remove).Vector(modify)), 0)
        << err_;
    EXPECT_EQ(chart_->connectedNodes.at(11).position.x, 55);
    EXPECT_EQ(chart_->connectedNodes.at(11).position.y, 56);
    EXPECT_EQ(chart_->isolatedNodes.at(1).position.x, 101);
    const auto& soundings = chart_->isolatedNodes.at(2).soundings;
    ASSERT_EQ(soundings.size(), 3u);  // (50,60,70) went in at 2, the first went, the third changed
    EXPECT_EQ(soundings[0].z, 70);
    EXPECT_EQ(soundings[1].z, 32);
    EXPECT_EQ(soundings[2].z, 99);
    // The sounding feature takes its position from the new first point.
    chart_->ScaleCoordinates();
    PointFeature& sounding = chart_->pointFeatures.at(kSoundg)[0];
    ASSERT_EQ(sounding.ResolvePosition(chart_->isolatedNodes, chart_->connectedNodes), 0);
    EXPECT_TRUE(sounding.isSounding);
    EXPECT_DOUBLE_EQ(sounding.depth, 7.0);
}

TEST_F(ApplyUpdate, AChainOfFilesAppliesInOrder) {
    FeatureFields first = FeatureUpdate(104, 1, kBoylat, 2);
    first.attf = {{kObjnam, "Buoy B1"}};
    FeatureFields second = FeatureUpdate(104, 1, kBoylat, 3);
    second.attf = {{kObjnam, "Buoy B2"}};
    DsidFields dsid = UpdateDsid(1, 2);
    dsid.isdt = "20240301";
    // The first file is written as TEST.001 and the second as TEST.002. The second modifies 104
    // again with RVER 3, after the first file's 2.
    ASSERT_EQ(Apply(UpdateCell(1).Feature(first), 1), 0) << err_;
    ASSERT_EQ(Apply(S57Cell(dsid, std::nullopt).Feature(second), 2), 0) << err_;
    EXPECT_EQ(Find(104)->objectName, "Buoy B2");
    EXPECT_EQ(Find(104)->rver, 3);
    EXPECT_EQ(chart_->dsid.updn, "2");
    EXPECT_EQ(chart_->dsid.isdt, "20240301");
    // Applying update 2 again does not fit the chain any more.
    EXPECT_EQ(Apply(S57Cell(dsid, std::nullopt).Feature(second), 2), -1);
    EXPECT_EQ(err_, "Chart::ApplyUpdate(): " + path_ + ": update 2 does not follow update 2; nothing applied\n");
}

TEST_F(ApplyUpdate, RecordsItDoesNotHoldAreLeftAlone) {
    // Faces are not held by the chart.
    VectorFields face = VectorUpdate(140, 5, 2);
    S57Cell update = UpdateCell();
    update.Vector(face);
    // A record led by DSPM is accepted and changes nothing, unlike the record led by ATTV in the
    // fault table.
    update.Record({{{"0001", testing::UInt(99, 2)}, {"DSPM", testing::DspmBytes({})}}});
    ASSERT_EQ(Apply(update), 0) << err_;
    EXPECT_EQ(err_, "");
    // This puts back the two DSID fields the file changed as it should, so the snapshot compares
    // only the records.
    chart_->dsid.updn = "0";
    chart_->dsid.isdt = "20240101";
    EXPECT_EQ(Snapshot(*chart_), base_);
}

// Collections (PRIM 255) are held like any feature: their FFPT member lists
// change by FFPC, and they are inserted and deleted. Two files: the second
// sees the member lists the first left.
TEST_F(ApplyUpdate, CollectionMembersFollowTheirUpdates) {
    constexpr int32_t kAggregation = 400, kAssociation = 401;
    // Builds a PRIM 255 record whose FFPT entries name the member RCIDs, each with RIND 3.
    const auto collection = [](uint32_t rcid, int32_t objl, std::vector<uint32_t> members) {
        FeatureFields c;
        c.rcid = rcid;
        c.prim = 255;
        c.objl = objl;
        c.attf = {{kObjnam, "Pair " + std::to_string(rcid)}};
        for (uint32_t m : members) c.ffpt.push_back({550, m, 1, 3, ""});
        return c;
    };
    S57Cell base = testing::UpdateBaseCell();
    base.Feature(collection(105, kAggregation, {100, 104})).Feature(collection(106, kAssociation, {103, 102}));
    // The fixture's chart is replaced by one loaded from the base cell plus the two collections,
    // so base_ does not describe this chart.
    chart_ = std::make_unique<Chart>();
    base.WriteFile(dir_.File("TEST.000"));
    ASSERT_EQ(chart_->S57Load(dir_.File("TEST.000")), 0);
    const auto members = [&](uint32_t rcid) {
        std::vector<uint32_t> ids;
        const Feature* f = Find(rcid);
        // A member list of {0} marks a missing feature, so a deleted collection shows as a clear
        // mismatch.
        if (f == nullptr) return std::vector<uint32_t>{0};
        for (const FeaturePointer& p : f->featurePointers) ids.push_back(p.fidn);
        return ids;
    };
    ASSERT_EQ(chart_->collectionFeatures.at(kAggregation).size(), 1u);
    EXPECT_EQ(Find(105)->objectName, "Pair 105");
    EXPECT_EQ(Find(105)->featurePointers.at(0).rind, 3);
    EXPECT_EQ(members(105), (std::vector<uint32_t>{100, 104}));

    FeatureFields grow = FeatureUpdate(105, 255, kAggregation, 2);
    // Insert at 2 puts 101 between 100 and 104. The association's delete at 1 removes 103, leaving
    // 102, and 107 is inserted whole.
    grow.ffpc = {{1, 2, 1}};
    grow.ffpt = {{550, 101, 1, 3, ""}};
    FeatureFields shrink = FeatureUpdate(106, 255, kAssociation, 2);
    shrink.ffpc = {{2, 1, 1}};
    ASSERT_EQ(Apply(UpdateCell(1).Feature(grow).Feature(shrink).Feature(collection(107, kAggregation, {102, 103}))),
              0)
        << err_;
    EXPECT_EQ(members(105), (std::vector<uint32_t>{100, 101, 104}));
    EXPECT_EQ(members(106), (std::vector<uint32_t>{102}));
    EXPECT_EQ(members(107), (std::vector<uint32_t>{102, 103}));

    FeatureFields replace = FeatureUpdate(105, 255, kAggregation, 3);
    // Modify at index 3 replaces 104 with 103. The second record deletes 106, the last of its
    // class. The file is update 2, written as TEST.002.
    replace.ffpc = {{3, 3, 1}};
    replace.ffpt = {{550, 103, 1, 3, ""}};
    ASSERT_EQ(Apply(UpdateCell(2).Feature(replace).Feature(FeatureUpdate(106, 255, kAssociation, 3, 2)), 2), 0)
        << err_;
    EXPECT_EQ(members(105), (std::vector<uint32_t>{100, 101, 103}));
    EXPECT_EQ(Find(105)->rver, 3);
    EXPECT_EQ(Find(106), nullptr);
    EXPECT_EQ(chart_->collectionFeatures.count(kAssociation), 0u);

    // A member list edited outside its length fails the file whole.
    const std::string before = Snapshot(*chart_);
    FeatureFields beyond = FeatureUpdate(107, 255, kAggregation, 2);
    // A delete at index 2 with count 2 would need entries 2 and 3, but only two are held. The
    // insert of 108 earlier in the same file is dropped with it.
    beyond.ffpc = {{2, 2, 2}};
    EXPECT_EQ(Apply(UpdateCell(3).Feature(collection(108, kAggregation, {100})).Feature(beyond), 3), -1);
    EXPECT_NE(err_.find("FFPC delete at index 2 of 2 reaches outside the 2 entries of FFPT"), std::string::npos) << err_;
    EXPECT_EQ(Snapshot(*chart_), before);
}

// Each file is wrong somewhere, most of them after records that are right:
// the one report line names the file and the reason, and the chart stays
// exactly as it was.
TEST_F(ApplyUpdate, AFaultyFileIsReportedAndNothingOfItApplies) {
    // A first record that would apply, so a fault after it shows all or nothing.
    FeatureFields good = FeatureUpdate(104, 1, kBoylat, 2);
    good.attf = {{kObjnam, "changed"}};
    // Files built here hold the DSID, the good modify and node 7 as records 1 to 3. The faulty
    // record is therefore record 4, unless a case adds two records.
    const auto after = [&](std::function<void(S57Cell&)> add) {
        S57Cell cell = UpdateCell();
        cell.Feature(good).IsolatedNode(7, 1, 1);
        add(cell);
        return cell;
    };
    const auto feature = [](int32_t rcid, int32_t prim, int32_t objl, int32_t rver, int32_t ruin,
                            std::function<void(FeatureFields&)> edit) {
        FeatureFields record = FeatureUpdate(rcid, prim, objl, rver, ruin);
        if (edit) edit(record);
        return record;
    };
    const auto vector = [](int32_t rcnm, int32_t rcid, int32_t rver, int32_t ruin,
                           std::function<void(VectorFields&)> edit) {
        VectorFields record = VectorUpdate(rcnm, rcid, rver, ruin);
        if (edit) edit(record);
        return record;
    };
    const std::string rec4f = "record 4 (FRID 100/";
    const std::string rec4v = "record 4 (VRID ";
    struct Case {
        const char* title;
        S57Cell file;
        std::string reason;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* title, S57Cell file, std::string reason) {
        cases.push_back({title, std::move(file), std::move(reason)});
    };

    add("modify of a missing feature", after([&](S57Cell& c) { c.Feature(feature(999, 1, kBoylat, 2, 3, {})); }),
        rec4f + "999): modify of a feature record the cell does not hold");
    add("delete of a missing feature", after([&](S57Cell& c) { c.Feature(feature(999, 1, kBoylat, 2, 2, {})); }),
        rec4f + "999): delete of a feature record the cell does not hold");
    add("modify of a missing vector", after([&](S57Cell& c) { c.Vector(vector(130, 99, 2, 3, {})); }),
        rec4v + "130/99): modify of a vector record the cell does not hold");
    add("delete of a missing vector", after([&](S57Cell& c) { c.Vector(vector(110, 99, 2, 2, {})); }),
        rec4v + "110/99): delete of a vector record the cell does not hold");
    // Isolated node 1 exists, but a lookup as a connected node (RCNM 120) does not find it.
    add("an isolated node id is no connected node", after([&](S57Cell& c) { c.Vector(vector(120, 1, 2, 2, {})); }),
        rec4v + "120/1): delete of a vector record the cell does not hold");
    add("insert of a held feature", after([&](S57Cell& c) { c.Point(100, kBoylat, 1); }),
        rec4f + "100): insert of a feature record the cell already holds");
    // The first insert of 120 is record 4 and is fine; the second, record 5, finds it already
    // inserted by the same file.
    add("insert of a feature inserted just before",
        after([&](S57Cell& c) { c.Point(120, kBoylat, 1).Point(120, kBoylat, 1); }),
        "record 5 (FRID 100/120): insert of a feature record the cell already holds");
    add("insert of a held vector", after([&](S57Cell& c) { c.ConnectedNode(10, 5, 5); }),
        rec4v + "120/10): insert of a vector record the cell already holds");
    add("modify with RVER 3 of version 1", after([&](S57Cell& c) { c.Feature(feature(100, 1, kBoylat, 3, 3, {})); }),
        rec4f + "100): RVER 3 does not follow the stored version 1");
    add("delete with RVER 1 of version 1", after([&](S57Cell& c) { c.Vector(vector(130, 20, 1, 2, {})); }),
        rec4v + "130/20): RVER 1 does not follow the stored version 1");
    // The good record has already raised 104 to version 2, so a second RVER 2 for it fails.
    add("the second modify of one target repeats its RVER",
        after([&](S57Cell& c) { c.Feature(feature(104, 1, kBoylat, 2, 3, {})); }),
        rec4f + "104): RVER 2 does not follow the stored version 2");
    add("a modify after a delete", after([&](S57Cell& c) {
            c.Feature(feature(100, 1, kBoylat, 2, 2, {})).Feature(feature(100, 1, kBoylat, 3, 3, {}));
        }),
        "record 5 (FRID 100/100): modify of a feature record the cell does not hold");
    add("another PRIM", after([&](S57Cell& c) { c.Feature(feature(103, 2, kDepare, 2, 3, {})); }),
        rec4f + "103): PRIM 2 and OBJL 42 differ from the stored feature's PRIM 3 and OBJL 42");
    add("another OBJL", after([&](S57Cell& c) { c.Feature(feature(100, 1, 75, 2, 2, {})); }),
        rec4f + "100): PRIM 1 and OBJL 75 differ from the stored feature's PRIM 1 and OBJL 17");
    add("RUIN 5", after([&](S57Cell& c) { c.Feature(feature(100, 1, kBoylat, 2, 5, {})); }),
        rec4f + "100): RUIN 5 is none of insert (1), delete (2), modify (3)");
    add("FSPC delete beyond the list", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) { s.fspc = {{2, 2, 2}}; }));
        }),
        rec4f + "103): FSPC delete at index 2 of 2 reaches outside the 2 entries of FSPT");
    // With two pointers, an insert index may be 1 to 3, so 4 is out of range.
    add("FSPC insert two past the end", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) {
                s.fspc = {{1, 4, 1}};
                s.fspt = {{22}};
            }));
        }),
        rec4f + "103): FSPC insert at index 4 of 1 reaches outside the 2 entries of FSPT");
    // Indices count from 1, so 0 is never valid.
    add("FSPC index 0", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) {
                s.fspc = {{3, 0, 1}};
                s.fspt = {{22}};
            }));
        }),
        rec4f + "103): FSPC modify at index 0 of 1 reaches outside the 2 entries of FSPT");
    add("FSPC count 0", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) { s.fspc = {{2, 1, 0}}; }));
        }),
        rec4f + "103): FSPC count 0 is below 1");
    // The count in FSPC must equal the number of pointers given in FSPT.
    add("NSPT and the pointers disagree", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) {
                s.fspc = {{1, 1, 2}};
                s.fspt = {{22}};
            }));
        }),
        rec4f + "103): FSPC count 2, but its FSPT field holds 1");
    add("FSPC insert without FSPT", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) { s.fspc = {{1, 1, 1}}; }));
        }),
        rec4f + "103): FSPC insert without the FSPT field it controls");
    add("FSUI 4", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) { s.fspc = {{4, 1, 1}}; }));
        }),
        rec4f + "103): FSPC instruction 4 is none of insert (1), delete (2), modify (3)");
    add("FSPT without FSPC", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) { s.fspt = {{22}}; }));
        }),
        rec4f + "103): FSPT without the FSPC field that says how it applies");
    add("FFPC modify without FFPT", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) { s.ffpc = {{3, 1, 1}}; }));
        }),
        rec4f + "103): FFPC modify without the FFPT field it controls");
    add("FFPC delete beyond the list", after([&](S57Cell& c) {
            c.Feature(feature(100, 1, kBoylat, 2, 3, [](FeatureFields& s) { s.ffpc = {{2, 1, 1}}; }));
        }),
        rec4f + "100): FFPC delete at index 1 of 1 reaches outside the 0 entries of FFPT");
    add("FFPT without FFPC", after([&](S57Cell& c) {
            c.Feature(feature(103, 3, kDepare, 2, 3, [](FeatureFields& s) { s.ffpt = {{550, 104, 1, 2, ""}}; }));
        }),
        rec4f + "103): FFPT without the FFPC field that says how it applies");
    add("SGCC modify beyond the points", after([&](S57Cell& c) {
            c.Vector(vector(130, 21, 2, 3, [](VectorFields& s) {
                s.sgcc = {{3, 2, 2}};
                s.sg2d = {{1, 1}, {2, 2}};
            }));
        }),
        rec4v + "130/21): SGCC modify at index 2 of 2 reaches outside the 2 entries of SG2D");
    add("SGCC insert without SG2D", after([&](S57Cell& c) {
            c.Vector(vector(130, 21, 2, 3, [](VectorFields& s) { s.sgcc = {{1, 1, 1}}; }));
        }),
        rec4v + "130/21): SGCC insert without the SG2D field it controls");
    add("SG2D without SGCC", after([&](S57Cell& c) {
            c.Vector(vector(130, 21, 2, 3, [](VectorFields& s) { s.sg2d = {{1, 1}}; }));
        }),
        rec4v + "130/21): SG2D without the SGCC field that says how it applies");
    add("SG3D on an edge", after([&](S57Cell& c) {
            c.Vector(vector(130, 21, 2, 3, [](VectorFields& s) {
                s.sgcc = {{1, 1, 1}};
                s.sg3d = {{1, 1, 1}};
            }));
        }),
        rec4v + "130/21): SG3D for an edge");
    // Node 2 holds three soundings, so deleting two from index 3 would need entries 3 and 4.
    add("sounding deletes beyond the points", after([&](S57Cell& c) {
            c.Vector(vector(110, 2, 2, 3, [](VectorFields& s) { s.sgcc = {{2, 3, 2}}; }));
        }),
        rec4v + "110/2): SGCC delete at index 3 of 2 reaches outside the 3 entries of SG3D");
    add("SG2D on a sounding node", after([&](S57Cell& c) {
            c.Vector(vector(110, 2, 2, 3, [](VectorFields& s) {
                s.sgcc = {{3, 1, 1}};
                s.sg2d = {{1, 1}};
            }));
        }),
        rec4v + "110/2): SG2D for a sounding node");
    add("SG3D on a node with a position", after([&](S57Cell& c) {
            c.Vector(vector(110, 1, 2, 3, [](VectorFields& s) {
                s.sgcc = {{1, 1, 1}};
                s.sg3d = {{1, 1, 1}};
            }));
        }),
        rec4v + "110/1): SG3D for a node that has an SG2D position");
    // A connected node must keep exactly one SG2D coordinate, so an insert beside it is refused.
    add("a second position for a node", after([&](S57Cell& c) {
            c.Vector(vector(120, 11, 2, 3, [](VectorFields& s) {
                s.sgcc = {{1, 2, 1}};
                s.sg2d = {{1, 1}};
            }));
        }),
        rec4v + "120/11): SGCC would leave the node with 2 SG2D coordinates instead of one");
    add("VRPC modify without VRPT", after([&](S57Cell& c) {
            c.Vector(vector(130, 20, 2, 3, [](VectorFields& s) { s.vrpc = {{3, 1, 1}}; }));
        }),
        rec4v + "130/20): VRPC modify without the VRPT field it controls");
    add("VRPC beyond the pointers", after([&](S57Cell& c) {
            c.Vector(vector(130, 20, 2, 3, [](VectorFields& s) {
                s.vrpc = {{3, 3, 1}};
                s.vrpt = {{12, 2}};
            }));
        }),
        rec4v + "130/20): VRPC modify at index 3 of 1 reaches outside the 2 entries of VRPT");
    add("VRPT with TOPI 3", after([&](S57Cell& c) {
            c.Vector(vector(130, 20, 2, 3, [](VectorFields& s) {
                s.vrpc = {{3, 1, 1}};
                s.vrpt = {{12, 3}};
            }));
        }),
        rec4v + "130/20): VRPT with TOPI 3 (1 begin or 2 end node)");
    add("VRPC on a node", after([&](S57Cell& c) {
            c.Vector(vector(120, 10, 2, 3, [](VectorFields& s) {
                s.vrpc = {{3, 1, 1}};
                s.vrpt = {{12, 2}};
            }));
        }),
        rec4v + "120/10): unknown field VRPC in a connected node record");
    // An inserted record goes through the vector loader, and the loader's message is carried in
    // the reason.
    add("an inserted vector record the loader rejects", after([&](S57Cell& c) {
            c.Vector(vector(110, 8, 1, 1, [](VectorFields& s) {
                s.sgcc = {{1, 1, 1}};
                s.sg2d = {{1, 1}};
            }));
        }),
        rec4v + "110/8): the inserted vector record cannot be read (IsolatedNodeVector::Load(): Unknown field SGCC)");
    // An insert needs FOID, whereas a delete may do without it, as DeletesFeaturesAndVectors
    // shows.
    add("an inserted feature without FOID", after([&](S57Cell& c) {
            c.Feature(feature(130, 1, kBoylat, 1, 1, [](FeatureFields& s) { s.foid = false; }));
        }),
        rec4f + "130): the inserted feature record cannot be read");
    add("an unknown field in a modify", after([&](S57Cell& c) {
            c.Feature(feature(100, 1, kBoylat, 2, 3, [](FeatureFields& s) {
                s.extraFields = {{"ATTV", testing::AttributeBytes({{kObjnam, "x"}})}};
            }));
        }),
        rec4f + "100): unknown field ATTV in a feature record");
    add("an unknown record", after([&](S57Cell& c) {
            c.Record({{{"0001", testing::UInt(4, 2)}, {"ATTV", testing::AttributeBytes({{1, "x"}})}}});
        }),
        "record 4: unknown leading field ATTV");

    // The DSID: not an update, or not the next one of this edition.
    const auto withDsid = [&](DsidFields dsid) { return S57Cell(dsid, std::nullopt).Feature(good); };
    DsidFields newDataSet = UpdateDsid(1, 1);
    newDataSet.expp = 1;
    add("EXPP 1", withDsid(newDataSet), "not an update file (EXPP 1)");
    // The base cell is edition 1 at update 0. Edition 2 is another cell, update 2 skips one, and
    // update 0 repeats the one already held.
    add("another edition", withDsid(UpdateDsid(2, 1)), "an update of edition 2, the cell is edition 1");
    add("a gap", withDsid(UpdateDsid(1, 2)), "update 2 does not follow update 0");
    add("an update the cell holds", withDsid(UpdateDsid(1, 0)), "update 0 does not follow update 0");
    add("EDTN 0", withDsid(UpdateDsid(0, 1)), "EDTN 0: the file cancels the cell");
    add("no DSID first", S57Cell(std::nullopt, std::nullopt).Feature(good), "no DSID record");
    add("nothing but a DDR", S57Cell(std::nullopt, std::nullopt), "no DSID record");

    // There is no SetUp between cases. Each refused file must leave the chart equal to base_,
    // which the snapshot check confirms, so every case starts from the same state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Apply(c.file), -1);
        EXPECT_EQ(err_, "Chart::ApplyUpdate(): " + path_ + ": " + c.reason + "; nothing applied\n");
        EXPECT_EQ(Snapshot(*chart_), base_);
    }

    // Files that are no ISO 8211 file at all.
    std::ofstream(dir_.File("TEXT.001")) << "plain text";
    // Both a text file and a missing file are refused before any record is read, with exactly one
    // report line.
    for (const char* name : {"TEXT.001", "MISSING.001"}) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(chart_->ApplyUpdate(dir_.File(name)), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // rfind at position 0 is a prefix test, because the text inside the parentheses is not
        // fixed here.
        EXPECT_EQ(err.rfind("Chart::ApplyUpdate(): " + dir_.File(name) + ": not readable as ISO 8211 (", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_EQ(Snapshot(*chart_), base_);
    }

    // After all that, the right file still applies.
    ASSERT_EQ(Apply(UpdateCell().Feature(good)), 0) << err_;
    EXPECT_EQ(Find(104)->objectName, "changed");
}

TEST_F(ApplyUpdate, AFileCutShortAppliesNothing) {
    FeatureFields good = FeatureUpdate(104, 1, kBoylat, 2);
    good.attf = {{kObjnam, "changed"}};
    const std::string bytes = UpdateCell().Feature(good).Point(120, kBoylat, 1).Bytes();
    // Both cuts leave records 1 and 2 readable. The good modify in record 2 still must not apply,
    // because the file fails whole.
    for (size_t cut : {bytes.size() - 1, bytes.size() - 30}) {
        SCOPED_TRACE(cut);
        path_ = dir_.File("TEST.001");
        // The bytes are written directly, bypassing Apply, and trunc replaces the previous cut's
        // file.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(chart_->ApplyUpdate(path_), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Chart::ApplyUpdate(): " + path_ + ": a record after record 2 cannot be read (", 0), 0u)
            << err;
        EXPECT_EQ(Snapshot(*chart_), base_);
    }
}

// An update file where a base cell belongs is loaded as a cell of its own,
// as before: its DSID is loaded, it has no DSPM, its delete and modify
// records find nothing to mark, and no update is applied by S57Load.
TEST(UpdateFileAsBaseCell, LoadsAsTodayAndFails) {
    TempDir dir;
    S57Cell update = UpdateCell();
    update.IsolatedNode(7, 1, 1).Point(120, kBoylat, 7).Feature(FeatureUpdate(100, 1, kBoylat, 2, 2));
    update.WriteFile(dir.File("TEST.001"));
    Chart chart;
    ::testing::internal::CaptureStderr();
    // S57Load reads the DSID and the inserted records; the delete of 100 finds nothing to mark.
    // The missing DSPM makes it return -1 with one line.
    EXPECT_EQ(chart.S57Load(dir.File("TEST.001")), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Chart::S57Load(): DSPM not loaded\n");
    EXPECT_TRUE(chart.dsidLoaded);
    EXPECT_EQ(chart.dsid.expp, 2);
    EXPECT_EQ(chart.isolatedNodes.size(), 1u);
    ASSERT_EQ(chart.pointFeatures.at(kBoylat).size(), 1u);
    // Only the inserted point 120 is held.
    EXPECT_EQ(chart.pointFeatures.at(kBoylat)[0].rcid, 120);
}

}  // namespace
}  // namespace keelson
