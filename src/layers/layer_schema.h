// The layer tables every target creates, described once: their columns and
// types, their geometry and the columns a row carries. The writers and the
// tile reader both read this list; it knows no database.
#pragma once

#include <cstddef>
#include <vector>

#include "layers/columns.h"

namespace keelson {

enum class Layer {
    AreaCommonA,
    AreaCommonL,
    AreaCommonM,
    LineCommonML,
    PointCommonIcon,
    PointSoundg,
    AreaDepare,
    AreaLndare,
    AreaDrgare,
    AreaObstrn,
    AreaDepareTiled,
    AreaLndareTiled,
};

struct LayerSchema {
    Layer layer;
    const char* prefix;
    // The columns after OBJL (the tile columns of the tiled layers follow
    // them; see DeclaredColumns).
    std::vector<Column> own;
    // The OGC name of the geometry type: POLYGON, POINTZ, ...
    const char* geometryType;
    // The columns a row carries, in the order the writer gives them;
    // Geometry is always the last.
    std::vector<const char*> written;
    // Tiled layers: one row per feature and tile piece; created by their
    // writers when missing rather than with the others.
    bool tiled = false;
};

// Every layer: the ten level layers, then the tiled ones.
const std::vector<LayerSchema>& AllLayers();
// The ten layers created for every chart level, in creation order.
const std::vector<LayerSchema>& LevelLayers();
const LayerSchema& SchemaOf(Layer layer);

// Every column of the table after PK_UID: CHARTID, RCID, OBJL, the own
// columns (and the tile columns of the tiled layers); Geometry not included.
std::vector<Column> DeclaredColumns(const LayerSchema& schema);
// The columns a layer gained after databases were first written with it
// (SCAMIN of the level layers): a table made before lacks them and gets them
// added, after its Geometry. Readers address columns by name.
std::vector<Column> LaterColumns(const LayerSchema& schema);
// The columns of the (CHARTID, RCID) key: with the tile and piece for the
// tiled layers.
std::vector<const char*> KeyColumns(const LayerSchema& schema);

}  // namespace keelson
