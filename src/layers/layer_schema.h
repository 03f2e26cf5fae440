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
    FeatureAttributes,
    FeatureCollection,
};

struct LayerSchema {
    Layer layer;
    const char* prefix;
    // The columns after OBJL (the tile columns of the tiled layers follow
    // them; see DeclaredColumns).
    std::vector<Column> own;
    // The OGC name of the geometry type: POLYGON, POINTZ, ...; null for
    // FEATURE_ATTRIBUTES, a table without geometry named by its prefix alone.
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

// FEATURE_ATTRIBUTES: one row per feature of a chart (deleted ones left
// out), beside the layers and no layer itself: CHARTID, RCID (the feature
// record's, soundings included as their one SOUNDG feature), OBJL, ACRONYM
// (the class acronym, empty when the catalogue lacks it) and ATTRIBUTES, a
// JSON object of every attribute in the cell's order, {"OBJNAM": "Deer
// Island", "COLOUR": "1,3", ...}, each value a string as the cell encodes
// it. Keyed by (CHARTID, RCID); written in the chart's transaction and
// removed with its layer rows.
inline constexpr const char* kFeatureAttributesTable = "FEATURE_ATTRIBUTES";
const LayerSchema& FeatureAttributesSchema();

// FEATURE_COLLECTION: the members of a chart's collections (C_AGGR, C_ASSO,
// C_STAC), one row per FFPT pointer of a collection feature: CHARTID, RCID,
// OBJL, ACRONYM and OBJNAM of the collection; SEQ (the pointer's place,
// from 1), RIND, MEMBER_LNAM (AGEN, FIDN, FIDS as 4, 8 and 4 upper-case hex
// digits) and, when the chart holds a feature of that LNAM, its
// MEMBER_RCID, MEMBER_OBJL and MEMBER_ACRONYM (NULL otherwise). Keyed by
// (CHARTID, RCID, SEQ) and found by (CHARTID, MEMBER_RCID); written and
// removed with FEATURE_ATTRIBUTES. A database written before it lacks it.
inline constexpr const char* kFeatureCollectionTable = "FEATURE_COLLECTION";
const LayerSchema& FeatureCollectionSchema();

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
