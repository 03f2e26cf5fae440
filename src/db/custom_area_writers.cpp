// The layers of their own for depth, land, dredged and obstruction areas.
#include "db/layer_insert.h"
#include "db/numeric.h"
#include "db/writer_support.h"
#include "portrayal/conventions.h"

namespace keelson {
namespace {

constexpr int32_t kDEPARE = 42;
constexpr int32_t kDRGARE = 46;
constexpr int32_t kLNDARE = 71;
constexpr int32_t kOBSTRN = 86;

constexpr const char* kDepthColumns =
    " (CHARTID, RCID, OBJL, DRVAL1, DRVAL2, Geometry)"
    "         SELECT ?, ?, ?, ?, ?, ?"
    "         WHERE NOT EXISTS (SELECT 1 FROM ";

using namespace rules;  // NOLINT: the table below reads like the rule

// The obstruction fill code, by category and water level.
constexpr Row<int32_t> kObstructionFill[] = {
    {"OBSTRN", Is("CATOBS", "6"), 1},  // foul area
    {"OBSTRN", Is("CATOBS", {"7", "8", "9", "10"}), 0},
    {"OBSTRN", Is("WATLEV", "7"), 0},
    {"OBSTRN", HasNoValue("WATLEV"), 2},
    {"OBSTRN", IntegerIn("WATLEV", 1, 2), 3},
    {"OBSTRN", IntegerIn("WATLEV", 4, 4), 4},
    {"OBSTRN", kOtherwise, 2},
};
static_assert(BlocksAreWellFormed(kObstructionFill));

// A depth range value; an area without it stores -10.
double DepthValue(const DBHandler_Spatialite& handler, const Feature& feature, const char* acronym) {
    std::string text = handler.AttributeValue(feature, acronym);
    if (text.empty()) text = "-10";
    return StringToDouble(text);  // may end the chart
}

void WriteDepthLayer(DBHandler_Spatialite& handler, const std::string& table, int32_t objl,
                     bool coordinatesUsable) {
    LayerInsert insert(handler.db, table, kDepthColumns, handler.chartUidText, kRcidTail);
    if (!insert) return;
    ForEachClassArea(*handler.chart, objl, [&](const AreaFeature& area) {
        const EncodedGeometry geometry = BuildGeometry(
            coordinatesUsable, [&](gaiaGeomColl* collection) { return handler.AreaToPolygon(area, collection); });
        Statement& row = insert.Row();
        BindRecordHead(row, handler.chartUid, area.rcid, area.objl);
        row.BindDouble(4, DepthValue(handler, area, "DRVAL1"));
        row.BindDouble(5, DepthValue(handler, area, "DRVAL2"));
        insert.BindGeometry(6, geometry);
        row.BindInt(7, area.rcid);
        insert.Step();
    });
}

}  // namespace

void DBHandler_Spatialite::ProcessAreaCustomize() {
    ProcessAreaDEPARE();
    ProcessAreaLNDARE();
    ProcessAreaDRGARE();
    ProcessAreaOBSTRN();
}

void DBHandler_Spatialite::ProcessAreaDEPARE() {
    WriteDepthLayer(*this, LayerTable("AREA_DEPARE_"), kDEPARE, CoordinatesScaled());
}

void DBHandler_Spatialite::ProcessAreaDRGARE() {
    WriteDepthLayer(*this, LayerTable("AREA_DRGARE_"), kDRGARE, CoordinatesScaled());
}

void DBHandler_Spatialite::ProcessAreaLNDARE() {
    LayerInsert insert(db, LayerTable("AREA_LNDARE_"),
                       " (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, Geometry)"
                       "         SELECT ?, ?, ?, ?, ?, ?"
                       "         WHERE NOT EXISTS (SELECT 1 FROM ",
                       chartUidText, kRcidTail);
    if (!insert) return;
    ForEachClassArea(*chart, kLNDARE, [&](const AreaFeature& area) {
        const EncodedGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](gaiaGeomColl* collection) { return AreaToPolygon(area, collection); });
        Statement& row = insert.Row();
        BindNamedHead(row, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                      NationalAttributeValue(area, "NOBJNM"));
        insert.BindGeometry(6, geometry);
        row.BindInt(7, area.rcid);
        insert.Step();
    });
}

void DBHandler_Spatialite::ProcessAreaOBSTRN() {
    LayerInsert insert(db, LayerTable("AREA_OBSTRN_"),
                       " (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, FILLTYPE, Geometry)"
                       "         SELECT ?, ?, ?, ?, ?, ?, ?"
                       "         WHERE NOT EXISTS (SELECT 1 FROM ",
                       chartUidText, kRcidTail);
    if (!insert) return;
    ForEachClassArea(*chart, kOBSTRN, [&](const AreaFeature& area) {
        const EncodedGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](gaiaGeomColl* collection) { return AreaToPolygon(area, collection); });
        Statement& row = insert.Row();
        BindNamedHead(row, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                      NationalAttributeValue(area, "NOBJNM"));
        row.BindInt(6, *FirstMatch(kObstructionFill, "OBSTRN", *this, area));
        insert.BindGeometry(7, geometry);
        row.BindInt(8, area.rcid);
        insert.Step();
    });
}

}  // namespace keelson
