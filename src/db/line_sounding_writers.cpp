// The line layer (LINE_COMMON_ML_) and the sounding layer (POINT_SOUNDG_).
#include <cstdint>

#include "db/layer_insert.h"
#include "db/writer_support.h"
#include "portrayal/area_rules.h"

namespace keelson {
namespace {

constexpr int32_t kSoundingClass = 129;  // SOUNDG

}  // namespace

void DBHandler_Spatialite::ProcessLineCommonML() {
    LayerInsert insert(db, LayerTable("LINE_COMMON_ML_"),
                       " (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, CATEGORY, Geometry)"
                       "         SELECT ?, ?, ?, ?, ?, ?, ?"
                       "         WHERE NOT EXISTS (SELECT 1 FROM ",
                       chartUidText, kRcidTail);
    if (!insert) return;
    for (const auto& [objl, lines] : chart->lineFeatures) {
        const std::string& acronym = chart->ObjectClassAcronym(objl);
        for (const LineFeature& line : lines) {
            if (line.ruin == 2) continue;
            const EncodedGeometry geometry = BuildGeometry(
                CoordinatesScaled(), [&](gaiaGeomColl* collection) { return LineToMultiLine(line, collection); });
            // The label: a navigation line shows its bearing, an overhead
            // pipeline its clearance.
            std::string label = AttributeValue(line, "OBJNAM");
            if (acronym == "NAVLNE") label = AttributeValue(line, "ORIENT");
            if (acronym == "PIPOHD") label = "clr " + AttributeValue(line, "VERCLR");

            Statement& row = insert.Row();
            BindNamedHead(row, chartUid, line.rcid, line.objl, label,
                          NationalAttributeValue(line, "NOBJNM"));
            row.BindInt(6, LineCategory(*this, line, acronym));
            insert.BindGeometry(7, geometry);
            row.BindInt(8, line.rcid);
            insert.Step();
        }
    }
}

void DBHandler_Spatialite::ProcessPointSOUNDG() {
    LayerInsert insert(db, LayerTable("POINT_SOUNDG_"),
                       " (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, Geometry)"
                       "         SELECT ?, ?, ?, ?, ?, ?"
                       "         WHERE NOT EXISTS (SELECT 1 FROM ",
                       chartUidText, kRcidTail);
    if (!insert) return;
    const auto group = chart->pointFeatures.find(kSoundingClass);
    if (group == chart->pointFeatures.end()) return;
    const bool usable = CoordinatesScaled();
    for (const PointFeature& feature : group->second) {
        if (feature.ruin == 2 || feature.spatialRecordIds.empty()) continue;
        const auto node = chart->isolatedNodes.find(feature.spatialRecordIds.front());
        if (node == chart->isolatedNodes.end()) continue;
        const std::string objectName = AttributeValue(feature, "OBJNAM");
        const std::string nationalName = NationalAttributeValue(feature, "NOBJNM");
        const std::vector<SoundingPoint>& soundings = node->second.soundings;
        for (size_t j = 0; j < soundings.size(); ++j) {
            EncodedGeometry geometry;
            if (usable) {
                GeomColl collection = NewGeomCollXYZ();
                gaiaAddPointToGeomCollXYZ(collection.get(), soundings[j].x, soundings[j].y,
                                          soundings[j].z);
                geometry = Encode(collection);
            }
            // Each sounding is its own row: the feature's RCID scaled up by
            // 10000 plus the point's place in the node.
            const int64_t soundingId = int64_t{feature.rcid} * 10000 + static_cast<int64_t>(j);
            Statement& row = insert.Row();
            BindNamedHead(row, chartUid, soundingId, feature.objl, objectName, nationalName);
            insert.BindGeometry(6, geometry);
            row.BindInt(7, soundingId);
            insert.Step();
        }
    }
}

}  // namespace keelson
