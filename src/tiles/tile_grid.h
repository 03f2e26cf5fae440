// The XYZ tile grid in Web Mercator (EPSG:3857), the display scale of a
// tile and the scale range in which a chart is drawn.
#pragma once

#include <cstdint>
#include <optional>

namespace keelson::tiles {

inline constexpr int kMaxZoom = 30;
inline constexpr int kExtent = 4096;  // MVT units across a tile
inline constexpr int kBuffer = 64;    // units drawn beyond each edge
inline constexpr int kTilePixels = 512;  // CSS pixels a tile is drawn at
inline constexpr double kPixelMetres = 0.00028;  // the standard rendering pixel
inline constexpr double kEquator = 40075016.686;  // metres

struct TileAddress {
    int z = 0;
    int64_t x = 0;
    int64_t y = 0;  // from the north
};

// True when z is within 0..kMaxZoom and x, y within the grid of z.
bool ValidTile(int z, int64_t x, int64_t y);

struct LonLatBox {
    double west = 0, south = 0, east = 0, north = 0;
    bool Meets(const LonLatBox& other) const {
        return west <= other.east && other.west <= east && south <= other.north && other.south <= north;
    }
};

inline constexpr double kMaxLatitude = 85.0511287798066;

// The tile's box in degrees, widened by `buffer` tile units on each side.
LonLatBox TileBounds(const TileAddress& tile, double buffer = 0);
// Latitude of the tile's centre.
double CentreLatitude(const TileAddress& tile);

// Degrees to the units of one tile (x to the east, y down, 0..kExtent
// across the tile).
class TileProjection {
public:
    explicit TileProjection(const TileAddress& tile);
    double X(double lon) const;
    double Y(double lat) const;

private:
    double scale_;  // units per world width
    double originX_, originY_;
};

// Scale denominator of one CSS pixel at zoom z and latitude (degrees).
double DisplayScale(int z, double latitude);

// The nominal compilation scale of a navigational purpose (INTU 1-6).
std::optional<int64_t> NominalScale(std::optional<int64_t> intu);
// The scale a chart is drawn by: its CSCL when positive, else its INTU's.
std::optional<int64_t> ChartScale(std::optional<int64_t> cscl, std::optional<int64_t> intu);
// A chart's range of display scales is CSCL / 32 to 4 * CSCL.

// The zooms at which a chart of `scale` is drawn somewhere between the
// latitudes south and north (degrees); nullopt when none of 0..kMaxZoom.
struct ZoomRange {
    int min = 0, max = 0;
};
std::optional<ZoomRange> ChartZooms(int64_t scale, double south, double north);

// A chart's content is drawn from the zoom at which its coverage spans this
// many CSS pixels in its longer direction; below it only its outline shows.
inline constexpr double kFloorPixels = 16;
// The first zoom at which the box spans kFloorPixels (0..kMaxZoom).
int FloorZoom(const LonLatBox& box);

// Past its range a chart is still drawn where no chart's range holds the
// display scale: zoomed out, thinned by SCAMIN, down to its floor; zoomed in
// (overscale) to at least kShownToZoom. Tiles are listed for baking only to
// kOverscaleZooms past its range, so that a small-scale chart does not fill
// a continent with tiles at deep zooms.
inline constexpr int kShownToZoom = 18;
inline constexpr int kOverscaleZooms = 2;

// How far the display scale lies outside the chart's range, as a ratio's
// logarithm: 0 inside it (the ends included). `overscale` says whether it lies beyond the large
// end (the chart enlarged more than 32 times).
struct RangeDistance {
    double distance = 0;
    bool overscale = false;
};
RangeDistance DistanceFromRange(int64_t scale, double displayScale);

// The tiles of zoom z that meet a box in degrees (clamped to the grid).
struct TileSpan {
    int64_t minX = 0, minY = 0, maxX = -1, maxY = -1;
};
TileSpan TilesMeeting(int z, const LonLatBox& box);

}  // namespace keelson::tiles
