// A tile as a chart display draws it: at the tile's display scale, the
// charts whose range holds it, the largest scale first, each inside its
// coverage less the coverages of the charts before it; their rows with a
// SCAMIN that allows the scale; every shape in tile units.
#include "tiles/tile_maker.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "tiles/clip.h"
#include "tiles/light_text.h"
#include "tiles/mvt.h"

namespace keelson::tiles {
namespace {

constexpr char kCoverageLayer[] = "CHART_COVERAGE";

const Box kBufferedBox{-kBuffer, -kBuffer, kExtent + kBuffer, kExtent + kBuffer};

// Below this (square units) a region is only the seam of a set operation.
constexpr double kNegligibleArea = 1e-6;

// The shape in tile units, XY, same kind and parts.
RowGeometry Project(const RowGeometry& shape, const TileProjection& projection) {
    RowGeometry out;
    out.kind = shape.kind;
    out.pathEnds = shape.pathEnds;
    out.polygonEnds = shape.polygonEnds;
    const size_t dims = shape.Dimensions();
    out.coords.reserve(shape.PointCount() * 2);
    for (size_t i = 0; i + 1 < shape.coords.size(); i += dims) {
        out.AddPoint(projection.X(shape.coords[i]), projection.Y(shape.coords[i + 1]));
    }
    return out;
}

// Which sides of the box (degrees) a position lies beyond, one bit each.
int Beyond(const Box& box, double lon, double lat) {
    return (lon < box.minX ? 1 : 0) | (lon > box.maxX ? 2 : 0) | (lat < box.minY ? 4 : 0) | (lat > box.maxY ? 8 : 0);
}

// The stored shape (degrees) in tile units, for a clip to a box within
// `reach`: a run of positions all beyond one side of `reach` keeps only its
// first and last (the clip drops what lies between, and the line between
// them lies beyond that side too), so only what is near the tile costs a
// projection. The clip itself is made in tile units, on straight lines
// between projected positions, as a Mercator map draws them.
void ProjectNear(const RowGeometry& stored, const Box& reach, const TileProjection& projection, RowGeometry& out) {
    out.Clear();
    out.kind = stored.kind;
    out.polygonEnds = stored.polygonEnds;
    const size_t dims = stored.Dimensions();
    const double* c = stored.coords.data();
    const auto code = [&](size_t i) { return Beyond(reach, c[i * dims], c[i * dims + 1]); };
    const auto add = [&](size_t i) { out.AddPoint(projection.X(c[i * dims]), projection.Y(c[i * dims + 1])); };
    size_t begin = 0;
    for (const uint32_t end : stored.pathEnds) {
        size_t i = begin;
        while (i < end) {
            int common = code(i);
            size_t last = i;
            while (common != 0 && last + 1 < end && (common & code(last + 1)) != 0) common &= code(++last);
            add(i);
            if (last > i) add(last);
            i = last + 1;
        }
        out.EndPath();
        begin = end;
    }
}

RowGeometry BoxShape(const Box& box) {
    RowGeometry shape;
    shape.kind = ShapeKind::kPolygon;
    shape.AddPoint(box.minX, box.minY);
    shape.AddPoint(box.maxX, box.minY);
    shape.AddPoint(box.maxX, box.maxY);
    shape.AddPoint(box.minX, box.maxY);
    shape.AddPoint(box.minX, box.minY);
    shape.EndPath();
    return shape;
}

// Where one chart draws in this tile.
struct Region {
    const ChartRecord* chart = nullptr;
    bool outline = false;    // below its floor: its outline alone, no rows
    bool overscale = false;  // drawn enlarged past its range
    bool whole = false;  // the whole buffered tile
    Geometry shape;  // tile units, when not whole
    Prepared prepared;
    Box bounds;
};

// `geometry` ∩ `region`, falling back to a repaired geometry when GEOS
// refuses the one given (a ring clipped along the box may touch itself).
Geometry Intersect(const Geos& geos, const GEOSGeometry& region, const GEOSGeometry& geometry) {
    Geometry result = geos.Intersection(region, geometry);
    if (result) return result;
    const Geometry valid = geos.MakeValid(geometry);
    if (!valid) return nullptr;
    return geos.Intersection(region, *valid);
}

// The family of a shape: 0 points, 1 lines, 2 areas.
int Dimension(ShapeKind kind) {
    switch (kind) {
        case ShapeKind::kPoint:
        case ShapeKind::kMultiPoint:
            return 0;
        case ShapeKind::kLineString:
        case ShapeKind::kMultiLineString:
            return 1;
        case ShapeKind::kPolygon:
        case ShapeKind::kMultiPolygon:
            return 2;
    }
    return 0;
}

ShapeKind MultiKind(int dimension) {
    return dimension == 0 ? ShapeKind::kMultiPoint
                          : dimension == 1 ? ShapeKind::kMultiLineString : ShapeKind::kMultiPolygon;
}

// The stored shape (degrees) as the region draws it, in tile units: rejected
// by its box in degrees, projected, clipped to the buffered tile, cut to the
// region, simplified. False when nothing is left. `projected` is scratch.
bool Fit(const Geos& geos, const RowGeometry& stored, const Box& reach, const TileProjection& projection,
         const Region& region, RowGeometry& projected, RowGeometry& shape) {
    const int dimension = Dimension(stored.kind);
    if (dimension == 0) {
        shape.Clear();
        shape.kind = ShapeKind::kMultiPoint;
        const size_t dims = stored.Dimensions();
        for (size_t i = 0; i + 1 < stored.coords.size(); i += dims) {
            if (!reach.Contains(stored.coords[i], stored.coords[i + 1])) continue;
            const double x = projection.X(stored.coords[i]), y = projection.Y(stored.coords[i + 1]);
            if (!region.whole) {
                if (!region.bounds.Contains(x, y)) continue;
                const Geometry point = geos.Point(x, y);
                if (!point || !geos.Intersects(region.prepared, *point)) continue;
            }
            shape.AddPoint(x, y);
        }
        if (shape.Empty()) return false;
        if (shape.PointCount() == 1) shape.kind = ShapeKind::kPoint;
        return true;
    }
    const Box stretch = BoundsOf(stored);
    if (!stretch.Meets(reach)) return false;
    if (stretch.Within(reach)) {
        projected = Project(stored, projection);
        shape = projected;
    } else {
        ProjectNear(stored, reach, projection, projected);
        shape = dimension == 1 ? ClipLines(projected, kBufferedBox) : ClipPolygons(projected, kBufferedBox);
    }
    if (shape.Empty()) return false;
    if (!region.whole) {
        const Box bounds = BoundsOf(shape);
        if (!bounds.Meets(region.bounds)) return false;
        const Geometry rectangle = geos.Rectangle(bounds);
        if (!rectangle) return false;
        if (!geos.Contains(region.prepared, *rectangle)) {
            if (!geos.Intersects(region.prepared, *rectangle)) return false;
            Geometry near;
            if (dimension == 1) {
                near = geos.FromShape(shape);
            } else {
                // Only the part of the polygon around the region goes into
                // the overlay: clipped to the region's box, a unit wider,
                // so that where a ring clipped edge by edge runs along the
                // box it lies outside the region.
                const Box around{std::max(region.bounds.minX - 1, kBufferedBox.minX),
                                 std::max(region.bounds.minY - 1, kBufferedBox.minY),
                                 std::min(region.bounds.maxX + 1, kBufferedBox.maxX),
                                 std::min(region.bounds.maxY + 1, kBufferedBox.maxY)};
                const RowGeometry part = ClipPolygons(projected, around);
                if (part.Empty()) return false;
                near = geos.FromShape(part);
                if (near && !geos.IsValid(*near)) near = geos.MakeValid(*near);
            }
            if (!near) return false;
            const Geometry cut = Intersect(geos, *region.shape, *near);
            if (!cut) return false;
            RowGeometry parts;
            parts.kind = MultiKind(dimension);
            geos.AppendParts(*cut, dimension, parts);
            if (parts.Empty()) return false;
            shape = std::move(parts);
        }
    }
    Simplify(shape, kSimplifyUnits);
    return true;
}

// A row as read inside the read transaction, kept for the work after it.
struct CopiedValue {
    ValueKind kind;
    int64_t integer;
    double number;
    size_t textAt, textSize;
};
struct FetchedRow {
    int64_t chartId;
    RowGeometry stored;
    size_t valuesBegin, valuesEnd;  // in FetchedRows::values
    int64_t light = -1;             // in FetchedRows::lights
};
// A light's attributes (kLightAttributes) and the characteristic made of them.
struct FetchedLight {
    LightAttributes shown;
    std::string litvis;
    std::string characteristic;
};
struct FetchedRows {
    std::vector<std::vector<FetchedRow>> byLayer;  // parallel to the catalog's layers
    std::vector<CopiedValue> values;
    std::string texts;
    std::vector<FetchedLight> lights;

    void CopyLight(const LayerInfo& info, const StoredRow& row, FetchedRow& out) {
        const int first = static_cast<int>(info.columns.size());
        std::string given[kLightAttributeCount];
        bool any = false;
        for (int i = 0; i < kLightAttributeCount; ++i) {
            if (row.IsNull(first + i) || row.KindOf(first + i) != ValueKind::kText) continue;
            given[i] = row.Text(first + i);
            any = true;
        }
        if (!any) return;
        out.light = static_cast<int64_t>(lights.size());
        // In the order of kLightAttributes.
        lights.push_back({{given[3], given[4], given[0], given[5], given[6], given[2]}, given[1], {}});
    }

    // Each light's characteristic; the sectors at one position (same chart,
    // character, group, period and elevation) show theirs together.
    void MakeCharacteristics(const std::vector<FetchedRow>& rows) {
        using Key = std::tuple<int64_t, double, double, std::string, std::string, std::string, std::string>;
        std::map<Key, std::vector<size_t>> positions;
        for (const FetchedRow& row : rows) {
            if (row.light < 0 || row.stored.coords.size() < 2) continue;
            const LightAttributes& a = lights[static_cast<size_t>(row.light)].shown;
            positions[Key{row.chartId, row.stored.coords[0], row.stored.coords[1], a.litchr, a.siggrp, a.sigper,
                          a.height}]
                .push_back(static_cast<size_t>(row.light));
        }
        std::vector<LightAttributes> sectors;
        for (const auto& [key, members] : positions) {
            sectors.clear();
            for (const size_t light : members) sectors.push_back(lights[light].shown);
            const std::string text = LightCharacteristic(sectors);
            for (const size_t light : members) lights[light].characteristic = text;
        }
    }

    void Copy(const LayerInfo& info, const StoredRow& row, FetchedRow& out) {
        if (info.lights) CopyLight(info, row, out);
        out.valuesBegin = values.size();
        for (size_t c = 0; c < info.columns.size(); ++c) {
            const int column = static_cast<int>(c);
            CopiedValue value{ValueKind::kOther, 0, 0, 0, 0};
            if (!row.IsNull(column)) value.kind = row.KindOf(column);
            switch (value.kind) {
                case ValueKind::kInteger:
                    value.integer = row.Int(column);
                    break;
                case ValueKind::kDouble:
                    value.number = row.Double(column);
                    break;
                case ValueKind::kText: {
                    const std::string_view text = row.Text(column);
                    value.textAt = texts.size();
                    value.textSize = text.size();
                    texts.append(text.data(), text.size());
                    break;
                }
                case ValueKind::kOther:
                    break;
            }
            values.push_back(value);
        }
        out.valuesEnd = values.size();
    }

    // The row's stored columns, NULLs left out, then a sounding's depth.
    void AddProperties(MvtLayer& layer, const LayerInfo& info, const FetchedRow& row) const {
        for (size_t i = row.valuesBegin; i < row.valuesEnd; ++i) {
            const CopiedValue& copied = values[i];
            MvtValue value;
            switch (copied.kind) {
                case ValueKind::kInteger:
                    value.kind = MvtValue::Kind::kInt;
                    value.integer = copied.integer;
                    break;
                case ValueKind::kDouble:
                    value.kind = MvtValue::Kind::kDouble;
                    value.number = copied.number;
                    break;
                case ValueKind::kText:
                    value.kind = MvtValue::Kind::kText;
                    value.text = std::string_view(texts).substr(copied.textAt, copied.textSize);
                    break;
                case ValueKind::kOther:
                    continue;
            }
            layer.Property(info.columns[i - row.valuesBegin].name, value);
        }
        if (row.light >= 0) {
            const FetchedLight& light = lights[static_cast<size_t>(row.light)];
            const std::pair<const char*, const std::string*> shown[] = {
                {"COLOUR", &light.shown.colour}, {"LITVIS", &light.litvis}, {"VALNMR", &light.shown.valnmr},
                {kLightCharacteristic, &light.characteristic}};
            MvtValue value;
            value.kind = MvtValue::Kind::kText;
            for (const auto& [name, text] : shown) {
                if (text->empty()) continue;
                value.text = *text;
                layer.Property(name, value);
            }
        }
        if (info.soundings && row.stored.hasZ && row.stored.kind == ShapeKind::kPoint) {
            MvtValue depth;
            depth.kind = MvtValue::Kind::kDouble;
            depth.number = row.stored.coords[2];
            layer.Property("DEPTH", depth);
        }
    }
};

}  // namespace

std::optional<ContentZooms> ChartContentZooms(const ChartRecord& chart) {
    if (!chart.scale || chart.coverage.Empty()) return std::nullopt;
    const std::optional<ZoomRange> range = ChartZooms(*chart.scale, chart.bounds.south, chart.bounds.north);
    // A scale so small that every zoom enlarges it past its range: -1.
    const int rangeEnd = range ? range->max : -1;
    ContentZooms zooms;
    zooms.floor = FloorZoom(chart.bounds);
    zooms.lastBaked = std::clamp(rangeEnd + kOverscaleZooms, 0, kMaxZoom);
    zooms.last = std::max(zooms.lastBaked, kShownToZoom);
    return zooms;
}

std::optional<ZoomRange> ChartZoomRange(const ChartRecord& chart) {
    const std::optional<ContentZooms> zooms = ChartContentZooms(chart);
    if (!zooms || zooms->floor > zooms->last) return std::nullopt;
    return ZoomRange{zooms->floor, zooms->last};
}

void TileMaker::Refresh(const Catalog& catalog) {
    if (catalog.generation == generation_) return;
    coverages_.clear();
    worldCoverages_.clear();
    generation_ = catalog.generation;
}

const TileMaker::Coverage& TileMaker::CoverageOf(const ChartRecord& chart) {
    auto [at, added] = coverages_.try_emplace(chart.id);
    if (added && !chart.coverage.Empty()) {
        at->second.degrees = geos_.FromShape(chart.coverage);
        if (at->second.degrees) at->second.prepared = geos_.Prepare(*at->second.degrees);
        at->second.zooms = ChartContentZooms(chart);
    }
    return at->second;
}

const RowGeometry& TileMaker::WorldCoverage(const ChartRecord& chart, int z) {
    auto [at, added] = worldCoverages_.try_emplace({chart.id, z});
    // Tile (z, 0, 0)'s units are the world's at zoom z: its origin is 0.
    if (added) at->second = Project(chart.coverage, TileProjection({z, 0, 0}));
    return at->second;
}

std::string TileMaker::Make(const TileAddress& tile) {
    const double displayScale = DisplayScale(tile.z, CentreLatitude(tile));
    const LonLatBox box = TileBounds(tile, kBuffer);
    const TileProjection projection(tile);
    const Geometry tileDegrees = geos_.Rectangle({box.west, box.south, box.east, box.north});
    if (!tileDegrees) throw std::runtime_error("GEOS could not make a rectangle");

    // Inside the read transaction only what must see the database: which
    // charts may draw here, and their rows, copied out. The set operations
    // and the encoding come after it, so a writer waits for the reading alone.
    struct Candidate {
        const ChartRecord* chart;
        bool outline;
        RangeDistance range;
        bool whole;  // its coverage holds the whole buffered tile
    };
    std::vector<Candidate> candidates;
    FetchedRows fetched;
    const Catalog* catalog = nullptr;
    // Read as the catalog stood at the last read; should the database have
    // moved since, once more with the catalog brought up to date.
    for (const ReadPurpose purpose : {ReadPurpose::kRows, ReadPurpose::kCatalog}) {
        candidates.clear();
        fetched = FetchedRows();
        const ReadScope read(store_, purpose);
        catalog = &read.catalog();
        Refresh(*catalog);
        std::vector<Candidate> near;
        for (const ChartRecord& chart : catalog->charts) {
            if (!chart.scale || chart.coverage.Empty() || !chart.bounds.Meets(box)) continue;
            const std::optional<ContentZooms> zooms = CoverageOf(chart).zooms;
            if (!zooms || tile.z > zooms->last) continue;
            Candidate candidate{&chart, tile.z < zooms->floor, {}, false};
            if (!candidate.outline) candidate.range = DistanceFromRange(*chart.scale, displayScale);
            near.push_back(candidate);
        }
        // One chart per place, in this order: charts whose content is drawn
        // before those outlined; the chart whose range holds the display
        // scale, else the one nearest to it; then the larger scale, then the
        // lower CHARTID.
        std::sort(near.begin(), near.end(), [](const Candidate& a, const Candidate& b) {
            return std::make_tuple(a.outline, a.range.distance, *a.chart->scale, a.chart->id) <
                   std::make_tuple(b.outline, b.range.distance, *b.chart->scale, b.chart->id);
        });
        for (Candidate& candidate : near) {
            const Coverage& coverage = CoverageOf(*candidate.chart);
            if (!coverage.degrees || !geos_.Intersects(coverage.prepared, *tileDegrees)) continue;
            candidate.whole = geos_.Contains(coverage.prepared, *tileDegrees);
            candidates.push_back(candidate);
            if (candidate.whole) break;  // nothing is left for the charts after it
        }
        RowFilter filter;
        filter.box = box;
        filter.displayScale = displayScale;
        for (const Candidate& candidate : candidates) {
            if (!candidate.outline) filter.charts.push_back(candidate.chart->id);
        }
        std::sort(filter.charts.begin(), filter.charts.end());
        fetched.byLayer.resize(catalog->layers.size());
        const bool current = store_.Rows(filter, [&](size_t layer, const StoredRow& row) {
            const LayerInfo& info = catalog->layers[layer];
            FetchedRow copy;
            if (!row.Geometry(copy.stored)) return;
            copy.chartId = row.Int(info.chartIdColumn);
            fetched.Copy(info, row, copy);
            fetched.byLayer[layer].push_back(std::move(copy));
        });
        if (current) break;
    }
    if (candidates.empty()) return {};

    // Each chart draws inside its coverage less what the charts before it took.
    std::vector<Region> regions;
    const Geometry tileUnits = geos_.Rectangle(kBufferedBox);
    if (!tileUnits) throw std::runtime_error("GEOS could not make a rectangle");
    // The tile's origin in the world units of its zoom, taken off a world
    // position as TileProjection takes it off: the same coordinates to the bit.
    const double originX = static_cast<double>(tile.x) * kExtent, originY = static_cast<double>(tile.y) * kExtent;
    RowGeometry units;
    Geometry taken;
    for (const Candidate& candidate : candidates) {
        const ChartRecord* chart = candidate.chart;
        const bool whole = candidate.whole;
        Geometry clip;
        if (!whole) {
            units = WorldCoverage(*chart, tile.z);
            for (size_t i = 0; i + 1 < units.coords.size(); i += 2) {
                units.coords[i] -= originX;
                units.coords[i + 1] -= originY;
            }
            const Geometry coverage = geos_.FromShape(units);
            if (coverage) clip = Intersect(geos_, *tileUnits, *coverage);
            if (!clip || geos_.Area(*clip) < kNegligibleArea) continue;
        }
        const GEOSGeometry& mine = whole ? *tileUnits : *clip;
        Region region;
        region.chart = chart;
        region.outline = candidate.outline;
        region.overscale = candidate.range.overscale;
        if (!taken) {
            region.whole = whole;
            if (!whole) region.shape = geos_.Clone(*clip);
        } else {
            region.shape = geos_.Difference(mine, *taken);
        }
        if (whole) {
            taken = geos_.Clone(*tileUnits);
        } else {
            Geometry joined = taken ? geos_.Union(*taken, *clip) : geos_.Clone(*clip);
            if (joined) taken = std::move(joined);
        }
        if (!region.whole) {
            if (!region.shape || geos_.Area(*region.shape) < kNegligibleArea) continue;
            region.prepared = geos_.Prepare(*region.shape);
            region.bounds = geos_.Bounds(*region.shape);
        }
        regions.push_back(std::move(region));
    }
    if (regions.empty()) return {};
    const auto regionOf = [&regions](int64_t chartId) -> const Region* {
        for (const Region& region : regions) {
            if (region.chart->id == chartId) return &region;
        }
        return nullptr;
    };

    for (size_t l = 0; l < catalog->layers.size(); ++l) {
        if (catalog->layers[l].lights) fetched.MakeCharacteristics(fetched.byLayer[l]);
    }

    std::string bytes;
    MvtGeometry geometry;
    RowGeometry shape, projected;
    const Box reach{box.west, box.south, box.east, box.north};
    for (size_t l = 0; l < catalog->layers.size(); ++l) {
        const LayerInfo& info = catalog->layers[l];
        MvtLayer layer(info.table);
        for (const FetchedRow& row : fetched.byLayer[l]) {
            const Region* region = regionOf(row.chartId);
            if (region == nullptr || !Fit(geos_, row.stored, reach, projection, *region, projected, shape) ||
                !WalkShape(shape, geometry) || geometry.Commands().empty()) {
                continue;
            }
            layer.BeginFeature(geometry);
            fetched.AddProperties(layer, info, row);
            layer.EndFeature();
        }
        if (!layer.Empty()) layer.AppendTo(bytes);
    }

    MvtLayer coverageLayer(kCoverageLayer);
    for (const Region& region : regions) {
        shape.Clear();
        if (region.whole) {
            shape = BoxShape(kBufferedBox);
        } else {
            shape.kind = ShapeKind::kMultiPolygon;
            geos_.AppendParts(*region.shape, 2, shape);
            Simplify(shape, kSimplifyUnits);
        }
        if (!WalkShape(shape, geometry) || geometry.Commands().empty()) continue;
        const ChartRecord& chart = *region.chart;
        coverageLayer.BeginFeature(geometry);
        MvtValue value;
        value.integer = chart.id;
        coverageLayer.Property("CHARTID", value);
        value.kind = MvtValue::Kind::kText;
        value.text = chart.name;
        coverageLayer.Property("CHART_NAME", value);
        value.kind = MvtValue::Kind::kInt;
        if (chart.cscl) {
            value.integer = *chart.cscl;
            coverageLayer.Property("CSCL", value);
        }
        if (chart.intu) {
            value.integer = *chart.intu;
            coverageLayer.Property("INTU", value);
        }
        value.integer = region.overscale ? 1 : 0;
        coverageLayer.Property("OVERSCALE", value);
        value.kind = MvtValue::Kind::kText;
        value.text = region.outline ? "outline" : "content";
        coverageLayer.Property("SHOWN", value);
        coverageLayer.EndFeature();
    }
    if (!coverageLayer.Empty()) coverageLayer.AppendTo(bytes);
    return bytes;
}

std::vector<std::pair<int64_t, int64_t>> TileMaker::TilesMeetingCoverage(int z, const std::optional<LonLatBox>& box) {
    const ReadScope read(store_);
    const Catalog& catalog = read.catalog();
    Refresh(catalog);
    std::set<std::pair<int64_t, int64_t>> tiles;
    for (const ChartRecord& chart : catalog.charts) {
        if (!chart.scale || chart.coverage.Empty()) continue;
        const Coverage& coverage = CoverageOf(chart);
        if (!coverage.zooms || z > coverage.zooms->lastBaked) continue;
        LonLatBox area = chart.bounds;
        if (box) {
            if (!box->Meets(area)) continue;
            area = {std::max(area.west, box->west), std::max(area.south, box->south), std::min(area.east, box->east),
                    std::min(area.north, box->north)};
        }
        const TileSpan span = TilesMeeting(z, area);
        for (int64_t y = span.minY; y <= span.maxY; ++y) {
            for (int64_t x = span.minX; x <= span.maxX; ++x) {
                if (tiles.count({x, y}) != 0) continue;
                const LonLatBox bounds = TileBounds({z, x, y});
                const Geometry rectangle = geos_.Rectangle({bounds.west, bounds.south, bounds.east, bounds.north});
                if (rectangle && geos_.Intersects(coverage.prepared, *rectangle)) tiles.emplace(x, y);
            }
        }
    }
    return {tiles.begin(), tiles.end()};
}

}  // namespace keelson::tiles
