// The area marker layer (AREA_COMMON_M_): one centroid per area with the
// names of its pattern and centred symbol, a label and an orientation.
#include <string_view>

#include "db/writer_support.h"
#include "numbers/number_text.h"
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
std::string MarkerLabel(const RuleContext& handler, const AreaFeature& area,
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

void DBH_Layers::ProcessAreaCommonM() {
    const auto sink = OpenCounted(SchemaOf(Layer::AreaCommonM));
    if (!sink->Ready()) return;
    ForEachLayerArea(*chart, IsAreaCommonMClass, [&](const AreaFeature& area, const std::string& acronym) {
        const RowGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](RowGeometry& shape) { return AreaToCentroid(area, shape); });
        NamedHead(*sink, chartUid, area.rcid, area.objl, MarkerLabel(*this, area, acronym),
                  NationalAttributeValue(area, "NOBJNM"));
        sink->Text(AreaMarkerName1(*this, area, acronym));
        sink->Text(AreaMarkerName2(*this, area, acronym));
        if (IsOriented(acronym)) {
            std::string orient = AttributeValue(area, "ORIENT");
            if (orient.empty()) orient = "0";
            sink->Double(StrictNumber<double>(orient).ValueOrThrow());  // may end the chart
        } else {
            sink->Null();
        }
        ScaminColumn(*sink, AttributeValue(area, "SCAMIN"));
        sink->Geometry(geometry);
        sink->EndRow();
    });
}

}  // namespace keelson
