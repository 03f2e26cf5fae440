// Depth and land areas cut into the tiles of a Web-Mercator grid, one row
// per feature and tile. Not part of the conversion sequence; the tables are
// created by the writers when missing.
#include <cmath>
#include <cstdio>

#include <ogr_geometry.h>

#include "db/writer_support.h"
#include "numbers/number_text.h"

namespace keelson {
namespace {

// The grid's constants, exactly: they fix which tile a row belongs to.
constexpr double kEarthRadius = 6378137;
// Distances in metres along the projected x axis: a column is the offset from the west edge
// divided by the tile width.
constexpr double kHalfCircumference = 20037508.342789244;
constexpr double kCircumference = 40075016.68557849;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kLatitudeLimit = 1.4844222297453322;
constexpr double kQuarterTurn = 0.785398;  // rounded, as the grid was made
constexpr double kTanArgumentSouth = 0.04318688512733393;
constexpr double kTanArgumentNorth = 1.527609114872666;
constexpr double kHalfTurn = 1.5707963705062866;  // pi/2 in single precision

// One level's tiling: columns split the whole circumference evenly, and rows split the projected
// span northward from southEdge evenly.
struct Grid {
    double tileWidth;
    double southEdge;
    double tileHeight;
};

// Level n has 2^n tiles each way, so at level 1 tileWidth is half the circumference and tileHeight
// is half the span between the two edges.
Grid GridAt(int32_t level) {
    const double tiles = std::ldexp(1.0, level);
    const double south = kEarthRadius * std::log(std::tan(kTanArgumentSouth));
    const double north = kEarthRadius * std::log(std::tan(kTanArgumentNorth));
    return {kCircumference / tiles, south, (north - south) / tiles};
}

constexpr int32_t kDEPARE = 42;
constexpr int32_t kLNDARE = 71;

// Depth range value as in the depth layer: -10 when absent.
double DepthValue(const RuleContext& handler, const Feature& feature, const char* acronym) {
    std::string text = handler.AttributeValue(feature, acronym);
    if (text.empty()) text = "-10";
    return StrictNumber<double>(text).ValueOrThrow();  // may end the writer
}

}  // namespace

// Truncation picks the tile. At level 1, lon 90 gives (10018754 + 20037508) / 20037508 ≈ 1.5, so
// column 1; at level 0 every longitude below 180 gives column 0.
TileIndex LonLatToTile(double lon, double lat, int32_t level) {
    const Grid grid = GridAt(level);
    TileIndex tile;
    tile.level = level;
    tile.column = static_cast<int32_t>(
        (lon * kDegreesToRadians * kEarthRadius + kHalfCircumference) / grid.tileWidth);
    double phi = lat * kDegreesToRadians;
    // Latitude is clamped so the log-tan term stays finite near the poles, which pins extreme
    // points to the first or last row.
    if (phi < -kLatitudeLimit) phi = -kLatitudeLimit;
    if (phi > kLatitudeLimit) phi = kLatitudeLimit;
    tile.row = static_cast<int32_t>(
        (kEarthRadius * std::log(std::tan(phi * 0.5 + kQuarterTurn)) - grid.southEdge) /
        grid.tileHeight);
    return tile;
}

// Builds the area's polygon and intersects it with each tile of the chart level's grid that its
// envelope covers, giving one piece per polygon of each nonempty cut.
std::vector<TilePiece> DBH_Layers::TileArea(const AreaFeature& area) const {
    std::vector<TilePiece> pieces;
    const std::unique_ptr<OGRPolygon> polygon = AssembleRings(area, true);
    // An area whose rings assemble to nothing yields no pieces and so no rows.
    if (polygon->IsEmpty()) return pieces;
    OGREnvelope envelope;
    polygon->getEnvelope(&envelope);
    // Only degrees on the globe name tiles; anything else (raw or corrupt
    // coordinates) would make the tile loop run for ever.
    if (!(envelope.MinX >= -180 && envelope.MaxX <= 180 && envelope.MinY >= -90 &&
          envelope.MaxY <= 90)) {
        return pieces;
    }
    const int32_t level = chart->chartLevel;
    const Grid grid = GridAt(level);
    // MinX/MinY give the lowest column and row and MaxX/MaxY the highest, because both indices
    // grow eastward and northward.
    const TileIndex first = LonLatToTile(envelope.MinX, envelope.MinY, level);
    const TileIndex last = LonLatToTile(envelope.MaxX, envelope.MaxY, level);

    auto addPiece = [&](const OGRPolygon& part, int32_t x, int32_t y, int32_t index) {
        if (part.getExteriorRing() == nullptr) return;
        TilePiece piece;
        piece.geometry.kind = ShapeKind::kPolygon;
        AddPolygon(part, piece.geometry);
        piece.level = level;
        piece.column = x;
        piece.row = y;
        piece.piece = index;
        pieces.push_back(std::move(piece));
    };

    for (int32_t x = first.column; x <= last.column; ++x) {
        for (int32_t y = first.row; y <= last.row; ++y) {
            // Inverts the grid: tile edges go back from projected metres to degrees, with rows
            // going through the inverse Mercator formula, so the tile polygon lines up with
            // LonLatToTile.
            const double west = (x * grid.tileWidth - kHalfCircumference) / kEarthRadius * kRadiansToDegrees;
            const double east =
                ((x + 1) * grid.tileWidth - kHalfCircumference) / kEarthRadius * kRadiansToDegrees;
            const double south =
                (2 * std::atan(std::exp((y * grid.tileHeight + grid.southEdge) / kEarthRadius)) - kHalfTurn) *
                kRadiansToDegrees;
            const double north =
                (2 * std::atan(std::exp(((y + 1) * grid.tileHeight + grid.southEdge) / kEarthRadius)) -
                 kHalfTurn) *
                kRadiansToDegrees;
            OGRLinearRing ring;
            ring.addPoint(west, south);
            ring.addPoint(east, south);
            ring.addPoint(east, north);
            ring.addPoint(west, north);
            ring.closeRings();
            OGRPolygon tile;
            tile.addRing(&ring);

            // Intersection returns null when it fails; that tile then adds nothing and the loop
            // goes on.
            const std::unique_ptr<OGRGeometry> cut(polygon->Intersection(&tile));
            if (cut == nullptr) continue;
            switch (wkbFlatten(cut->getGeometryType())) {
                case wkbPolygon:
                    addPiece(*cut->toPolygon(), x, y, 0);
                    break;
                case wkbMultiPolygon: {
                    int32_t index = 0;
                    // Each polygon of a multipolygon cut gets its own index 0, 1, 2… within the
                    // tile; a member without an exterior ring is skipped but still uses up its
                    // index.
                    for (const OGRPolygon* member : *cut->toMultiPolygon()) addPiece(*member, x, y, index++);
                    break;
                }
                default:
                    break;  // empty, or touching only along an edge or at a corner
            }
        }
    }
    return pieces;
}

namespace {

// Fixed column order after the head and values: level, column, row, piece index.
void PieceColumns(LayerSink& row, const TilePiece& piece) {
    row.Int(piece.level);
    row.Int(piece.column);
    row.Int(piece.row);
    row.Int(piece.piece);
}

}  // namespace

// The table is opened even when the chart's coordinates are raw integers, but then no rows are
// written.
void DBH_Layers::ProcessAreaDEPARETiled() {
    const auto sink = OpenCounted(SchemaOf(Layer::AreaDepareTiled));
    if (!sink->Ready()) return;
    const bool usable = CoordinatesScaled();
    ForEachClassArea(*chart, kDEPARE, [&](const AreaFeature& area) {
        if (!usable) return;
        for (const TilePiece& piece : TileArea(area)) {
            RecordHead(*sink, chartUid, area.rcid, area.objl);
            // Each piece repeats the feature's head and both depths, so one area spread over k
            // tiles becomes k rows.
            sink->Double(DepthValue(*this, area, "DRVAL1"));
            sink->Double(DepthValue(*this, area, "DRVAL2"));
            PieceColumns(*sink, piece);
            sink->Geometry(piece.geometry);
            sink->EndRow();
        }
    });
}

void DBH_Layers::ProcessAreaLNDARETiled() {
    const auto sink = OpenCounted(SchemaOf(Layer::AreaLndareTiled));
    if (!sink->Ready()) return;
    const bool usable = CoordinatesScaled();
    ForEachClassArea(*chart, kLNDARE, [&](const AreaFeature& area) {
        if (!usable) return;
        for (const TilePiece& piece : TileArea(area)) {
            // Land pieces carry the area's names where depth pieces carry depths.
            NamedHead(*sink, chartUid, area.rcid, area.objl, AttributeValue(area, "OBJNAM"),
                      NationalAttributeValue(area, "NOBJNM"));
            PieceColumns(*sink, piece);
            sink->Geometry(piece.geometry);
            sink->EndRow();
        }
    });
}

}  // namespace keelson
