// The point icon layer (POINT_COMMON_ICON_): every point feature but the
// soundings, at its node's position, with a display text, the symbol
// category and, for some classes, one or two values.
#include <optional>
#include <string_view>

#include "db/writer_support.h"
#include "numbers/number_text.h"
#include "portrayal/point_rules.h"

namespace keelson {
namespace {

// The display text replaces the object name for these classes: the text of
// `attribute` followed by `suffix`, or `suffix` alone when there is no
// attribute.
struct DisplayTextRow {
    const char* klass;
    const char* attribute;
    const char* suffix;
};

constexpr DisplayTextRow kDisplayTexts[] = {
    {"ANNOTA", "ANTXT1", ""},
    {"OBSTRN", "VALSOU", ""},
    {"UWTROC", "VALSOU", ""},
    {"CURENT", "CURVEL", ""},
    {"LNDELV", "ELEVAT", ""},
    {"MAGVAR", "VALMAG", ""},
    {"SBDARE", "NATSUR", ""},  // then the nature-of-surface word
    {"WRECKS", nullptr, "Wk"},
    {"TS_FEB", "CURVEL", " kn"},
};

struct SurfaceWord {
    const char* natsur;
    const char* word;
};

constexpr SurfaceWord kSurfaceWords[] = {
    {"1", "mud"},     {"2", "clay"},     {"3", "silt"},    {"4", "sand"},     {"5", "stone"},
    {"6", "gravel"},  {"7", "pebbles"},  {"8", "cobbles"}, {"9", "rock"},     {"11", "lava"},
    {"14", "coral"},  {"17", "shells"},  {"18", "boulder"},
};

std::string DisplayText(const RuleContext& handler, const PointFeature& point,
                        std::string_view acronym) {
    for (const DisplayTextRow& row : kDisplayTexts) {
        if (acronym != row.klass) continue;
        std::string text = row.attribute == nullptr ? "" : handler.AttributeValue(point, row.attribute);
        if (acronym == "SBDARE") {
            for (const SurfaceWord& surface : kSurfaceWords) {
                if (text == surface.natsur) return surface.word;
            }
            return text;  // a list, another code or nothing: as it is
        }
        return text + row.suffix;
    }
    return handler.AttributeValue(point, "OBJNAM");
}

struct IconValues {
    std::optional<double> val1;
    std::optional<double> val2;
};

IconValues Values(const RuleContext& handler, const PointFeature& point,
                  std::string_view acronym) {
    if (acronym == "LIGHTS") {
        const LightValues light = LightIconValues(handler, point);
        return {light.val1, light.val2};
    }
    if (acronym == "RDOCAL" || acronym == "RCTLPT" || acronym == "TS_FEB") {
        return {LenientNumber<double>(handler.AttributeValue(point, "ORIENT")), std::nullopt};
    }
    if (acronym == "WRECKS") {
        const std::string sounding = handler.AttributeValue(point, "VALSOU");
        if (!sounding.empty()) return {LenientNumber<double>(sounding), std::nullopt};
    }
    return {};
}

void OptionalDouble(LayerSink& row, const std::optional<double>& value) {
    if (value) {
        row.Double(*value);
    } else {
        row.Null();
    }
}

}  // namespace

void DBH_Layers::ProcessPointCommonIcon() {
    const auto sink = OpenCounted(SchemaOf(Layer::PointCommonIcon));
    if (!sink->Ready()) return;
    for (auto& [objl, points] : chart->pointFeatures) {
        const std::string& acronym = chart->ObjectClassAcronym(objl);
        if (acronym == "SOUNDG") continue;  // the sounding layer's
        for (PointFeature& point : points) {
            if (point.ruin == 2) continue;
            // Resolved on the chart's own feature: the topmark rule looks for
            // floating aids at these positions.
            const bool positioned =
                point.ResolvePosition(chart->isolatedNodes, chart->connectedNodes) == 0;
            const RowGeometry geometry =
                BuildGeometry(CoordinatesScaled() && positioned, [&](RowGeometry& shape) {
                    shape.kind = ShapeKind::kPoint;
                    shape.AddPoint(point.position.x, point.position.y);
                    return true;
                });
            NamedHead(*sink, chartUid, point.rcid, point.objl, DisplayText(*this, point, acronym),
                      NationalAttributeValue(point, "NOBJNM"));
            sink->Int(PointCategory(*this, point, acronym));  // may end the chart
            const IconValues values = Values(*this, point, acronym);
            OptionalDouble(*sink, values.val1);
            OptionalDouble(*sink, values.val2);
            ScaminColumn(*sink, AttributeValue(point, "SCAMIN"));
            sink->Geometry(geometry);
            sink->EndRow();
        }
    }
}

}  // namespace keelson
