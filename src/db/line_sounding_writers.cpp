// The line layer (LINE_COMMON_ML_) and the sounding layer (POINT_SOUNDG_).
#include <cstdint>

#include "db/writer_support.h"
#include "portrayal/area_rules.h"

namespace keelson {
namespace {

constexpr int32_t kSoundingClass = 129;  // SOUNDG

}  // namespace

// Writes one row per line feature of every class and skips features whose ruin is 2. The shape
// comes from LineToMultiLine through BuildGeometry, which is given CoordinatesScaled.
void DBH_Layers::ProcessLineCommonML() {
    const auto sink = OpenCounted(SchemaOf(Layer::LineCommonML));
    if (!sink->Ready()) return;
    for (const auto& [objl, lines] : chart->lineFeatures) {
        const std::string& acronym = chart->ObjectClassAcronym(objl);
        for (const LineFeature& line : lines) {
            if (line.ruin == 2) continue;
            const RowGeometry geometry = BuildGeometry(
                CoordinatesScaled(), [&](RowGeometry& shape) { return LineToMultiLine(line, shape); });
            // The label: a navigation line shows its bearing, an overhead
            // pipeline its clearance.
            std::string label = AttributeValue(line, "OBJNAM");
            // Later assignments win. A NAVLNE row shows ORIENT, and a PIPOHD row shows "clr " plus
            // VERCLR, e.g. "clr 12", even when OBJNAM is set or the attribute is empty.
            if (acronym == "NAVLNE") label = AttributeValue(line, "ORIENT");
            if (acronym == "PIPOHD") label = "clr " + AttributeValue(line, "VERCLR");

            // Values go in the schema's written order: the named head, then CATEGORY, SCAMIN and
            // Geometry.
            NamedHead(*sink, chartUid, line.rcid, line.objl, label, NationalAttributeValue(line, "NOBJNM"));
            sink->Int(LineCategory(*this, line, acronym));
            ScaminColumn(*sink, AttributeValue(line, "SCAMIN"));
            sink->Geometry(geometry);
            sink->EndRow();
        }
    }
}

void DBH_Layers::ProcessPointSOUNDG() {
    const auto sink = OpenCounted(SchemaOf(Layer::PointSoundg));
    if (!sink->Ready()) return;
    // A chart with no SOUNDG features writes no rows into a layer that is already open.
    const auto group = chart->pointFeatures.find(kSoundingClass);
    if (group == chart->pointFeatures.end()) return;
    const bool usable = CoordinatesScaled();
    for (const PointFeature& feature : group->second) {
        // Only the first spatial record is looked up, and it must be an isolated node. Any other
        // feature gives no rows.
        if (feature.ruin == 2 || feature.spatialRecordIds.empty()) continue;
        const auto node = chart->isolatedNodes.find(feature.spatialRecordIds.front());
        if (node == chart->isolatedNodes.end()) continue;
        const std::string objectName = AttributeValue(feature, "OBJNAM");
        const std::string nationalName = NationalAttributeValue(feature, "NOBJNM");
        const std::string scamin = AttributeValue(feature, "SCAMIN");  // every sounding's
        const std::vector<SoundingPoint>& soundings = node->second.soundings;
        for (size_t j = 0; j < soundings.size(); ++j) {
            RowGeometry geometry;
            // When coordinates are not scaled the shape stays empty, and the sink writes that as a
            // NULL geometry.
            if (usable) {
                geometry.hasZ = true;
                geometry.AddPoint(soundings[j].x, soundings[j].y, soundings[j].z);
            }
            // Each sounding is its own row: the feature's RCID scaled up by
            // 10000 plus the point's place in the node.
            const int64_t soundingId = int64_t{feature.rcid} * 10000 + static_cast<int64_t>(j);
            NamedHead(*sink, chartUid, soundingId, feature.objl, objectName, nationalName);
            ScaminColumn(*sink, scamin);
            sink->Geometry(geometry);
            sink->EndRow();
        }
    }
}

}  // namespace keelson
