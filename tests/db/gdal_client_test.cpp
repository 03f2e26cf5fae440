// GDAL as an independent reader of the database: every layer is listed with
// its geometry type and WGS 84.
#include <cctype>
#include <cstdio>
#include <map>

#include "db_fixture.h"

namespace keelson::testing {
namespace {

// Runs the command through the shell and collects everything it writes to standard output, reading
// in 4096-byte chunks until fread returns 0. If popen fails the result is empty. The exit status
// from pclose is ignored, so callers judge success only by the text.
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

// Each character is cast to unsigned char before toupper, because passing a negative char to
// toupper is undefined. Upper-casing lets the layer names ogrinfo prints match the upper-case
// names in the expected list.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

using GdalClientTest = DbTest;

TEST_F(GdalClientTest, OgrinfoListsEveryLayerWithItsTypeInWgs84) {
    // rfind with position 0 is a prefix test: the test runs only when the version output begins
    // with "GDAL".
    if (RunCommand("ogrinfo --version 2>/dev/null").rfind("GDAL", 0) != 0) GTEST_SKIP() << "ogrinfo not available";
    // The tables are created before any edge or feature exists. The Process calls further down
    // then write the features that are added to the fixture's chart afterwards.
    Bind();
    // A closed triangle, (0 0) → (1 0) → (1 1) → back to (0 0). The area and the coastline below
    // both use it.
    fixture.Edge(1, {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    fixture.Area("BUAARE", 1, {{1, 1}});
    fixture.Line("COALNE", 2, {1});
    fixture.Node(3, {0, 0}, {{1, 2, 3}});
    fixture.Point("SOUNDG", 4, 3);
    handler.ProcessAreaCommonA();
    handler.ProcessAreaCommonL();
    handler.ProcessLineCommonML();
    handler.ProcessPointSOUNDG();
    // The database is closed before ogrinfo runs, so the separate process opens a finished file.
    handler.CloseDB();

    // -ro opens the file read-only, -so prints only a summary and -al lists all layers. Standard
    // error is merged into the output, so an open failure shows up in the assertion message.
    const std::string out = RunCommand("ogrinfo -ro -so -al '" + dbPath + "' 2>&1");
    // ogrinfo is there: a database it cannot open is the writer's fault.
    ASSERT_NE(out.find("Layer name:"), std::string::npos) << out;

    // Layer name -> (geometry line, saw EPSG 4326)
    std::map<std::string, std::pair<std::string, bool>> layers;
    // The output is scanned line by line. Any Geometry or EPSG line belongs to the most recent
    // "Layer name:" header, and lines before the first header are ignored.
    std::string current;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.rfind("Layer name: ", 0) == 0) {
            // 12 is the length of "Layer name: ". Indexing the map inserts the layer even if no
            // Geometry line follows it.
            current = Upper(line.substr(12));
            layers[current];
        } else if (!current.empty() && line.rfind("Geometry: ", 0) == 0) {
            // 10 is the length of "Geometry: "; what remains is GDAL's type name, such as "3D
            // Point".
            layers[current].first = line.substr(10);
        } else if (!current.empty() && line.find("ID[\"EPSG\",4326]") != std::string::npos) {
            // The WKT2 spatial reference ogrinfo prints includes this ID. Any line containing it
            // marks the current layer as WGS 84.
            layers[current].second = true;
        }
    }
    // The list also names tables for classes the test never adds, so those layers must exist after
    // the table preparation alone.
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"AREA_COMMON_A_10", "Polygon"},          {"AREA_COMMON_L_10", "Line String"},
        {"AREA_COMMON_M_10", "Point"},            {"LINE_COMMON_ML_10", "Multi Line String"},
        {"POINT_COMMON_ICON_10", "Point"},        {"POINT_SOUNDG_10", "3D Point"},
        {"AREA_DEPARE_10", "Polygon"},            {"AREA_LNDARE_10", "Polygon"},
        {"AREA_DRGARE_10", "Polygon"},            {"AREA_OBSTRN_10", "Polygon"},
    };
    // Every expected layer must be present with exactly this geometry text and with EPSG:4326.
    // Layers not in the list are not checked.
    for (const auto& [table, type] : expected) {
        SCOPED_TRACE(table);
        const auto layer = layers.find(table);
        ASSERT_NE(layer, layers.end()) << out;
        EXPECT_EQ(layer->second.first, type);
        EXPECT_TRUE(layer->second.second) << "no EPSG:4326";
    }
}

}  // namespace
}  // namespace keelson::testing
