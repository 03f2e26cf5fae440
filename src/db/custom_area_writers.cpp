// The layers of their own for depth, land, dredged and obstruction areas.
#include "db/writer_support.h"
#include "numbers/number_text.h"
#include "portrayal/conventions.h"

namespace keelson {
namespace {

// OBJL codes that ForEachClassArea matches against each area to pick the rows of the depth,
// dredged, land and obstruction layers.
constexpr int32_t kDEPARE = 42;
constexpr int32_t kDRGARE = 46;
constexpr int32_t kLNDARE = 71;
constexpr int32_t kOBSTRN = 86;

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
// Checked at compile time, so a malformed rule table stops the build rather than a chart's
// conversion.
static_assert(BlocksAreWellFormed(kObstructionFill));

// A depth range value; an area without it stores -10.
double DepthValue(const RuleContext& handler, const Feature& feature, const char* acronym) {
    // An absent value becomes "-10" before parsing, so DRVAL1 missing stores -10.0, while "3.5"
    // stores 3.5; unparseable text throws instead.
    std::string text = handler.AttributeValue(feature, acronym);
    if (text.empty()) text = "-10";
    return StrictNumber<double>(text).ValueOrThrow();  // may end the chart
}

// DEPARE and DRGARE share this writer because their rows hold the same columns: head, DRVAL1,
// DRVAL2, SCAMIN, geometry, handed over in that order.
void WriteDepthLayer(DBH_Layers& handler, Layer layer, int32_t objl, bool coordinatesUsable) {
    const auto sink = handler.OpenCounted(SchemaOf(layer));
    // A sink that is not ready leaves the whole layer unwritten for this chart.
    if (!sink->Ready()) return;
    ForEachClassArea(handler.BoundChart(), objl, [&](const AreaFeature& area) {
        // With unscaled coordinates the shape is not converted, and the row is still written.
        const RowGeometry geometry = BuildGeometry(
            coordinatesUsable, [&](RowGeometry& shape) { return handler.AreaToPolygon(area, shape); });
        RecordHead(*sink, handler.ChartUid(), area.rcid, area.objl);
        sink->Double(DepthValue(handler, area, "DRVAL1"));
        sink->Double(DepthValue(handler, area, "DRVAL2"));
        ScaminColumn(*sink, handler.AttributeValue(area, "SCAMIN"));
        sink->Geometry(geometry);
        sink->EndRow();
    });
}

}  // namespace

// The four layers are independent; each opens its own counted sink, so one that is not ready skips
// only its own rows.
void DBH_Layers::ProcessAreaCustomize() {
    ProcessAreaDEPARE();
    ProcessAreaLNDARE();
    ProcessAreaDRGARE();
    ProcessAreaOBSTRN();
}

void DBH_Layers::ProcessAreaDEPARE() {
    WriteDepthLayer(*this, Layer::AreaDepare, kDEPARE, CoordinatesScaled());
}

void DBH_Layers::ProcessAreaDRGARE() {
    WriteDepthLayer(*this, Layer::AreaDrgare, kDRGARE, CoordinatesScaled());
}

void DBH_Layers::ProcessAreaLNDARE() {
    const auto sink = OpenCounted(SchemaOf(Layer::AreaLndare));
    if (!sink->Ready()) return;
    ForEachClassArea(*chart, kLNDARE, [&](const AreaFeature& area) {
        const RowGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](RowGeometry& shape) { return AreaToPolygon(area, shape); });
        NamedHead(*sink, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                  NationalAttributeValue(area, "NOBJNM"));
        ScaminColumn(*sink, AttributeValue(area, "SCAMIN"));
        sink->Geometry(geometry);
        sink->EndRow();
    });
}

void DBH_Layers::ProcessAreaOBSTRN() {
    const auto sink = OpenCounted(SchemaOf(Layer::AreaObstrn));
    if (!sink->Ready()) return;
    ForEachClassArea(*chart, kOBSTRN, [&](const AreaFeature& area) {
        const RowGeometry geometry = BuildGeometry(
            CoordinatesScaled(), [&](RowGeometry& shape) { return AreaToPolygon(area, shape); });
        NamedHead(*sink, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                  NationalAttributeValue(area, "NOBJNM"));
        // The final kOtherwise row gives every obstruction a code, so the result can be
        // dereferenced: CATOBS 6 gives 1, while WATLEV 3 misses both WATLEV ranges and gets 2.
        sink->Int(*FirstMatch(kObstructionFill, "OBSTRN", *this, area));
        ScaminColumn(*sink, AttributeValue(area, "SCAMIN"));
        sink->Geometry(geometry);
        sink->EndRow();
    });
}

}  // namespace keelson
