// The area marker layer (AREA_COMMON_M_): one centroid per area with the
// names of its pattern and centred symbol, a label and an orientation.
#include <string_view>

#include "db/layer_insert.h"
#include "db/numeric.h"
#include "db/writer_support.h"
#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"

namespace keelson {
namespace {

// Classes whose symbol is drawn along the area's ORIENT.
constexpr std::string_view kOrientedClasses[] = {"FAIRWY", "TSSLPT", "DWRTPT",
                                                 "RECTRC", "TWRTPT", "TS_FEB"};

bool IsOriented(std::string_view acronym) {
    for (std::string_view oriented : kOrientedClasses) {
        if (acronym == oriented) return true;
    }
    return false;
}

// A bridge shows its vertical clearance: closed and open clearances for the
// opening kinds (opening, swing, lifting, bascule, draw, transporter), the
// fixed clearance for any other bridge that has no name.
std::string MarkerLabel(const DBHandler_Spatialite& handler, const AreaFeature& area,
                        std::string_view acronym) {
    std::string label = handler.AttributeValue(area, "OBJNAM");
    if (acronym != "BRIDGE") return label;
    if (rules::IsOneOf(handler.AttributeValue(area, "CATBRG"), {"2", "3", "4", "5", "7", "8"})) {
        const std::string closed = handler.AttributeValue(area, "VERCCL");
        if (!closed.empty()) return "clr cl " + closed;
        const std::string open = handler.AttributeValue(area, "VERCOP");
        if (!open.empty()) return "clr op " + open;
        return label;
    }
    if (label.empty()) return "clr " + handler.AttributeValue(area, "VERCLR");
    return label;
}

}  // namespace

void DBHandler_Spatialite::ProcessAreaCommonM() {
    LayerInsert insert(db, LayerTable("AREA_COMMON_M_"),
                       " (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, MarkerName1, MarkerName2, ORIENT, Geometry)"
                       "         SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?"
                       "         WHERE NOT EXISTS (SELECT 1 FROM ",
                       chartUidText, kRcidTail);
    if (!insert) return;
    ForEachLayerArea(*chart, IsAreaCommonMClass, [&](const AreaFeature& area, const std::string& acronym) {
        const EncodedGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](gaiaGeomColl* collection) { return AreaToCentroid(area, collection); });
        Statement& row = insert.Row();
        BindNamedHead(row, chartUid, area.rcid, area.objl, MarkerLabel(*this, area, acronym),
                      NationalAttributeValue(area, "NOBJNM"));
        row.BindText(6, AreaMarkerName1(*this, area, acronym));
        row.BindText(7, AreaMarkerName2(*this, area, acronym));
        if (IsOriented(acronym)) {
            std::string orient = AttributeValue(area, "ORIENT");
            if (orient.empty()) orient = "0";
            row.BindDouble(8, StringToDouble(orient));  // may end the chart
        }
        insert.BindGeometry(9, geometry);
        row.BindInt(10, area.rcid);
        insert.Step();
    });
}

}  // namespace keelson
