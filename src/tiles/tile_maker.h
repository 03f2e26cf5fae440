// One vector tile from a store: which charts are drawn where, which rows,
// and their geometry in tile units, clipped, cut, simplified and encoded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tiles/geos_shapes.h"
#include "tiles/store.h"
#include "tiles/tile_grid.h"

namespace keelson::tiles {

// The property of a light's characteristic ("Fl(2)G.6s12m5M") in the
// point-icon layer; beside it COLOUR, LITVIS and VALNMR as the cell gives them.
inline constexpr char kLightCharacteristic[] = "LIGHT_CHARACTERISTIC";

// Simplification tolerance in tile units: a quarter of a CSS pixel.
inline constexpr double kSimplifyUnits = 0.25 * kExtent / kTilePixels;

// The zooms at which a chart is drawn, by its scale and its coverage's box.
struct ContentZooms {
    int floor = 0;      // its content from here on; below, its outline alone
    int last = 0;       // the deepest zoom its content is drawn at
    int lastBaked = 0;  // the deepest zoom whose tiles are listed for it
};
std::optional<ContentZooms> ChartContentZooms(const ChartRecord& chart);

// The zooms at which the chart's content is drawn somewhere (floor to last);
// nullopt for a chart without a scale or coverage.
std::optional<ZoomRange> ChartZoomRange(const ChartRecord& chart);

// Makes tiles from one store; keeps what it prepared of each chart's
// coverage while the catalog stays the same. One thread at a time.
class TileMaker {
public:
    explicit TileMaker(TileStore& store) : store_(store) {}

    // The MVT bytes; empty when nothing is drawn.
    std::string Make(const TileAddress& tile);

    // The (x, y) of zoom z within `box` that meet the coverage of a chart
    // drawn or outlined there, to at most kOverscaleZooms past its range.
    std::vector<std::pair<int64_t, int64_t>> TilesMeetingCoverage(int z, const std::optional<LonLatBox>& box);

    TileStore& store() { return store_; }

private:
    struct Coverage {
        Geometry degrees;
        Prepared prepared;
        std::optional<ContentZooms> zooms;
    };
    // The chart's coverage in degrees, prepared for containment tests.
    const Coverage& CoverageOf(const ChartRecord& chart);
    // The chart's coverage projected into the world units of zoom z (tile
    // units plus the tile's origin): made once per chart and zoom.
    const RowGeometry& WorldCoverage(const ChartRecord& chart, int z);
    void Refresh(const Catalog& catalog);

    TileStore& store_;
    Geos geos_;  // declared before every geometry it frees
    uint64_t generation_ = 0;
    std::map<int64_t, Coverage> coverages_;
    std::map<std::pair<int64_t, int>, RowGeometry> worldCoverages_;
};

}  // namespace keelson::tiles
