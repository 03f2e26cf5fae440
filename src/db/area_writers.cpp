// The area fill layer (AREA_COMMON_A_) and the area boundary layer
// (AREA_COMMON_L_).
#include "db/layer_insert.h"
#include "db/writer_support.h"
#include "portrayal/area_rules.h"

namespace keelson {

void DBHandler_Spatialite::ProcessAreaCommonA() {
    LayerInsert insert(db, LayerTable("AREA_COMMON_A_"),
                       " (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, FillType, Geometry)"
                       "         SELECT ?, ?, ?, ?, ?, ?, ?"
                       "         WHERE NOT EXISTS (SELECT 1 FROM ",
                       chartUidText, kRcidTail);
    if (!insert) return;
    ForEachLayerArea(*chart, IsAreaCommonAClass, [&](const AreaFeature& area, const std::string& acronym) {
        const EncodedGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](gaiaGeomColl* collection) { return AreaToPolygon(area, collection); });
        Statement& row = insert.Row();
        BindNamedHead(row, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                      NationalAttributeValue(area, "NOBJNM"));
        row.BindInt(6, AreaFillType(*this, area, acronym));
        insert.BindGeometry(7, geometry);
        row.BindInt(8, area.rcid);
        insert.Step();
    });
}

void DBHandler_Spatialite::ProcessAreaCommonL() {
    LayerInsert insert(db, LayerTable("AREA_COMMON_L_"),
                       " (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, LineType, Geometry)"
                       "         SELECT ?, ?, ?, ?, ?, ?, ?"
                       "         WHERE NOT EXISTS (SELECT 1 FROM ",
                       chartUidText, kRcidTail);
    if (!insert) return;
    ForEachLayerArea(*chart, IsAreaCommonLClass, [&](const AreaFeature& area, const std::string& acronym) {
        const EncodedGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](gaiaGeomColl* collection) { return AreaToBoundary(area, collection); });
        Statement& row = insert.Row();
        BindNamedHead(row, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                      NationalAttributeValue(area, "NOBJNM"));
        row.BindInt(6, AreaLineType(*this, area, acronym));
        insert.BindGeometry(7, geometry);
        row.BindInt(8, area.rcid);
        insert.Step();
    });
}

}  // namespace keelson
