// What both stores share: the layer tables, column kinds, chart records.
#include "tiles/store.h"

#include <algorithm>
#include <cctype>
#include <cfloat>

#include "layers/layer_schema.h"

namespace keelson::tiles {

const std::vector<LevelTable>& LevelTables() {
    static const std::vector<LevelTable> tables = [] {
        std::vector<LevelTable> list;
        for (const LayerSchema& schema : LevelLayers()) {
            // Each schema's table name is its prefix with "10" appended (prefix P gives table
            // P10), and its soundings and lights flags come from whether its layer is PointSoundg
            // or PointCommonIcon; the list is built once, on the first call, and shared
            // afterwards.
            list.push_back({std::string(schema.prefix) + "10", schema.layer == Layer::PointSoundg,
                            schema.layer == Layer::PointCommonIcon});
        }
        return list;
    }();
    return tables;
}

ValueKind KindOfDeclared(std::string_view type) {
    std::string upper(type);
    // Uppercasing lets "double precision" match "DOUB". INT is tested first, so "BIGINT" is
    // kInteger; "VARCHAR" reaches the CHAR test and is kText.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper.find("INT") != std::string::npos) return ValueKind::kInteger;
    if (upper.find("DOUB") != std::string::npos || upper.find("REAL") != std::string::npos ||
        upper.find("FLOA") != std::string::npos || upper.find("NUMERIC") != std::string::npos) {
        return ValueKind::kDouble;
    }
    if (upper.find("TEXT") != std::string::npos || upper.find("CHAR") != std::string::npos) return ValueKind::kText;
    return ValueKind::kOther;
}

bool MakeLayer(const LevelTable& table, const std::vector<ColumnInfo>& stored, LayerInfo& out) {
    // Resetting out first means no index or column from an earlier call survives.
    out = LayerInfo{};
    out.table = table.table;
    out.soundings = table.soundings;
    bool objl = false, rcid = false;
    for (const ColumnInfo& column : stored) {
        objl = objl || column.name == "OBJL";
        rcid = rcid || column.name == "RCID";
        // The indices below are positions in out.columns after these two are skipped: stored
        // PK_UID, CHARTID, Geometry, SCAMIN gives chartIdColumn 0 and scaminColumn 1.
        if (column.name == "PK_UID" || column.name == "Geometry") continue;
        if (column.name == "CHARTID") out.chartIdColumn = static_cast<int>(out.columns.size());
        if (column.name == "SCAMIN") out.scaminColumn = static_cast<int>(out.columns.size());
        out.columns.push_back(column);
    }
    // A light's attributes are found by its class and record id.
    out.lights = table.lights && objl && rcid;
    // out is filled even when false is returned.
    return out.chartIdColumn >= 0;
}

namespace {

// The chart's scale and bounds from its other fields.
void FinishChart(ChartRecord& chart) {
    chart.scale = ChartScale(chart.cscl, chart.intu);
    // The box starts inverted so that the first vertex sets every edge.
    LonLatBox bounds{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    const size_t dims = chart.coverage.Dimensions();
    // Stepping by the dimension count skips any Z value: coords 1,2,5,3,4,6 with three dimensions
    // give west 1, east 3, south 2, north 4.
    for (size_t i = 0; i + 1 < chart.coverage.coords.size(); i += dims) {
        bounds.west = std::min(bounds.west, chart.coverage.coords[i]);
        bounds.east = std::max(bounds.east, chart.coverage.coords[i]);
        bounds.south = std::min(bounds.south, chart.coverage.coords[i + 1]);
        bounds.north = std::max(bounds.north, chart.coverage.coords[i + 1]);
    }
    // Without this, a chart with no coverage would keep the DBL_MAX extremes.
    if (chart.coverage.Empty()) bounds = {};
    chart.bounds = bounds;
}

// The rectangle of a box as a one-polygon multi-polygon in degrees.
RowGeometry ExtentCoverage(const LonLatBox& box) {
    RowGeometry shape;
    shape.kind = ShapeKind::kMultiPolygon;
    shape.AddPoint(box.west, box.south);
    shape.AddPoint(box.east, box.south);
    shape.AddPoint(box.east, box.north);
    shape.AddPoint(box.west, box.north);
    // The first corner is repeated to close the ring.
    shape.AddPoint(box.west, box.south);
    shape.EndPath();
    shape.EndPolygon();
    return shape;
}

bool SameShape(const RowGeometry& a, const RowGeometry& b) {
    // Coordinates are compared exactly, so any change in a double counts as a different shape.
    return a.kind == b.kind && a.hasZ == b.hasZ && a.coords == b.coords && a.pathEnds == b.pathEnds &&
           a.polygonEnds == b.polygonEnds;
}

}  // namespace

std::string ServedName(std::string_view path, std::string_view dsnm) {
    if (!dsnm.empty()) return std::string(dsnm);
    const size_t slash = path.find_last_of("/\\");
    // "charts/a/US5.000" and "charts\a\US5.000" both give "US5.000"; a path without a separator is
    // returned whole.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<ChartRecord> AssembleCharts(ChartRows rows, ExtentCache& extents,
                                        const std::function<std::optional<LonLatBox>(int64_t)>& extent) {
    // Sorting by id lets find below use a binary search and gives the list its CHART_UID order.
    std::sort(rows.registry.begin(), rows.registry.end(),
              [](const RegistryRow& a, const RegistryRow& b) { return a.id < b.id; });
    std::vector<ChartRecord> list;
    list.reserve(rows.registry.size());
    for (RegistryRow& row : rows.registry) {
        ChartRecord chart;
        chart.id = row.id;
        chart.name = ServedName(row.path, row.dsnm);
        chart.cscl = row.scale;
        list.push_back(std::move(chart));
    }
    const auto find = [&list](int64_t id) -> ChartRecord* {
        auto at = std::lower_bound(list.begin(), list.end(), id,
                                   [](const ChartRecord& chart, int64_t key) { return chart.id < key; });
        // Rows whose id has no registry row get nullptr and are skipped.
        return at != list.end() && at->id == id ? &*at : nullptr;
    };
    for (const EditionRow& row : rows.editions) {
        if (ChartRecord* chart = find(row.id)) {
            // When several edition rows share an id, the last one read wins.
            chart->edtn = row.edtn;
            chart->updn = row.updn;
        }
    }
    std::vector<bool> covered(list.size(), false);
    for (CoverageRow& row : rows.coverage) {
        ChartRecord* chart = find(row.id);
        if (chart == nullptr) continue;
        // The coverage row's scale wins over the registry's.
        chart->cscl = row.cscl;
        // These are replaced even when the row's values are empty.
        chart->intu = row.intu;
        // A non-polygon or missing shape leaves coverage empty, but the chart still counts as
        // covered, so no extent is computed for it.
        if (row.shape && (row.shape->kind == ShapeKind::kMultiPolygon || row.shape->kind == ShapeKind::kPolygon)) {
            chart->coverage = std::move(*row.shape);
        }
        // The pointer difference is the chart's index in list.
        covered[static_cast<size_t>(chart - list.data())] = true;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        ChartRecord& chart = list[i];
        if (!covered[i]) {
            // extent runs only when the cache has no entry for this chart's id, name, edition and
            // update.
            const std::optional<LonLatBox> box = extents.Get(chart, [&] { return extent(chart.id); });
            if (box) chart.coverage = ExtentCoverage(*box);
        }
        // FinishChart runs after coverage is settled so the bounds describe it.
        FinishChart(chart);
    }
    // Sweep must follow every Get of this assembly; otherwise charts still in use would be
    // dropped.
    extents.Sweep();
    return list;
}

bool SameCharts(const std::vector<ChartRecord>& a, const std::vector<ChartRecord>& b) {
    // The comparison follows list order, and lists of different lengths are unequal; scale and
    // bounds are left out because they are derived from the compared fields.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ChartRecord& x, const ChartRecord& y) {
        return x.id == y.id && x.name == y.name && x.cscl == y.cscl && x.intu == y.intu && x.edtn == y.edtn &&
               x.updn == y.updn && SameShape(x.coverage, y.coverage);
    });
}

bool SameLayers(const std::vector<LayerInfo>& a, const std::vector<LayerInfo>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LayerInfo& x, const LayerInfo& y) {
        // Columns must match in order, by name and kind.
        return x.table == y.table && x.chartIdColumn == y.chartIdColumn && x.scaminColumn == y.scaminColumn &&
               x.lights == y.lights &&
               std::equal(x.columns.begin(), x.columns.end(), y.columns.begin(), y.columns.end(),
                          [](const ColumnInfo& c, const ColumnInfo& d) { return c.name == d.name && c.kind == d.kind; });
    });
}

}  // namespace keelson::tiles
