// FEATURE_ATTRIBUTES: every feature's attributes as the cell gives them, for
// a client that shows a feature whole (a pick report) rather than the
// presentation columns of the layers.
#include <cstdio>

#include "db/layer_sink.h"

namespace keelson {
namespace {

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string AttributesJson(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string json = "{";
    for (const auto& [acronym, value] : attributes) {
        if (json.size() > 1) json += ',';
        AppendJsonString(json, acronym);
        json += ':';
        AppendJsonString(json, value);
    }
    return json + "}";
}

void DBH_Layers::ProcessFeatureAttributes() {
    if (chart == nullptr || chartUidText.empty()) return;
    // Not counted among the layer rows a chart reports.
    const auto sink = OpenLayer(FeatureAttributesSchema());
    if (!sink->Ready()) return;
    std::string json;
    const auto write = [&](const Feature& feature) {
        if (feature.ruin == 2) return;  // deleted by an update
        sink->Int(chartUid);
        sink->Int(feature.rcid);
        sink->Int(feature.objl);
        sink->Text(chart->ObjectClassAcronym(feature.objl));
        json = AttributesJson(FeatureAttributeTexts(*chart, feature));
        sink->Text(json);
        sink->EndRow();
    };
    for (const auto& [objl, features] : chart->pointFeatures) {
        for (const PointFeature& feature : features) write(feature);
    }
    for (const auto& [objl, features] : chart->lineFeatures) {
        for (const LineFeature& feature : features) write(feature);
    }
    for (const auto& [objl, features] : chart->areaFeatures) {
        for (const AreaFeature& feature : features) write(feature);
    }
}

}  // namespace keelson
