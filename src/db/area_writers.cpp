// The area fill layer (AREA_COMMON_A_) and the area boundary layer
// (AREA_COMMON_L_).
#include "db/writer_support.h"
#include "portrayal/area_rules.h"

namespace keelson {

// Writes one AREA_COMMON_A_ row per area that ForEachLayerArea yields for IsAreaCommonAClass; the
// sink takes its columns by position, so the order here (named head, fill type, SCAMIN, polygon)
// is the schema's order.
void DBH_Layers::ProcessAreaCommonA() {
    const auto sink = OpenCounted(SchemaOf(Layer::AreaCommonA));
    // A sink that did not open leaves the layer with no rows and skips the walk over the areas.
    if (!sink->Ready()) return;
    ForEachLayerArea(*chart, IsAreaCommonAClass, [&](const AreaFeature& area, const std::string& acronym) {
        // The geometry is built before any column goes to the sink, so each row's columns are
        // written in one uninterrupted run.
        const RowGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](RowGeometry& shape) { return AreaToPolygon(area, shape); });
        NamedHead(*sink, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                  NationalAttributeValue(area, "NOBJNM"));
        sink->Int(AreaFillType(*this, area, acronym));
        ScaminColumn(*sink, AttributeValue(area, "SCAMIN"));
        sink->Geometry(geometry);
        sink->EndRow();
    });
}

// Same row shape as the fill layer, but over the IsAreaCommonLClass areas, with the area's
// boundary in place of its polygon and a line type in place of the fill type.
void DBH_Layers::ProcessAreaCommonL() {
    const auto sink = OpenCounted(SchemaOf(Layer::AreaCommonL));
    if (!sink->Ready()) return;
    ForEachLayerArea(*chart, IsAreaCommonLClass, [&](const AreaFeature& area, const std::string& acronym) {
        const RowGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](RowGeometry& shape) { return AreaToBoundary(area, shape); });
        NamedHead(*sink, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                  NationalAttributeValue(area, "NOBJNM"));
        sink->Int(AreaLineType(*this, area, acronym));
        ScaminColumn(*sink, AttributeValue(area, "SCAMIN"));
        sink->Geometry(geometry);
        sink->EndRow();
    });
}

}  // namespace keelson
