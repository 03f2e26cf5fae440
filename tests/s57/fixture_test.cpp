// The S-57 fixture writer checked against an independent reader: a cell it
// writes reads in GDAL's ogrinfo with the values it was given, so fixtures
// use the field formats real cells use.
#include <gtest/gtest.h>

#include "ogrinfo_text.h"
#include "support/s57_fixture.h"

namespace keelson {
namespace {

using namespace ogrinfo;
using testing::S57Cell;

TEST(S57Fixture, CellReadsInOgrinfo) {
    if (!HaveOgrinfo()) GTEST_SKIP() << "ogrinfo not available";
    for (int32_t nall : {1, 2}) {
        SCOPED_TRACE(nall);
        testing::DsidFields dsid;
        dsid.nall = nall;
        dsid.dsnm = "US5FIXT1.000";
        testing::DspmFields dspm;
        dspm.comf = 1000000;
        dspm.cscl = 12000;
        S57Cell cell(dsid, dspm);
        const std::string natf = nall == 2 ? testing::Ucs2Value(u"Île") : testing::Latin1Value("Île");
        cell.IsolatedNode(7, -70500000, 42300000)
            .SoundingNode(8, {{-70400000, 42200000, 125}, {-70410000, 42210000, 7}})
            .ConnectedNode(1, -70000000, 42000000)
            .ConnectedNode(2, -70100000, 42100000)
            .Edge(3, 1, 2, {{-70050000, 42050000}})
            .Point(1, 17, 7, {{4, "2"}, {75, "3,1"}, {116, testing::Latin1("Île")}}, {{301, natf}})
            .Point(4, 129, 8)
            .Line(2, 30, {3});
        testing::TempDir dir;
        const std::string path = dir.File("US5FIXT1.000");
        cell.WriteFile(path);
        const std::vector<OgrFeature> features =
            ParseOgrinfo(RunCommand("ogrinfo -ro -q -al -oo RECODE_BY_DSSI=YES '" + path + "' 2>/dev/null"));
        std::map<std::string, const OgrFeature*> byLayer;
        for (const OgrFeature& f : features) byLayer[f.layer] = &f;
        ASSERT_EQ(byLayer.count("DSID"), 1u);
        const OgrFeature& d = *byLayer["DSID"];
        EXPECT_EQ(d.Value("DSID_DSNM"), "US5FIXT1.000");
        EXPECT_EQ(d.Value("DSSI_NALL"), std::to_string(nall));
        EXPECT_EQ(d.Value("DSSI_NOIN"), "2");
        EXPECT_EQ(d.Value("DSSI_NOCN"), "2");
        EXPECT_EQ(d.Value("DSSI_NOED"), "1");
        EXPECT_EQ(d.Value("DSSI_NOGR"), "3");
        EXPECT_EQ(d.Value("DSPM_COMF"), "1000000");
        EXPECT_EQ(d.Value("DSPM_CSCL"), "12000");

        ASSERT_EQ(byLayer.count("BOYLAT"), 1u);
        const OgrFeature& buoy = *byLayer["BOYLAT"];
        EXPECT_EQ(buoy.Value("BOYSHP"), "2");
        EXPECT_EQ(buoy.Value("COLOUR"), "(2:3,1)");
        EXPECT_EQ(buoy.Value("OBJNAM"), "Île");
        EXPECT_EQ(buoy.Value("NOBJNM"), "Île");
        EXPECT_EQ(buoy.Value("LNAM"), "0226000000010001");
        auto point = Coordinates(buoy.geometry);
        ASSERT_EQ(point.size(), 1u);
        EXPECT_DOUBLE_EQ(point[0][0], -70.5);
        EXPECT_DOUBLE_EQ(point[0][1], 42.3);

        ASSERT_EQ(byLayer.count("SOUNDG"), 1u);
        auto soundings = Coordinates(byLayer["SOUNDG"]->geometry);
        ASSERT_EQ(soundings.size(), 2u);
        EXPECT_DOUBLE_EQ(soundings[0][0], -70.4);
        EXPECT_DOUBLE_EQ(soundings[0][2], 12.5);
        EXPECT_DOUBLE_EQ(soundings[1][2], 0.7);

        ASSERT_EQ(byLayer.count("COALNE"), 1u);
        auto line = Coordinates(byLayer["COALNE"]->geometry);
        ASSERT_EQ(line.size(), 3u);
        EXPECT_DOUBLE_EQ(line[0][0], -70.0);
        EXPECT_DOUBLE_EQ(line[1][1], 42.05);
        EXPECT_DOUBLE_EQ(line[2][0], -70.1);
    }
}

}  // namespace
}  // namespace keelson
