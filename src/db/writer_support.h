// What the layer writers share besides the insert itself: the walk over a
// layer's area features and the building of one row's geometry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/geometry.h"
#include "db/layer_sink.h"
#include "db/numeric.h"
#include "s57/chart.h"

namespace keelson {

// Area features of the classes a layer takes (ascending object class code,
// load order inside a class), without those deleted by an update (RUIN 2).
template <class Visit>
void ForEachLayerArea(const Chart& chart, bool (*isLayerClass)(std::string_view), Visit visit) {
    for (const auto& [objl, areas] : chart.areaFeatures) {
        const std::string& acronym = chart.ObjectClassAcronym(objl);
        if (!isLayerClass(acronym)) continue;
        for (const AreaFeature& area : areas) {
            if (area.ruin != 2) visit(area, acronym);
        }
    }
}

// The area features of one object class, without deleted ones.
template <class Visit>
void ForEachClassArea(const Chart& chart, int32_t objl, Visit visit) {
    const auto group = chart.areaFeatures.find(objl);
    if (group == chart.areaFeatures.end()) return;
    for (const AreaFeature& area : group->second) {
        if (area.ruin != 2) visit(area);
    }
}

// The first three values of every layer row: CHARTID, RCID, OBJL.
inline void RecordHead(LayerSink& row, int64_t chartId, int64_t rcid, int32_t objl) {
    row.Int(chartId);
    row.Int(rcid);
    row.Int(objl);
}

// The first five values of the layers that carry names: CHARTID, RCID, OBJL,
// the row's text (OBJNAM or a label in its place) and NOBJNM.
inline void NamedHead(LayerSink& row, int64_t chartId, int64_t rcid, int32_t objl, std::string_view text,
                      std::string_view nationalName) {
    RecordHead(row, chartId, rcid, objl);
    row.Text(text);
    row.Text(nationalName);
}

// The SCAMIN column of every level layer: the feature's SCAMIN attribute
// (its text as AttributeValue gives it) when it is a positive integer, else
// NULL.
inline void ScaminColumn(LayerSink& row, std::string_view scamin) {
    if (const std::optional<int64_t> value = PositiveInteger(scamin)) {
        row.Int(*value);
    } else {
        row.Null();
    }
}

// One row's geometry: `fill` fills a fresh SRID 4326 shape. Empty (a NULL
// geometry) when the chart's coordinates are unusable or `fill` had nothing
// to add.
template <class Fill>
RowGeometry BuildGeometry(bool coordinatesUsable, Fill fill) {
    RowGeometry shape;
    shape.srid = kWgs84;
    if (coordinatesUsable && !fill(shape)) shape.Clear();
    return shape;
}

}  // namespace keelson
