// Web Mercator tile arithmetic and the display-scale rules.
#include "tiles/tile_grid.h"

#include <algorithm>
#include <cmath>

namespace keelson::tiles {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The number of tiles across the world at zoom z, 2^z; for example, z = 3 gives 8.
double WorldTiles(int z) { return std::ldexp(1.0, z); }

// Mercator y of a latitude, 0 at the north edge of the grid, 1 at the south.
double MercatorY(double lat) {
    // Clamping keeps tan finite near the poles. kMaxLatitude is where Mercator y reaches 0 and 1,
    // so clamped latitudes stay on the grid.
    lat = std::clamp(lat, -kMaxLatitude, kMaxLatitude);
    const double phi = lat * kPi / 180;
    return 0.5 - std::log(std::tan(kPi / 4 + phi / 2)) / (2 * kPi);
}

// The inverse of MercatorY: 0.5 gives latitude 0, and 0 gives kMaxLatitude.
double LatitudeOf(double mercatorY) { return std::atan(std::sinh(kPi * (1 - 2 * mercatorY))) * 180 / kPi; }

// Scale denominator of a pixel at zoom z where the cosine of the latitude is c.
double ScaleAt(int z, double cosine) { return kEquator * cosine / (kTilePixels * WorldTiles(z)) / kPixelMetres; }

}  // namespace

bool ValidTile(int z, int64_t x, int64_t y) {
    if (z < 0 || z > kMaxZoom) return false;
    const int64_t size = int64_t{1} << z;
    return x >= 0 && x < size && y >= 0 && y < size;
}

LonLatBox TileBounds(const TileAddress& tile, double buffer) {
    const double n = WorldTiles(tile.z);
    // Buffer units become a fraction of a tile. For example, 64 / 4096 is 1/64 of a tile on each
    // side.
    const double margin = buffer / kExtent;
    const double left = (static_cast<double>(tile.x) - margin) / n;
    const double right = (static_cast<double>(tile.x) + 1 + margin) / n;
    const double top = (static_cast<double>(tile.y) - margin) / n;
    const double bottom = (static_cast<double>(tile.y) + 1 + margin) / n;
    LonLatBox box;
    box.west = left * 360 - 180;
    box.east = right * 360 - 180;
    // Mercator y is clamped to the grid before inversion. A buffer reaching past the top or bottom
    // row then stretches the box to the pole, so the box still covers the edge rows.
    box.north = LatitudeOf(std::max(top, 0.0));
    box.south = LatitudeOf(std::min(bottom, 1.0));
    if (top < 0) box.north = 90;
    if (bottom > 1) box.south = -90;
    return box;
}

double CentreLatitude(const TileAddress& tile) {
    // Uses the row's Mercator middle, not the mean of its edge latitudes.
    return LatitudeOf((static_cast<double>(tile.y) + 0.5) / WorldTiles(tile.z));
}

// scale_ is the world width in tile units at this zoom; subtracting the origin puts the tile's
// north-west corner at 0, 0.
TileProjection::TileProjection(const TileAddress& tile)
    : scale_(WorldTiles(tile.z) * kExtent),
      originX_(static_cast<double>(tile.x) * kExtent),
      originY_(static_cast<double>(tile.y) * kExtent) {}

double TileProjection::X(double lon) const { return (lon + 180) / 360 * scale_ - originX_; }

double TileProjection::Y(double lat) const { return MercatorY(lat) * scale_ - originY_; }

double DisplayScale(int z, double latitude) { return ScaleAt(z, std::cos(latitude * kPi / 180)); }

std::optional<int64_t> NominalScale(std::optional<int64_t> intu) {
    static constexpr int64_t kScales[] = {3000000, 700000, 180000, 45000, 12000, 4000};
    if (!intu || *intu < 1 || *intu > 6) return std::nullopt;
    return kScales[*intu - 1];
}

std::optional<int64_t> ChartScale(std::optional<int64_t> cscl, std::optional<int64_t> intu) {
    if (cscl && *cscl > 0) return cscl;
    return NominalScale(intu);
}

std::optional<ZoomRange> ChartZooms(int64_t scale, double south, double north) {
    south = std::clamp(south, -kMaxLatitude, kMaxLatitude);
    north = std::clamp(north, -kMaxLatitude, kMaxLatitude);
    if (south > north) std::swap(south, north);
    const auto cosine = [](double lat) { return std::cos(lat * kPi / 180); };
    // The smallest and largest cosine over the latitudes between.
    const double low = std::min(cosine(south), cosine(north));
    // The cosine peaks at 1 on the equator. Otherwise it is largest at the edge nearer the
    // equator.
    const double high = (south <= 0 && north >= 0) ? 1.0 : std::max(cosine(south), cosine(north));
    const auto s = static_cast<double>(scale);
    int min = -1, max = -1;
    for (int z = 0; z <= kMaxZoom; ++z) {
        // Display scale halves with each zoom, so the first z at which the smallest display scale
        // over the band is at most 4 * scale is the minimum zoom.
        if (min < 0 && ScaleAt(z, low) <= 4 * s) min = z;
        // This keeps the last zoom still at or above scale / 32. For example, scale 45000 near the
        // equator: ScaleAt(0, 1) ≈ 279541132, which stays ≥ 1406.25 up to z = 17.
        if (ScaleAt(z, high) >= s / 32) max = z;
    }
    if (min < 0 || max < min) return std::nullopt;
    return ZoomRange{min, max};
}

int FloorZoom(const LonLatBox& box) {
    // A box whose east lies west of its west has width 0.
    const double width = std::max(box.east - box.west, 0.0) / 360;
    const double height = std::max(MercatorY(box.south) - MercatorY(box.north), 0.0);
    const double span = std::max(width, height) * kTilePixels;
    for (int z = 0; z < kMaxZoom; ++z) {
        // The span in pixels doubles with each zoom. For example, a 1-degree-wide box is about
        // 1.42 px at z = 0 and first reaches 16 at z = 4.
        if (span * WorldTiles(z) >= kFloorPixels) return z;
    }
    // Reached when no zoom below kMaxZoom gives kFloorPixels.
    return kMaxZoom;
}

RangeDistance DistanceFromRange(int64_t scale, double displayScale) {
    const auto s = static_cast<double>(scale);
    // The distance is the log of the ratio; for example, a display scale of 8 * scale gives log 2
    // ≈ 0.69.
    if (displayScale > 4 * s) return {std::log(displayScale / (4 * s)), false};
    if (displayScale < s / 32) return {std::log(s / 32 / displayScale), true};
    return {};
}

TileSpan TilesMeeting(int z, const LonLatBox& box) {
    const double n = WorldTiles(z);
    const auto last = static_cast<int64_t>(n) - 1;
    const auto column = [&](double lon) {
        // Clamping keeps longitude 180, which would give column n, in the last column.
        return std::clamp(static_cast<int64_t>(std::floor((lon + 180) / 360 * n)), int64_t{0}, last);
    };
    const auto row = [&](double lat) {
        return std::clamp(static_cast<int64_t>(std::floor(MercatorY(lat) * n)), int64_t{0}, last);
    };
    TileSpan span;
    span.minX = column(box.west);
    span.maxX = column(box.east);
    // Rows count from the north, so the north edge gives the smallest row.
    span.minY = row(box.north);
    span.maxY = row(box.south);
    return span;
}

}  // namespace keelson::tiles
