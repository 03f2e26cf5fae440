// Cell loading from synthetic cells: record dispatch, data set, vector and
// feature records, updates, text decoding and every failure line.
#include <gtest/gtest.h>

#include <cpl_error.h>

#include <filesystem>
#include <fstream>

#include "catalogue/catalogue.h"
#include "s57/chart.h"
#include "support/s57_fixture.h"

namespace keelson {
namespace {

using namespace std::string_literals;
using testing::AttributeText;
using testing::DsidFields;
using testing::DspmFields;
using testing::FeatureRef;
using testing::FeatureFields;
using testing::FieldBytes;
using testing::FieldDescription;
using testing::RawRecord;
using testing::S57Cell;
using testing::SpatialRef;
using testing::TempDir;
using testing::VectorRef;
using testing::VectorFields;

// The lines a failing record adds after its own message.
const std::string kVectorTail = "Chart::S57Load(): error loading vector record\n";
const std::string kFeatureTail = "Chart::S57Load(): error loading feature record\n";
const std::string kDsidTail = "Chart::S57Load(): error loading dsid record\n";
const std::string kDspmTail = "Chart::S57Load(): error loading dspm record\n";
const std::string kIsolatedFail =
    "Chart::S57LoadIsolatedNodeVectorRecord(): Error loading\n"
    "Chart::S57ReadVectorRecord(): Error loading isolated node vector\n" + kVectorTail;
const std::string kConnectedFail =
    "Chart::S57LoadConnectedNodeVectorRecord(): Error loading\n"
    "Chart::S57ReadVectorRecord(): Error connected node vector\n" + kVectorTail;
const std::string kEdgeFail =
    "Chart::S57LoadEdgeVectorRecord(): Error loading\n"
    "Chart::S57ReadVectorRecord(): Error loading edge vector\n" + kVectorTail;
const std::string kPointFail =
    "Chart::S57LoadPointFeature(): Error loading\n"
    "Chart::S57ReadFeatureRecord(): Error loading point feature\n" + kFeatureTail;

// Gives the body of a raw record's "0001" field: the record number written by testing::UInt in two
// bytes. Rec(9) therefore marks a record numbered 9.
std::string Rec(int n) { return testing::UInt(static_cast<uint32_t>(n), 2); }

// Holds what one S57Load call produced: its return code (0 on success and -1 on failure in these
// tests) and every byte written to stderr during that call.
struct LoadResult {
    int32_t result = 0;
    std::string err;
};

// Each test gets its own temporary directory and its own Chart. GDAL reports are silenced for the
// whole test, so the captured stderr holds only the loader's messages.
class Loader : public ::testing::Test {
protected:
    // The ISO 8211 reader's own reports go through GDAL; keep them out of
    // the captured stream so it holds the loader's lines only.
    void SetUp() override { CPLPushErrorHandler(CPLQuietErrorHandler); }
    void TearDown() override { CPLPopErrorHandler(); }

    // Capture starts right before S57Load and ends right after it. Output from building or writing
    // the cell is therefore never compared.
    LoadResult LoadPath(Chart& into, const std::string& path) {
        ::testing::internal::CaptureStderr();
        LoadResult out;
        out.result = into.S57Load(path);
        out.err = ::testing::internal::GetCapturedStderr();
        return out;
    }
    LoadResult Load(const S57Cell& cell, Chart& into) {
        // The counter gives each generated cell a new name (TEST1.000, TEST2.000, ...). A chart
        // that loaded successfully keeps its cell file open, so a later Load in the same test
        // never writes over a file that is still in use.
        const std::string path = dir.File("TEST" + std::to_string(++files_) + ".000");
        cell.WriteFile(path);
        return LoadPath(into, path);
    }
    // Loads into the fixture's chart. Table-driven tests pass a fresh Chart per case instead,
    // because flags such as dsidLoaded stay set after a load and would change how the next cell is
    // judged.
    LoadResult Load(const S57Cell& cell) { return Load(cell, chart); }

    TempDir dir;
    Chart chart;
    int files_ = 0;
};

// ---------------------------------------------------------------- dispatch

TEST_F(Loader, WellFormedCellLoadsEverything) {
    // A default S57Cell already holds a DSID and a DSPM record. The builder calls append records
    // in the order written. IsolatedNode and ConnectedNode take an RCID and x, y. Point, Line and
    // Area take an RCID, then the object class code that keys the feature maps below.
    S57Cell cell;
    cell.IsolatedNode(7, 200, 100)
        .ConnectedNode(1, 10, 20)
        .ConnectedNode(2, 30, 40)
        .Edge(3, 1, 2, {{11, 21}})
        .Point(1, 17, 7, {{4, "2"}, {75, "3,1"}})
        .Line(2, 30, {3})
        .Area(3, 42, {3});
    LoadResult r = Load(cell);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(chart.dsidLoaded);
    EXPECT_TRUE(chart.dspmLoaded);
    EXPECT_TRUE(chart.cellFile.IsOpen());  // closed with the chart
    EXPECT_EQ(chart.isolatedNodes.size(), 1u);
    EXPECT_EQ(chart.connectedNodes.size(), 2u);
    EXPECT_EQ(chart.edges.size(), 1u);
    // Features are grouped by object class code. The point with class 17 is found under key 17,
    // and its RCID plays no part in the key.
    EXPECT_EQ(chart.pointFeatures.at(17).size(), 1u);
    EXPECT_EQ(chart.lineFeatures.at(30).size(), 1u);
    EXPECT_EQ(chart.areaFeatures.at(42).size(), 1u);
}

TEST_F(Loader, DispatchFailuresAndTheirLines) {
    // Both descriptions are added to the cell's field definitions so the ISO 8211 reader accepts
    // records that use these tags. The loader then decides what to do with each leading tag.
    FieldDescription catd{"CATD", '1', '6', "Catalogue directory field", "RCNM!RCID!FILE", "(A(2),I(10),A)"};
    FieldDescription unknown{"XXXX", '1', '6', "Unknown", "RCNM!RCID", "(b11,b14)"};
    // Follows the CATD format "(A(2),I(10),A)": two characters, a ten-digit RCID, then the file
    // name as text.
    const std::string catdBytes = "CD" "0000000001" + testing::Text("CATALOG.031");
    // Follows the XXXX format "(b11,b14)": a one-byte unsigned value, then a four-byte unsigned
    // value.
    const std::string xxxxBytes = testing::UInt(1, 1) + testing::UInt(1, 4);
    auto withFields = [&](S57Cell cell) {
        cell.Define(catd).Define(unknown);
        return cell;
    };
    struct Case {
        const char* name;
        S57Cell cell;
        int32_t result;
        std::string err;
    };
    std::vector<Case> cases;
    // A record that holds only its "0001" field has no leading field to dispatch on. Loading stops
    // with a single line and no tail.
    cases.push_back({"record without leading field",
                     S57Cell().Record(RawRecord{{{"0001", Rec(9)}}}), -1,
                     "Chart::S57Load(): Error getting field\n"});
    // The default cell already has a DSID, so this extra one is the second. Data set failures add
    // their own tail line, while dispatch failures add none.
    cases.push_back({"second DSID", S57Cell().Dsid({}), -1,
                     "Chart::S57ReadDSIDRecord(): DSID already loaded\n" + kDsidTail});
    cases.push_back({"second DSPM", S57Cell().Dspm({}), -1,
                     "Chart::S57ReadDSPMRecord(): DSPM already loaded\n" + kDspmTail});
    // The unknown-tag message names the tag that was read. No tail line follows.
    cases.push_back({"unknown leading tag", withFields(S57Cell()).Record(RawRecord{{{"0001", Rec(9)}, {"XXXX", xxxxBytes}}}),
                     -1, "Chart::S57Load(): Unknown leading record name XXXX\n"});
    // CATD records are skipped without error, but they do not count as a data set record. A cell
    // made only of them still fails the DSID check at the end.
    cases.push_back({"catalogue records only",
                     withFields(S57Cell(std::nullopt, std::nullopt))
                         .Record(RawRecord{{{"0001", Rec(1)}, {"CATD", catdBytes}}})
                         .Record(RawRecord{{{"0001", Rec(2)}, {"CATD", catdBytes}}}),
                     -1, "Chart::S57Load(): DSID not loaded\n"});
    // A CATD record inside an otherwise complete cell is skipped silently, and the load succeeds.
    cases.push_back({"catalogue record skipped", withFields(S57Cell()).Record(RawRecord{{{"0001", Rec(9)}, {"CATD", catdBytes}}}),
                     0, ""});
    cases.push_back({"no DSID", S57Cell(std::nullopt).IsolatedNode(1, 1, 1), -1, "Chart::S57Load(): DSID not loaded\n"});
    cases.push_back({"no DSPM", S57Cell(DsidFields{}, std::nullopt).IsolatedNode(1, 1, 1), -1,
                     "Chart::S57Load(): DSPM not loaded\n"});
    // When both records are missing, only the DSID line appears. The DSID check comes first and
    // ends the load.
    cases.push_back({"neither: DSID reported", S57Cell(std::nullopt, std::nullopt), -1,
                     "Chart::S57Load(): DSID not loaded\n"});
    // The DSID and DSPM checks run only after every record is read. Data set records placed after
    // a vector record therefore still load with result 0.
    cases.push_back({"data set records last", S57Cell(std::nullopt, std::nullopt).IsolatedNode(1, 1, 1).Dspm({}).Dsid({}),
                     0, ""});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chart fresh;
        LoadResult r = Load(c.cell, fresh);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Loader, WhatLoadedBeforeAFailureStays) {
    // The cell has no DSPM, yet the reported error is the bad record. The read loop stops at that
    // record before the final DSPM check is reached.
    S57Cell cell(DsidFields{}, std::nullopt);
    cell.IsolatedNode(1, 5, 6).Point(1, 17, 1).Record(RawRecord{{{"0001", Rec(9)}}}).Point(2, 17, 1);
    LoadResult r = Load(cell);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "Chart::S57Load(): Error getting field\n");
    // A failed load closes the cell file. A successful one leaves it open (see the first test).
    EXPECT_FALSE(chart.cellFile.IsOpen());
    EXPECT_EQ(chart.isolatedNodes.size(), 1u);
    EXPECT_EQ(chart.pointFeatures.at(17).size(), 1u);  // the record after the failure is not read
}

TEST_F(Loader, UnopenableCell) {
    const std::string path = dir.File("missing.000");
    // The file does not exist. The loader fails before fileName is set, so fileName stays empty.
    LoadResult r = LoadPath(chart, path);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "Chart::S57Load(): Failed loading file " + path + "\n");
    EXPECT_FALSE(chart.cellFile.IsOpen());
    EXPECT_EQ(chart.fileName, "");

    // A file that exists but is not ISO 8211 gets the same single message as a missing one.
    std::ofstream(dir.File("text.000")) << "this is not an ISO 8211 file at all";
    r = LoadPath(chart, dir.File("text.000"));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "Chart::S57Load(): Failed loading file " + dir.File("text.000") + "\n");
}

TEST_F(Loader, TruncatedCellIsAFailure) {
    S57Cell cell;
    cell.IsolatedNode(1, 5, 6).IsolatedNode(2, 7, 8);
    std::string bytes = cell.Bytes();
    // Cutting ten bytes from the end damages only the last record. The first isolated node is
    // stored, and the read error comes afterwards.
    bytes.resize(bytes.size() - 10);  // cut into the last record
    const std::string path = dir.File("CUT.000");
    std::ofstream(path, std::ios::binary) << bytes;
    LoadResult r = LoadPath(chart, path);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "Chart::S57Load(): Error reading record\n");
    EXPECT_EQ(chart.isolatedNodes.size(), 1u);
}

TEST_F(Loader, FileNameIsTheTextAfterTheLastBackslash) {
    S57Cell cell;
    // Where "\" is an ordinary file name character, this is one file whose name contains
    // backslashes. The loader still keeps only the text after the last backslash.
    const std::string windowsStyle = dir.File("C:\\charts\\CELL0001.000");
    cell.WriteFile(windowsStyle);
    EXPECT_EQ(LoadPath(chart, windowsStyle).result, 0);
    EXPECT_EQ(chart.fileName, "CELL0001.000");

    Chart other;
    const std::string plain = dir.File("CELL0002.000");
    cell.WriteFile(plain);
    EXPECT_EQ(LoadPath(other, plain).result, 0);
    EXPECT_EQ(other.fileName, plain);  // "/" is no separator here
}

// ---------------------------------------------------------- data set records

TEST_F(Loader, DataSetRecordsStoredAsRead) {
    // Only some DSID fields are set here. The rest keep the fixture's defaults, which the checks
    // below compare against: UADT, STED, PRED and AGEN.
    DsidFields dsid;
    dsid.dsnm = "US5XX01M.000";
    dsid.edtn = "31";
    dsid.updn = "2";
    dsid.comt = "Produced by NOAA";
    dsid.aall = 0;
    dsid.nall = 1;
    dsid.nomr = 5;
    DspmFields dspm;
    dspm.cscl = 80000;
    dspm.comf = 1000000;
    dspm.somf = 100;
    dspm.comt = "note";
    S57Cell cell(dsid, dspm);
    // The large coordinates show that no scale factor (COMF) is applied at load time.
    cell.IsolatedNode(1, 1234567, -7654321).ConnectedNode(2, 1, 1);
    // Five meta features declared, none there: reported, and what was read is kept.
    const LoadResult r = Load(cell);
    // With NOMR at 5 and no feature records written, the loader reports 0 of 5 feature records.
    // The vector count is 2 of 2, against the NOIN and NOCN counts the fixture fills in.
    EXPECT_EQ(r.err, "Chart::S57Load(): the cell ends early: 0 of 5 feature records and 2 of 2 vector records read\n");
    const DSID& d = chart.dsid;
    // The stored RCNM values are 10 for the DSID and 20 for the DSPM. The DSPM case below fails
    // with RCNM 30.
    EXPECT_EQ(d.rcnm, 10);
    EXPECT_EQ(d.dsnm, "US5XX01M.000");
    EXPECT_EQ(d.edtn, "31");
    EXPECT_EQ(d.updn, "2");
    EXPECT_EQ(d.uadt, "20240101");
    EXPECT_DOUBLE_EQ(d.sted, 3.1);
    EXPECT_EQ(d.pred, "2.0");
    EXPECT_EQ(d.agen, 550);
    EXPECT_EQ(d.comt, "Produced by NOAA");
    EXPECT_EQ(d.aall, 0);
    EXPECT_EQ(d.nall, 1);
    EXPECT_EQ(d.nomr, 5);
    EXPECT_EQ(d.noin, 1);  // counted by the fixture
    EXPECT_EQ(d.nocn, 1);
    EXPECT_EQ(chart.dspm.rcnm, 20);
    EXPECT_EQ(chart.dspm.cscl, 80000);
    EXPECT_EQ(chart.dspm.comf, 1000000);
    EXPECT_EQ(chart.dspm.somf, 100);
    EXPECT_EQ(chart.dspm.comt, "note");
    // Coordinates stay raw until scaling.
    EXPECT_EQ(chart.isolatedNodes.at(1).position.x, 1234567);
    EXPECT_EQ(chart.isolatedNodes.at(1).position.y, -7654321);
}

TEST_F(Loader, DataSetRecordFailures) {
    // The description ends the DSSI after NOED. With dssiSubfields at 10, the fixture writes
    // exactly ten values, so the record parses. The loader then rejects it with only its own line,
    // and no DSID::LoadDSIDRecord line appears.
    FieldDescription shortDssi{"DSSI", '1', '6', "Data set structure information field",
                               "DSTR!AALL!NALL!NOMR!NOCR!NOGR!NOLR!NOIN!NOCN!NOED", "(3b11,7b14)"};
    FieldDescription shortDspm{"DSPM", '1', '6', "Data set parameter field",
                               "RCNM!RCID!HDAT!VDAT!SDAT!CSCL!DUNI!HUNI!PUNI!COUN!COMF!SOMF",
                               "(b11,b14,3b11,b14,4b11,2b14)"};
    DsidFields tenSubfields;
    tenSubfields.dssiSubfields = 10;
    DspmFields badRcnm;
    badRcnm.rcnm = 30;
    // These are default DSID and DSPM bodies, used to build raw records whose field order and
    // presence the fixture would otherwise fix.
    const std::string dsid = testing::DsidBytes({});
    const std::string dspm = testing::DspmBytes({});
    struct Case {
        const char* name;
        S57Cell cell;
        std::string err;
    };
    std::vector<Case> cases;
    cases.push_back({"DSSI of 10 subfields", S57Cell(tenSubfields).Define(shortDssi),
                     "Chart::S57ReadDSIDRecord(): Error loading dsid record\n" + kDsidTail});
    // A DSID record with only two fields fails the field count check inside DSID::LoadDSIDRecord.
    cases.push_back({"DSID without DSSI", S57Cell(std::nullopt).Record(RawRecord{{{"0001", Rec(1)}, {"DSID", dsid}}}),
                     "DSID::LoadDSIDRecord(): bad field_count\n"
                     "Chart::S57ReadDSIDRecord(): Error loading dsid record\n" + kDsidTail});
    // A record with the right number of fields still fails when its third field is not named DSSI.
    cases.push_back({"DSID with DSPM in place of DSSI",
                     S57Cell(std::nullopt).Record(RawRecord{{{"0001", Rec(1)}, {"DSID", dsid}, {"DSPM", dspm}}}),
                     "DSID::LoadDSIDRecord(): Invalid DSSI field name\n"
                     "Chart::S57ReadDSIDRecord(): Error loading dsid record\n" + kDsidTail});
    cases.push_back({"DSPM RCNM 30", S57Cell(DsidFields{}, badRcnm),
                     "DSPM::LoadDSPMRecord(): bad rcnm\n"
                     "Chart::S57ReadDSPMRecord(): Error loading dspm record\n" + kDspmTail});
    // The body is cut by one byte to match the shortened description, so the reader accepts the
    // record. The loader then rejects the subfield count without a DSPM::LoadDSPMRecord line.
    cases.push_back({"DSPM of 12 subfields",
                     S57Cell(DsidFields{}, std::nullopt)
                         .Define(shortDspm)
                         .Record(RawRecord{{{"0001", Rec(2)}, {"DSPM", dspm.substr(0, dspm.size() - 1)}}}),
                     "Chart::S57ReadDSPMRecord(): Error loading dspm record\n" + kDspmTail});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chart fresh;
        LoadResult r = Load(c.cell, fresh);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.err, c.err);
        // Every data set failure closes the file, just as failures of other kinds do.
        EXPECT_FALSE(fresh.cellFile.IsOpen());
    }
}

// ------------------------------------------------------------ vector records

TEST_F(Loader, VectorRecordContents) {
    // Without an rcnm, the fixture writes an isolated node (110) with RUIN 1. It carries SG3D
    // soundings and no SG2D, so position keeps its zero value.
    VectorFields soundings;
    soundings.rcid = 9;
    soundings.sg3d = {{1, 2, 30}, {3, 4, 50}, {5, 6, 70}};
    soundings.attv = {{400, "q"}};
    VectorFields edge;
    edge.rcnm = 130;
    edge.rcid = 20;
    edge.rver = 3;
    // Each pointer's TOPI sets the edge's ends. The pointer with TOPI 1 supplies beginNode, and
    // the one with TOPI 2 supplies endNode, so here beginNode is 1 and endNode is 2.
    edge.vrpt = {{1, 1, 120, 255, 1, 255}, {2, 2, 120, 255, 1, 255}};
    edge.sg2d = {{20, 10}, {40, 30}};
    edge.attv = {{1, "a"}, {2, "b"}};
    edge.extraFields = {{"VRPT", testing::VrptBytes({{7, 1}, {8, 2}})}};  // a second VRPT: ignored
    VectorFields face;
    // A face record (140) loads without error. Nothing is stored for it.
    face.rcnm = 140;
    face.rcid = 30;
    S57Cell cell;
    cell.Vector(soundings).ConnectedNode(1, -5, 7).ConnectedNode(2, 8, 9).Vector(edge).Vector(face);
    ASSERT_EQ(Load(cell).result, 0);

    const IsolatedNodeVector& node = chart.isolatedNodes.at(9);
    EXPECT_EQ(node.rcnm, 110);
    EXPECT_EQ(node.rcid, 9);
    EXPECT_EQ(node.ruin, 1);
    ASSERT_EQ(node.soundings.size(), 3u);
    EXPECT_EQ(node.soundings[1].x, 3);
    EXPECT_EQ(node.soundings[1].y, 4);
    EXPECT_EQ(node.soundings[1].z, 50);
    EXPECT_EQ(node.soundings[2].z, 70);
    EXPECT_EQ(node.position.x, 0);
    EXPECT_EQ(node.position.y, 0);
    ASSERT_EQ(node.attributes.size(), 1u);
    EXPECT_EQ(node.attributes[0].code, 400);
    EXPECT_EQ(node.attributes[0].value, "q");

    EXPECT_EQ(chart.connectedNodes.at(1).position.x, -5);
    EXPECT_EQ(chart.connectedNodes.at(1).position.y, 7);

    const EdgeVector& e = chart.edges.at(20);
    EXPECT_EQ(e.rver, 3);
    EXPECT_EQ(e.beginNode, 1);
    EXPECT_EQ(e.endNode, 2);
    ASSERT_EQ(e.vectorPointers.size(), 2u);
    EXPECT_EQ(e.vectorPointers[1].rcnm, 120);
    EXPECT_EQ(e.vectorPointers[1].rcid, 2);
    EXPECT_EQ(e.vectorPointers[1].ornt, 255);
    EXPECT_EQ(e.vectorPointers[1].topi, 2);
    ASSERT_EQ(e.points.size(), 2u);
    EXPECT_EQ(e.points[0].x, 20);  // written YCOO first
    EXPECT_EQ(e.points[0].y, 10);
    EXPECT_EQ(e.points[1].x, 40);
    // A freshly loaded edge is not marked complete, even though both of its nodes are in the cell.
    EXPECT_FALSE(e.complete);
    EXPECT_EQ(e.attributes.size(), 2u);

    EXPECT_EQ(chart.edges.count(30), 0u);  // faces are not kept
}

// Update records (RUIN 2, 3) and a second record of an RCID: an update file
// read as a cell applies them as it goes; a base cell holds inserts only and
// leaves them out, a line each.
TEST_F(Loader, VectorUpdatesByRcid) {
    // This record reuses RCID 4, has RUIN 1 and RVER 2, carries SG3D only and has a new attribute.
    // It tests whether a second record of one RCID replaces the first or is refused.
    VectorFields replacement;
    replacement.rcid = 4;
    replacement.sg3d = {{9, 9, 9}};
    replacement.attv = {{2, "new"}};
    replacement.rver = 2;
    // This deletes connected node 5. The copy below targets RCID 6, which no earlier record has.
    VectorFields deletion;
    deletion.rcnm = 120;
    deletion.rcid = 5;
    deletion.ruin = 2;
    deletion.sg2d = {{0, 0}};
    VectorFields deleteUnknown = deletion;
    deleteUnknown.rcid = 6;
    // The same records are built with EXPP taken from the argument. EXPP 2 (update) makes the
    // loader apply records as it goes, and EXPP 1 (base) makes it reject anything but a first
    // insert.
    const auto cell = [&](int32_t expp) {
        DsidFields dsid;
        dsid.expp = expp;
        S57Cell built(dsid);
        built.IsolatedNode(4, 1, 1, {{1, "old"}}).ConnectedNode(5, 50, 60).Vector(replacement).Vector(deletion).Vector(
            deleteUnknown);
        return built;
    };

    ASSERT_EQ(Load(cell(2)).result, 0);
    const IsolatedNodeVector& node = chart.isolatedNodes.at(4);
    EXPECT_EQ(node.rver, 2);
    // The replacement has no SG2D, so position drops to zero. This shows the whole node was
    // swapped rather than merged.
    EXPECT_EQ(node.position.x, 0);  // replaced as a whole
    ASSERT_EQ(node.attributes.size(), 1u);
    EXPECT_EQ(node.attributes[0].value, "new");
    EXPECT_EQ(node.soundings.size(), 1u);
    ASSERT_EQ(chart.connectedNodes.size(), 1u);  // a delete stores nothing ...
    EXPECT_EQ(chart.connectedNodes.at(5).position.x, 50);  // ... and leaves the earlier node
    EXPECT_EQ(chart.connectedNodes.at(5).ruin, 1);

    Chart base;
    // Each rejected record is reported with the file name, its record number, RCNM/RCID, and the
    // reason. With DSID as 1, DSPM as 2 and the two nodes as 3 and 4, the replacement is record 5.
    // The two deletes are 6 and 7: the delete of unknown RCID 6 gets the RUIN line, not a lookup
    // error.
    const LoadResult r = Load(cell(1), base);
    EXPECT_EQ(r.result, 0);
    const std::string file = base.fileName;
    EXPECT_EQ(r.err, "Chart::S57ReadVectorRecord(): " + file + ": record 5 (VRID 110/4): an earlier vector record has "
                     "its RCID; record left out\n"
                     "Chart::S57ReadVectorRecord(): " + file + ": record 6 (VRID 120/5): RUIN 2 in a base cell, where "
                     "every record is an insert (1); record left out\n"
                     "Chart::S57ReadVectorRecord(): " + file + ": record 7 (VRID 120/6): RUIN 2 in a base cell, where "
                     "every record is an insert (1); record left out\n");
    EXPECT_EQ(base.isolatedNodes.at(4).rver, 1);  // the first record of the RCID stays
    EXPECT_EQ(base.isolatedNodes.at(4).attributes.at(0).value, "old");
    EXPECT_EQ(base.connectedNodes.at(5).position.x, 50);
}

TEST_F(Loader, VectorRecordFailures) {
    // Each case writes one failing vector record and then isolated node 99. The node's absence
    // below shows that loading stopped at the failure.
    auto vector = [](int32_t rcnm, std::vector<std::pair<int32_t, int32_t>> sg2d = {},
                     std::vector<VectorRef> vrpt = {}, std::vector<FieldBytes> extra = {}) {
        VectorFields v;
        v.rcnm = rcnm;
        v.rcid = 1;
        v.sg2d = std::move(sg2d);
        v.vrpt = std::move(vrpt);
        v.extraFields = std::move(extra);
        return v;
    };
    // Three four-byte integers: a single sounding, which only isolated nodes accept.
    const FieldBytes sg3d{"SG3D", testing::Int(1, 4) + testing::Int(2, 4) + testing::Int(3, 4)};
    const FieldBytes vrpt{"VRPT", testing::VrptBytes({{1, 1}})};
    // With only three VRID subfields, the isolated node fails without a message of its own. Only
    // the shared isolated-node lines and the tail appear.
    FieldDescription shortVrid{"VRID", '1', '6', "Vector record identifier field", "RCNM!RCID!RVER", "(b11,b14,b12)"};
    struct Case {
        const char* name;
        VectorFields described;
        std::string err;
        std::optional<FieldDescription> define;
    };
    const std::vector<Case> cases = {
        {"isolated node with two SG2D points", vector(110, {{1, 2}, {3, 4}}),
         "IsolatedNodeVector::Load(): More than one sg2d\n" + kIsolatedFail, {}},
        {"connected node with two SG2D points", vector(120, {{1, 2}, {3, 4}}),
         "ConnectedNodeVector::Load(): sg2d repeat count > 1\n" + kConnectedFail, {}},
        {"edge pointer with TOPI 3", vector(130, {}, {{1, 1}, {2, 3}}),
         "EdgeVector::Load(): Bad TOPI number 3\n" + kEdgeFail, {}},
        {"isolated node with VRPT", vector(110, {{1, 2}}, {}, {vrpt}),
         "IsolatedNodeVector::Load(): Unknown field VRPT\n" + kIsolatedFail, {}},
        {"connected node with SG3D", vector(120, {}, {}, {sg3d}),
         "ConnectedNodeVector::Load(): Unknown field SG3D\n" + kConnectedFail, {}},
        {"edge with SG3D", vector(130, {}, {{1, 1}, {2, 2}}, {sg3d}),
         "EdgeVector::Load(): Unknown field SG3D\n" + kEdgeFail, {}},
        {"unknown record name", vector(150),
         "Chart::S57ReadVectorRecord(): Unknown rcnm 150\n" + kVectorTail, {}},
        {"VRID of three subfields", vector(110, {{1, 2}}), kIsolatedFail, shortVrid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S57Cell cell;
        if (c.define) cell.Define(*c.define);
        cell.Vector(c.described).IsolatedNode(99, 1, 1);
        Chart fresh;
        LoadResult r = Load(cell, fresh);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fresh.isolatedNodes.count(99), 0u);  // loading stopped
        EXPECT_FALSE(fresh.cellFile.IsOpen());
    }
}

// ----------------------------------------------------------- feature records

TEST_F(Loader, FeatureRecordContents) {
    FeatureFields buoy;
    buoy.rcid = 11;
    buoy.prim = 1;
    buoy.grup = 2;
    buoy.objl = 17;
    buoy.rver = 4;
    buoy.agen = 550;
    buoy.fidn = 123456789;
    buoy.fids = 42;
    // Code 116 appears twice. objectName takes the value of the last entry with that code, while
    // attributes keeps all three entries in file order.
    buoy.attf = {{116, "First"}, {4, "2"}, {116, "Second"}};
    buoy.ffpt = {{550, 987654321, 7, 2, "note"}};
    buoy.fspt = {{1, 110, 255, 255, 255}};
    FeatureFields line;
    line.rcid = 12;
    line.prim = 2;
    line.objl = 30;
    // Each pointer is written as RCID, RCNM, ORNT, USAG, MASK; compare spatialPointers[1] with the
    // second entry. spatialRecordIds collects just the RCIDs, in order.
    line.fspt = {{101, 130, 1, 1, 2}, {102, 130, 2, 3, 1}, {103, 130, 1, 2, 2}};
    // The FSPC and FFPC values are stored as read and are not checked against pointer counts. NFPT
    // is 5 here, yet the line has no FFPT, and the record still loads.
    line.fspc = {{1, 2, 3}};
    line.ffpc = {{3, 4, 5}};
    S57Cell cell;
    // Points 13 and 14 follow the line. Point 13 lands after RCID 11 in class 17, and point 14
    // opens class 18.
    cell.Feature(buoy).Feature(line).Point(13, 17, 1).Point(14, 18, 1);
    ASSERT_EQ(Load(cell).result, 0);

    ASSERT_EQ(chart.pointFeatures.at(17).size(), 2u);
    const PointFeature& p = chart.pointFeatures.at(17)[0];
    EXPECT_EQ(p.rcnm, 100);
    EXPECT_EQ(p.rcid, 11);
    EXPECT_EQ(p.prim, 1);
    EXPECT_EQ(p.grup, 2);
    EXPECT_EQ(p.objl, 17);
    EXPECT_EQ(p.rver, 4);
    EXPECT_EQ(p.ruin, 1);
    EXPECT_EQ(p.agen, 550);
    EXPECT_EQ(p.fidn, 123456789);
    EXPECT_EQ(p.fids, 42);
    EXPECT_EQ(p.objectName, "Second");  // the last OBJNAM entry
    ASSERT_EQ(p.attributes.size(), 3u);
    EXPECT_EQ(p.attributes[0].value, "First");
    EXPECT_EQ(p.attributes[1].code, 4);
    ASSERT_EQ(p.featurePointers.size(), 1u);
    EXPECT_EQ(p.featurePointers[0].agen, 550);
    EXPECT_EQ(p.featurePointers[0].fidn, 987654321);
    EXPECT_EQ(p.featurePointers[0].fids, 7);
    EXPECT_EQ(p.featurePointers[0].rind, 2);
    EXPECT_EQ(p.featurePointers[0].comt, "note");
    EXPECT_EQ(p.position.x, 0);  // set later by ResolvePosition
    EXPECT_EQ(chart.pointFeatures.at(17)[1].rcid, 13);  // load order within the class
    EXPECT_EQ(chart.pointFeatures.at(18).size(), 1u);

    const LineFeature& l = chart.lineFeatures.at(30).at(0);
    EXPECT_EQ(l.spatialRecordIds, (std::vector<uint32_t>{101, 102, 103}));
    ASSERT_EQ(l.spatialPointers.size(), 3u);
    EXPECT_EQ(l.spatialPointers[1].rcnm, 130);
    EXPECT_EQ(l.spatialPointers[1].rcid, 102);
    EXPECT_EQ(l.spatialPointers[1].ornt, 2);
    EXPECT_EQ(l.spatialPointers[1].usag, 3);
    EXPECT_EQ(l.spatialPointers[1].mask, 1);
    EXPECT_EQ(l.objectName, "");
    EXPECT_EQ(std::make_tuple(l.fsui, l.fsix, l.nspt), std::make_tuple(1, 2, 3));
    EXPECT_EQ(std::make_tuple(l.ffui, l.ffix, l.nfpt), std::make_tuple(3, 4, 5));
}

TEST_F(Loader, FeatureUpdates) {
    // Update takes RCID, PRIM, OBJL, RUIN and optionally RVER. A match needs the primitive, the
    // class and the RCID: the area delete with class 99 leaves area 3 (class 42) untouched.
    const auto cell = [](int32_t expp) {
        DsidFields dsid;
        dsid.expp = expp;
        S57Cell built(dsid);
        built.Point(1, 17, 7, {{116, "kept"}})
            .Point(2, 17, 7)
            .Area(3, 42, {1})
            .Update(1, 1, 17, 3, 5)   // modify: only RVER and RUIN change
            .Update(2, 1, 17, 2, 6)   // delete: stays, marked
            .Update(3, 3, 99, 2, 2)   // another class: no match
            .Update(77, 1, 17, 2, 2)  // unknown RCID: nothing
            .Update(4, 255, 17, 1);   // no geometry: kept with the collections
        // This second modify of point 1 carries a new RVER and a changed code 116 value.
        // Afterwards only RVER and RUIN have changed, and the attributes and objectName still read
        // "kept".
        FeatureFields modifyWithAttributes;
        modifyWithAttributes.rcid = 1;
        modifyWithAttributes.objl = 17;
        modifyWithAttributes.ruin = 3;
        modifyWithAttributes.rver = 9;
        modifyWithAttributes.attf = {{116, "changed"}};
        built.Feature(modifyWithAttributes);
        // A delete written with only its FRID still finds area 3. The area stays in the map with
        // RUIN 2 and the new RVER.
        FeatureFields bareDelete;  // FRID only
        bareDelete.rcid = 3;
        bareDelete.prim = 3;
        bareDelete.objl = 42;
        bareDelete.ruin = 2;
        bareDelete.rver = 7;
        bareDelete.foid = false;
        built.Feature(bareDelete);
        // PRIM 255 places the feature in collectionFeatures under its class (400), not in any
        // geometry map.
        FeatureFields noGeometry;
        noGeometry.rcid = 5;
        noGeometry.prim = 255;
        noGeometry.objl = 400;
        built.Feature(noGeometry);
        // RUIN 4 matches no update instruction. In the update cell it stores nothing and prints
        // nothing, so class 17 keeps exactly two points.
        FeatureFields unknownInstruction;
        unknownInstruction.rcid = 6;
        unknownInstruction.objl = 17;
        unknownInstruction.ruin = 4;
        built.Feature(unknownInstruction);
        return built;
    };

    // An update file read as a cell.
    LoadResult r = Load(cell(2));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<PointFeature>& buoys = chart.pointFeatures.at(17);
    ASSERT_EQ(buoys.size(), 2u);
    EXPECT_EQ(buoys[0].ruin, 3);
    EXPECT_EQ(buoys[0].rver, 9);
    EXPECT_EQ(buoys[0].objectName, "kept");
    ASSERT_EQ(buoys[0].attributes.size(), 1u);
    EXPECT_EQ(buoys[0].attributes[0].value, "kept");
    EXPECT_EQ(buoys[1].ruin, 2);
    EXPECT_EQ(buoys[1].rver, 6);
    EXPECT_EQ(chart.areaFeatures.at(42).at(0).ruin, 2);
    EXPECT_EQ(chart.areaFeatures.at(42).at(0).rver, 7);
    EXPECT_EQ(chart.areaFeatures.count(99), 0u);
    // The update for unknown RCID 77 creates no entry, so the point map still has only class 17.
    EXPECT_EQ(chart.pointFeatures.size(), 1u);
    ASSERT_EQ(chart.collectionFeatures.at(400).size(), 1u);
    EXPECT_EQ(chart.collectionFeatures.at(400)[0].rcid, 5u);
    EXPECT_EQ(chart.collectionFeatures.at(17).at(0).rcid, 4u);

    // A base cell: the inserts, as they were read.
    Chart base;
    r = Load(cell(1), base);
    EXPECT_EQ(r.result, 0);
    // Records are numbered DSID 1, DSPM 2, the three inserts 3–5, the updates 6–10, then the four
    // feature records 11–14. Record 10 (RUIN 1, PRIM 255) and record 13 are inserts and load. The
    // rest are reported, each as FRID 100/RCID, whatever their primitive.
    const std::string head = "Chart::S57ReadFeatureRecord(): " + base.fileName + ": record ";
    const std::string notInsert = " in a base cell, where every record is an insert (1); record left out\n";
    EXPECT_EQ(r.err, head + "6 (FRID 100/1): RUIN 3" + notInsert + head + "7 (FRID 100/2): RUIN 2" + notInsert +
                         head + "8 (FRID 100/3): RUIN 2" + notInsert + head + "9 (FRID 100/77): RUIN 2" + notInsert +
                         head + "11 (FRID 100/1): RUIN 3" + notInsert + head + "12 (FRID 100/3): RUIN 2" + notInsert +
                         head + "14 (FRID 100/6): RUIN 4" + notInsert);
    ASSERT_EQ(base.pointFeatures.at(17).size(), 2u);
    EXPECT_EQ(base.pointFeatures.at(17)[0].ruin, 1);
    EXPECT_EQ(base.pointFeatures.at(17)[0].rver, 1);
    EXPECT_EQ(base.pointFeatures.at(17)[1].ruin, 1);
    EXPECT_EQ(base.areaFeatures.at(42).at(0).ruin, 1);
}

TEST_F(Loader, FeatureRecordFailures) {
    FeatureFields noFoid;
    noFoid.rcid = 1;
    noFoid.objl = 17;
    noFoid.foid = false;
    FeatureFields unknownField;
    unknownField.rcid = 2;
    unknownField.objl = 17;
    unknownField.extraFields = {{"VRPT", testing::VrptBytes({{1, 1}})}};
    FeatureFields line = unknownField;
    line.prim = 2;
    FeatureFields area = unknownField;
    area.prim = 3;
    FieldDescription shortFrid{"FRID", '1', '6', "Feature record identifier field", "RCNM!RCID", "(b11,b14)"};
    // An unknown field is rejected inside Feature::Load, which all three primitives share. The
    // lines after it name the primitive's own loader.
    const std::string unknownLine = "Feature::Load(): Unknown field VRPT\n";
    struct Case {
        const char* name;
        FeatureFields described;
        std::string err;
        std::optional<FieldDescription> define;
    };
    const std::vector<Case> cases = {
        {"insert without FOID", noFoid, kPointFail, {}},
        {"unknown field in a point feature", unknownField, unknownLine + kPointFail, {}},
        {"unknown field in a line feature", line,
         unknownLine + "Chart::S57LoadLineFeature(): Error loading\n"
                       "Chart::S57ReadFeatureRecord(): Error loading line feature\n" + kFeatureTail, {}},
        {"unknown field in an area feature", area,
         unknownLine + "Chart::S57LoadAreaFeature(): Error loading\n"
                       "Chart::S57ReadFeatureRecord(): Error loading area feature\n" + kFeatureTail, {}},
        {"FRID of two subfields", unknownField, kFeatureTail, shortFrid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S57Cell cell;
        if (c.define) cell.Define(*c.define);
        cell.Feature(c.described).IsolatedNode(99, 1, 1);
        Chart fresh;
        LoadResult r = Load(cell, fresh);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fresh.isolatedNodes.count(99), 0u);
    }
}

// ------------------------------------------------------------ text encodings

TEST_F(Loader, NationalValuesStoredAsRawBytes) {
    struct Case {
        const char* name;
        int32_t nall;
        std::vector<testing::NationalAttributeBytes> natf;
        std::vector<std::string> stored;
        std::vector<std::string> decoded;
    };
    // NALL selects the national text form: 1 is single-byte and 2 is UCS-2. UCS-2 values are
    // stored with their trailing 0x1F 0x00 terminator. Only the value coded 301 is decoded,
    // because that is the only code given the acronym NOBJNM.
    const std::vector<Case> cases = {
        {"single-byte text", 1, {{301, testing::Latin1Value("ABC")}}, {"ABC"}, {"ABC"}},
        {"UCS-2 text keeps its terminator", 2, {{301, testing::Ucs2Value(u"AB")}}, {"A\0B\0\x1F\0"s}, {"AB"}},
        {"two UCS-2 values", 2, {{300, testing::Ucs2Value(u"Île")}, {301, testing::Ucs2Value(u"B")}},
         {"\xCE\0l\0e\0\x1F"s, "B\0\x1F\0"s}, {"", "B"}},
        {"two Latin-1 values", 1, {{300, testing::Latin1Value("x")}, {301, testing::Latin1Value("Île")}},
         {"x", "\xCEle"}, {"", "\xC3\x8Ele"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DsidFields dsid;
        dsid.nall = c.nall;
        S57Cell cell(dsid);
        cell.Point(1, 17, 1, {}, c.natf);
        Chart fresh;
        // Only code 301 gets an acronym, so NationalAttributeValue finds the value by name without
        // loading the catalogue files.
        fresh.attributeAcronyms = {{301, "NOBJNM"}};
        ASSERT_EQ(Load(cell, fresh).result, 0);
        const PointFeature& p = fresh.pointFeatures.at(17).at(0);
        ASSERT_EQ(p.nationalAttributes.size(), c.stored.size());
        for (size_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(p.nationalAttributes[i].value, c.stored[i]) << i;
        // Only the last decoded entry is compared, because the lookup by "NOBJNM" can reach only
        // the code 301 value.
        EXPECT_EQ(NationalAttributeValue(fresh, p, "NOBJNM"), c.decoded.back());
    }
}

TEST_F(Loader, TextsDecodedByDeclaredLevel) {
    // "Île" as ATTF (Latin-1) and as NATF in the declared national level
    // comes back as the same UTF-8 text.
    const std::string ile = "\xC3\x8Ele";
    for (const char* name : {"s57objectclasses.csv", "s57attributes.csv"}) {
        // Both GDAL catalogue files are required to map codes to acronyms. Without them the test
        // is skipped rather than failed.
        if (!std::filesystem::is_regular_file(CataloguePath(KEELSON_GDAL_DATA_DIR, name))) {
            GTEST_SKIP() << "GDAL catalogue files missing";
        }
    }
    // NALL 0 and 1 both give single-byte NATF text, and 2 gives UCS-2. The ATTF value is
    // single-byte at every level, and each form must decode to the same UTF-8 text.
    for (int32_t nall : {0, 1, 2}) {
        SCOPED_TRACE(nall);
        DsidFields dsid;
        dsid.nall = nall;
        S57Cell cell(dsid);
        const std::string natf = nall == 2 ? testing::Ucs2Value(u"Île") : testing::Latin1Value(ile);
        cell.Point(1, 17, 1, {{116, testing::Latin1(ile)}, {75, "3,1"}}, {{301, natf}});
        Chart fresh;
        // This fills the acronym maps that AttributeValue and NationalAttributeValue use to turn a
        // name such as "OBJNAM" back into its code.
        fresh.LoadCodeNameSystem(KEELSON_GDAL_DATA_DIR);
        // The files are there (checked above): a catalogue that does not load is a fault.
        ASSERT_EQ(fresh.attributeAcronyms[116], "OBJNAM");
        ASSERT_EQ(Load(cell, fresh).result, 0);
        const PointFeature& p = fresh.pointFeatures.at(17).at(0);
        EXPECT_EQ(AttributeValue(fresh, p, "OBJNAM"), ile);
        EXPECT_EQ(AttributeValue(fresh, p, "COLOUR"), "3,1");
        EXPECT_EQ(NationalAttributeValue(fresh, p, "NOBJNM"), ile);
    }
}

// --------------------------------------------------------------- catalogues

TEST_F(Loader, CatalogueFolderWithOrWithoutSeparator) {
    // The first line of each file is a header and is skipped. The acronym is read from the third
    // column, as the checks below show for 42 and 116.
    std::ofstream(dir.File("s57objectclasses.csv")) << "h\n42,Depth area,DEPARE,x\n";
    std::ofstream(dir.File("s57attributes.csv")) << "h\n116,Object name,OBJNAM,S,F\n";
    // A folder with or without a trailing "/" must load both files without any message.
    for (const std::string& folder : {dir.Path(), dir.Path() + "/"}) {
        SCOPED_TRACE(folder);
        Chart fresh;
        // The entries are filled before loading. Code 42 is overwritten from the file, while code
        // 1, which the file lacks, keeps its value: loading merges into the maps rather than
        // clearing them.
        fresh.objectClassAcronyms[42] = "OLD";
        fresh.objectClassAcronyms[1] = "KEEP";
        ::testing::internal::CaptureStderr();
        fresh.LoadCodeNameSystem(folder);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fresh.ObjectClassAcronym(42), "DEPARE");
        EXPECT_EQ(fresh.ObjectClassAcronym(1), "KEEP");
        EXPECT_EQ(fresh.AttributeAcronym(116), "OBJNAM");
        // A code found in neither the file nor the map gives an empty acronym.
        EXPECT_EQ(fresh.AttributeAcronym(117), "");
    }
}

TEST_F(Loader, MissingCatalogueFilesReported) {
    const std::string folder = dir.File("nowhere");
    ::testing::internal::CaptureStderr();
    // Each missing file gets its own line, with "/" joined between the folder and the file name.
    // The second file is still tried after the first fails.
    chart.LoadCodeNameSystem(folder);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Chart::LoadCodeNameSystem(): cannot open catalogue file " + folder + "/s57objectclasses.csv\n"
              "Chart::LoadCodeNameSystem(): cannot open catalogue file " + folder + "/s57attributes.csv\n");
    // Nothing is added to either map when both files are missing.
    EXPECT_TRUE(chart.objectClassAcronyms.empty());
    EXPECT_TRUE(chart.attributeAcronyms.empty());
}

}  // namespace
}  // namespace keelson
