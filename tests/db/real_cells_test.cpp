// Real NOAA cells through every layer writer, checked against GDAL's own
// reading of the cell (ogrinfo, updates not applied).
#include <cstdio>
#include <regex>

#include "db_fixture.h"

namespace keelson::testing {
namespace {

// Collects the command's whole stdout in 4 KiB reads. It returns an empty string if the pipe
// cannot be opened.
std::string RunCommand(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// GDAL's feature count of one object class of the cell, or -1.
int64_t OgrCount(const std::string& cell, const std::string& layer, const std::string& options) {
    // The cell path is put in single quotes for the shell, and stderr is discarded, so only the
    // summary text is searched.
    const std::string out = RunCommand("ogrinfo -ro -so -oo UPDATES=IGNORE " + options + " '" + cell +
                                       "' " + layer + " 2>/dev/null");
    std::smatch match;
    // The first "Feature Count: N" line is used. When none is printed, for example when ogrinfo
    // fails or lists no such layer, the result is -1.
    if (!std::regex_search(out, match, std::regex("Feature Count: (\\d+)"))) return -1;
    return std::stoll(match[1]);
}

struct LayerGeometry {
    const char* table;
    const char* type;
};

// Each table paired with the only geometry type its rows may have, as `GeometryType` prints it.
const LayerGeometry kLayers[] = {
    {"AREA_COMMON_A_10", "POLYGON"},         {"AREA_COMMON_L_10", "LINESTRING"},
    {"AREA_COMMON_M_10", "POINT"},           {"LINE_COMMON_ML_10", "MULTILINESTRING"},
    {"POINT_COMMON_ICON_10", "POINT"},       {"POINT_SOUNDG_10", "POINT Z"},
    {"AREA_DEPARE_10", "POLYGON"},           {"AREA_LNDARE_10", "POLYGON"},
    {"AREA_DRGARE_10", "POLYGON"},           {"AREA_OBSTRN_10", "POLYGON"},
};

class RealCellTest : public DbTest {
protected:
    std::string Convert(Chart& chart, const std::string& cell) { return ConvertCell(handler, chart, cell); }

    // Counts every row in each table, across all charts, for comparing whole-database state.
    std::map<std::string, int64_t> RowCounts() {
        std::map<std::string, int64_t> counts;
        for (const LayerGeometry& layer : kLayers) counts[layer.table] = Count(layer.table);
        return counts;
    }
};

TEST_F(RealCellTest, EveryLayerIsWrittenWithoutErrorsAndWithGeometry) {
    struct Case {
        const char* cell;
        double west, south, east, north;  // a box around the cell
    };
    const std::vector<Case> cases = {
        {"US4MD81M/US4MD81M.000", -77.5, 37.5, -75.5, 39.5},
        {"US5BOSCD/US5BOSCD.000", -71.5, 42.0, -70.5, 42.6},
        {"US1AK90M/US1AK90M.000", -180, 45, -125, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const std::string cell = RealCell(c.cell);
        Chart chart;
        const std::string out = Convert(chart, cell);
        // The box checks below assume valid coordinates, so the test stops for this cell if the
        // chart has none.
        ASSERT_TRUE(chart.CoordinatesValid());
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        const std::string uid = std::to_string(handler.ChartUid());

        for (const LayerGeometry& layer : kLayers) {
            SCOPED_TRACE(layer.table);
            const std::string where = std::string(" FROM ") + layer.table + " WHERE CHARTID = " + uid;
            // Every stored row must have a geometry, and every geometry must have its layer's
            // single type.
            EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*)" + where + " AND Geometry IS NULL"), 0);
            EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*)" + where + " AND GeometryType(Geometry) <> '" +
                                               layer.type + "'"),
                      0);
            const auto box = QueryRows(handler.Connection(), "SELECT min(MbrMinX(Geometry)), min(MbrMinY(Geometry)), "
                                                   "max(MbrMaxX(Geometry)), max(MbrMaxY(Geometry))" + where);
            // `min` over no rows is NULL, which marks an empty layer with no box to check.
            if (box[0][0] == "NULL") continue;  // an empty layer
            // The layer's bounding box must lie inside the box given for the cell.
            EXPECT_GE(std::stod(box[0][0]), c.west);
            EXPECT_GE(std::stod(box[0][1]), c.south);
            EXPECT_LE(std::stod(box[0][2]), c.east);
            EXPECT_LE(std::stod(box[0][3]), c.north);
        }
        EXPECT_GT(Count("AREA_COMMON_A_10 WHERE CHARTID = " + uid), 0);
        EXPECT_GT(Count("LINE_COMMON_ML_10 WHERE CHARTID = " + uid), 0);
        EXPECT_GT(Count("POINT_COMMON_ICON_10 WHERE CHARTID = " + uid), 0);

        // GDAL's reading of the same cell.
        const std::vector<std::pair<std::string, std::string>> compared = {
            {"AREA_DEPARE_10", "-where PRIM=3 DEPARE"},
            {"AREA_LNDARE_10", "-where PRIM=3 LNDARE"},
            {"AREA_DRGARE_10", "-where PRIM=3 DRGARE"},
            {"AREA_OBSTRN_10", "-where PRIM=3 OBSTRN"},
            {"POINT_SOUNDG_10", "-oo SPLIT_MULTIPOINT=ON SOUNDG"},
        };
        // Each query splits at its last space. For example "-where PRIM=3 DEPARE" gives options
        // "-where PRIM=3" and layer "DEPARE". SPLIT_MULTIPOINT makes GDAL count each sounding as
        // its own feature, to match one row per sounding.
        for (const auto& [table, query] : compared) {
            SCOPED_TRACE(table);
            const size_t split = query.rfind(' ');
            const int64_t expected = OgrCount(cell, query.substr(split + 1), query.substr(0, split));
            if (expected < 0) continue;  // GDAL lists no such class in this cell
            EXPECT_EQ(Count(table + " WHERE CHARTID = " + uid), expected);
        }
    }
}

TEST_F(RealCellTest, ConvertingACellAgainAddsNothing) {
    const std::string cell = RealCell("US5BOSCD/US5BOSCD.000");
    Chart first;
    // The second conversion uses a new Chart but the same handler and database, so the cell is
    // recognised as already stored.
    Convert(first, cell);
    const auto before = RowCounts();
    Chart second;
    const std::string out = Convert(second, cell);
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(RowCounts(), before);
    // The cell's file name is recorded once, not once per conversion.
    EXPECT_EQ(QueryInt(handler.Connection(), "SELECT count(*) FROM CHART_FILE_NAME"), 1);
}

}  // namespace
}  // namespace keelson::testing
