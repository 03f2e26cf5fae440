// The bound chart's coverage: its M_COVR areas united, or its extent.
#include "db/chart_coverage.h"

#include <cpl_error.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "db/writer_support.h"

namespace keelson {
namespace {

constexpr int32_t kMCOVR = 302;
constexpr int64_t kCatcovCoverageAvailable = 1;

// The polygons of `geometry` (a polygon, or any collection holding some),
// added to `out`; lines and points a repair may leave are dropped.
void AddPolygons(const OGRGeometry& geometry, OGRMultiPolygon& out) {
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbPolygon) {
        if (!geometry.IsEmpty()) out.addGeometry(&geometry);
        return;
    }
    if (type == wkbMultiPolygon || type == wkbGeometryCollection) {
        const auto& collection = static_cast<const OGRGeometryCollection&>(geometry);
        for (int i = 0; i < collection.getNumGeometries(); ++i) AddPolygons(*collection.getGeometryRef(i), out);
    }
}

// One area as GEOS can take it: an area whose rings cross or whose holes lie
// outside it is repaired first, so that one bad area cannot fail the union.
void AddArea(const OGRPolygon& polygon, OGRMultiPolygon& out) {
    // GEOS says where an area is invalid; the repair below is the answer.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const bool valid = polygon.IsValid();
    CPLPopErrorHandler();
    if (valid) {
        out.addGeometry(&polygon);
        return;
    }
    const std::unique_ptr<OGRGeometry> repaired(polygon.MakeValid());
    if (repaired) AddPolygons(*repaired, out);
}

// The union of the areas; the areas as they are when GEOS cannot unite them.
OGRMultiPolygon United(const OGRMultiPolygon& areas) {
    OGRMultiPolygon united;
    const std::unique_ptr<OGRGeometry> union_(areas.UnionCascaded());
    if (union_) {
        AddPolygons(*union_, united);
    } else {
        united = areas;
    }
    return united;
}

// The box around every position the chart holds: edges, connected nodes,
// isolated nodes and soundings. Empty when there is none or it has no area.
OGRMultiPolygon Extent(const Chart& chart) {
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    const auto take = [&](double x, double y) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    };
    for (const auto& [rcid, edge] : chart.edges) {
        for (const Coordinate& point : edge.points) take(point.x, point.y);
    }
    for (const auto& [rcid, node] : chart.connectedNodes) take(node.position.x, node.position.y);
    for (const auto& [rcid, node] : chart.isolatedNodes) {
        if (node.soundings.empty()) {
            take(node.position.x, node.position.y);
        } else {
            for (const SoundingPoint& sounding : node.soundings) take(sounding.x, sounding.y);
        }
    }
    OGRMultiPolygon extent;
    // No position, or all on one line: no area to cover.
    if (!(minX < maxX && minY < maxY)) return extent;
    OGRLinearRing ring;
    ring.addPoint(minX, minY);
    ring.addPoint(maxX, minY);
    ring.addPoint(maxX, maxY);
    ring.addPoint(minX, maxY);
    ring.addPoint(minX, minY);
    OGRPolygon polygon;
    polygon.addRing(&ring);
    extent.addGeometry(&polygon);
    return extent;
}

}  // namespace

ChartCoverage DBH_Layers::BoundChartCoverage() const {
    ChartCoverage coverage;
    if (chart->dspmLoaded && chart->dspm.cscl > 0) coverage.cscl = chart->dspm.cscl;
    if (chart->dsidLoaded && chart->dsid.intu > 0) coverage.intu = chart->dsid.intu;
    if (!CoordinatesScaled()) return coverage;

    OGRMultiPolygon areas;
    ForEachClassArea(*chart, kMCOVR, [&](const AreaFeature& area) {
        if (PositiveInteger(AttributeValue(area, "CATCOV")) != kCatcovCoverageAvailable) return;
        const std::unique_ptr<OGRPolygon> polygon = AssembleRings(area, true);
        if (!polygon->IsEmpty()) AddArea(*polygon, areas);
    });
    OGRMultiPolygon shape;
    if (!areas.IsEmpty()) {
        shape = United(areas);
        coverage.source = kCoverageFromAreas;
    } else {
        shape = Extent(*chart);
    }
    if (shape.IsEmpty()) return coverage;
    coverage.wkb.resize(static_cast<size_t>(shape.WkbSize()));
    if (shape.exportToWkb(wkbNDR, coverage.wkb.data(), wkbVariantIso) != OGRERR_NONE) coverage.wkb.clear();
    return coverage;
}

}  // namespace keelson
