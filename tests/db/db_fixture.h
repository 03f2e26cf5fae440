// A temporary SpatiaLite database opened through the handler, and charts
// built in memory: edges, features, attributes and the catalogue tables are
// filled directly, as if loaded, completed and scaled.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spatialite/spatialite_handler.h"
#include "support/real_cells.h"   // RealCell
#include "support/s57_fixture.h"  // TempDir

namespace keelson::testing {

// Object class and attribute codes of the S-57 catalogue, plus two classes
// the catalogue files of GDAL do not list (given codes of our own).
inline const std::map<int32_t, std::string>& ObjectClasses() {
    static const std::map<int32_t, std::string> classes = {
        {4, "ACHARE"},   {11, "BRIDGE"},  {13, "BUAARE"},  {30, "COALNE"},  {36, "CURENT"},
        {41, "DWRTPT"},  {42, "DEPARE"},  {43, "DEPCNT"},  {46, "DRGARE"},  {51, "FAIRWY"},
        {71, "LNDARE"},  {72, "LNDELV"},  {75, "LIGHTS"},  {81, "MAGVAR"},  {85, "NAVLNE"},
        {86, "OBSTRN"},  {93, "PIPOHD"},  {104, "RDOCAL"}, {109, "RECTRC"}, {110, "RCTLPT"},
        {112, "RESARE"}, {119, "SEAARE"}, {121, "SBDARE"}, {129, "SOUNDG"}, {148, "TSSLPT"},
        {152, "TWRTPT"}, {153, "UWTROC"}, {159, "WRECKS"}, {160, "TS_FEB"}, {302, "M_COVR"},   {17000, "ANNOTA"},
        {400, "C_AGGR"}, {401, "C_ASSO"},
    };
    return classes;
}

inline const std::map<int32_t, std::string>& Attributes() {
    static const std::map<int32_t, std::string> attributes = {
        {9, "CATBRG"},   {42, "CATOBS"},  {84, "CURVEL"},  {87, "DRVAL1"},  {88, "DRVAL2"},
        {90, "ELEVAT"},  {113, "NATSUR"}, {116, "OBJNAM"}, {117, "ORIENT"}, {176, "VALMAG"},
        {179, "VALSOU"}, {181, "VERCLR"}, {182, "VERCCL"}, {183, "VERCOP"}, {187, "WATLEV"},
        {301, "NOBJNM"}, {17001, "ANTXT1"}, {75, "COLOUR"}, {136, "SECTR1"}, {137, "SECTR2"},
        {18, "CATCOV"},  {133, "SCAMIN"},
    };
    return attributes;
}

inline int32_t ClassCode(const std::string& acronym) {
    for (const auto& [code, name] : ObjectClasses()) {
        if (name == acronym) return code;
    }
    ADD_FAILURE() << "no class code for " << acronym;
    return 0;
}

inline int32_t AttributeCode(const std::string& acronym) {
    for (const auto& [code, name] : Attributes()) {
        if (name == acronym) return code;
    }
    ADD_FAILURE() << "no attribute code for " << acronym;
    return 0;
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

// A NATF value as a UCS-2 cell stores it: little-endian units and a unit
// terminator.
inline std::string Ucs2(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    bytes += '\x1F';
    bytes += '\0';
    return bytes;
}

template <class F>
F MakeFeature(const std::string& acronym, uint32_t rcid, const Attrs& attributes = {}) {
    F feature;
    feature.rcnm = 100;
    feature.rcid = rcid;
    feature.objl = ClassCode(acronym);
    for (const auto& [name, value] : attributes) {
        feature.attributes.push_back({AttributeCode(name), value});
    }
    return feature;
}

// Points as the writers see them: edges completed and scaled to degrees.
struct ChartFixture {
    Chart chart;

    explicit ChartFixture(std::string name = "TEST0001.000") {
        chart.fileName = std::move(name);
        chart.objectClassAcronyms = ObjectClasses();
        chart.attributeAcronyms = Attributes();
        chart.dsid.nall = 2;  // national texts in UCS-2
        chart.dspm.cscl = 12000;
        chart.dspm.comf = 10000000;
        chart.dspm.somf = 10;
        chart.dspmLoaded = true;
        chart.dsidLoaded = true;
        chart.coordinatesScaled = true;
    }

    void Edge(int32_t rcid, const std::vector<Coordinate>& points) {
        EdgeVector& edge = chart.edges[rcid];
        edge.rcnm = 130;
        edge.rcid = rcid;
        edge.points = points;
        edge.complete = true;
    }

    // Pointers are (edge RCID, ORNT).
    AreaFeature& Area(const std::string& acronym, uint32_t rcid,
                      const std::vector<std::pair<uint32_t, int32_t>>& pointers,
                      const Attrs& attributes = {}) {
        auto feature = MakeFeature<AreaFeature>(acronym, rcid, attributes);
        feature.prim = 3;
        for (const auto& [edge, ornt] : pointers) {
            feature.spatialPointers.push_back({130, edge, ornt, 1, 255});
            feature.spatialRecordIds.push_back(edge);
        }
        auto& group = chart.areaFeatures[feature.objl];
        group.push_back(std::move(feature));
        return group.back();
    }

    LineFeature& Line(const std::string& acronym, uint32_t rcid, const std::vector<uint32_t>& edges,
                      const Attrs& attributes = {}) {
        auto feature = MakeFeature<LineFeature>(acronym, rcid, attributes);
        feature.prim = 2;
        for (uint32_t edge : edges) {
            feature.spatialPointers.push_back({130, edge, 1, 255, 255});
            feature.spatialRecordIds.push_back(edge);
        }
        auto& group = chart.lineFeatures[feature.objl];
        group.push_back(std::move(feature));
        return group.back();
    }

    // A point feature on node `node` (RCNM 110 isolated, 120 connected).
    PointFeature& Point(const std::string& acronym, uint32_t rcid, uint32_t node,
                        const Attrs& attributes = {}, int32_t rcnm = 110) {
        auto feature = MakeFeature<PointFeature>(acronym, rcid, attributes);
        feature.prim = 1;
        feature.spatialPointers.push_back({rcnm, node, 255, 255, 255});
        feature.spatialRecordIds.push_back(node);
        auto& group = chart.pointFeatures[feature.objl];
        group.push_back(std::move(feature));
        return group.back();
    }

    IsolatedNodeVector& Node(int32_t rcid, Coordinate position,
                             const std::vector<SoundingPoint>& soundings = {}) {
        IsolatedNodeVector& node = chart.isolatedNodes[rcid];
        node.rcnm = 110;
        node.rcid = rcid;
        node.position = position;
        node.soundings = soundings;
        return node;
    }
};

// One value of a query's first row, as text (NULL as std::nullopt).
inline std::optional<std::string> QueryText(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return std::nullopt;
    }
    std::optional<std::string> value;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return value;
}

inline int64_t QueryInt(sqlite3* db, const std::string& sql) {
    const std::optional<std::string> text = QueryText(db, sql);
    return text ? std::stoll(*text) : -1;
}

// Every row of a query, each column as text ("NULL" for NULL).
inline std::vector<std::vector<std::string>> QueryRows(sqlite3* db, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            row.push_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

// Databases made once per test program and copied for every test: creating
// the spatial metadata and the layer tables takes a while, copying does not.
// One holds SpatiaLite's metadata only, the other the layer tables too.
inline const std::string& TemplateDatabase(bool withLayerTables) {
    static TempDir dir;
    static const std::string paths[2] = {dir.File("metadata.sqlite"), dir.File("tables.sqlite")};
    static const bool made = [] {
        for (int tables = 0; tables < 2; ++tables) {
            DBHandler_Spatialite handler;
            ::testing::internal::CaptureStdout();
            handler.InitDB(paths[tables]);
            if (tables == 1) handler.PrepareChartTables();  // needs no chart
            handler.CloseDB();
            ::testing::internal::GetCapturedStdout();
        }
        return true;
    }();
    (void)made;
    return paths[withLayerTables ? 1 : 0];
}

// The driver's steps for one cell, quietly; returns what the writers printed.
inline std::string ConvertCell(DBHandler_Spatialite& handler, Chart& chart, const std::string& cell) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    chart.LoadCodeNameSystem(KEELSON_GDAL_DATA_DIR);
    chart.S57Load(cell);
    for (auto& entry : chart.edges) entry.second.CompleteEdge(chart.connectedNodes);
    chart.ScaleCoordinates();
    ::testing::internal::GetCapturedStderr();
    handler.BindChart(chart);
    handler.PrepareChartTables();
    handler.ProcessAreaCommonA();
    handler.ProcessAreaCommonL();
    handler.ProcessAreaCommonM();
    handler.ProcessAreaCustomize();
    handler.ProcessLineCommonML();
    handler.ProcessPointCommonIcon();
    handler.ProcessPointSOUNDG();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// A handler on a fresh database, and a chart to bind.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbPath = dir.File("layers.sqlite");
        std::filesystem::copy_file(TemplateDatabase(StartWithLayerTables()), dbPath);
        ::testing::internal::CaptureStdout();  // keep the version lines out of the log
        const bool opened = handler.InitDB(dbPath);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened);
    }

    // Whether the database starts with the layer tables of an earlier run.
    virtual bool StartWithLayerTables() const { return true; }

    // Binds the fixture's chart and creates the tables, quietly.
    void Bind() {
        ::testing::internal::CaptureStdout();
        handler.BindChart(fixture.chart);
        handler.PrepareChartTables();
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
    }

    int64_t Count(const std::string& table) {
        return QueryInt(handler.Connection(), "SELECT count(*) FROM " + table);
    }

    TempDir dir;
    std::string dbPath;
    DBHandler_Spatialite handler;
    ChartFixture fixture;
};

}  // namespace keelson::testing
