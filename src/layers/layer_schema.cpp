// The layer tables every target creates: their columns and types, their
// geometry and the columns a row carries.
#include "layers/layer_schema.h"

#include <cstddef>

namespace keelson {
namespace {

using Names = std::vector<const char*>;

// The columns shared by several layers, defined once so that every layer naming one declares the
// same name and type.
constexpr Column kObjnam{"OBJNAM", ColumnType::kText};
constexpr Column kNobjnm{"NOBJNM", ColumnType::kText};
constexpr Column kDrval1{"DRVAL1", ColumnType::kDouble};
constexpr Column kDrval2{"DRVAL2", ColumnType::kDouble};
// The column every level layer ends with: the feature's SCAMIN. Tables made
// before it existed get it added, after their Geometry (LaterColumns).
constexpr Column kScamin{"SCAMIN", ColumnType::kInteger};

// These build the columns that belong to a single layer, pairing the name with its type; every
// caller here passes a string literal.
Column Integer(const char* name) { return {name, ColumnType::kInteger}; }
Column Double(const char* name) { return {name, ColumnType::kDouble}; }
Column Text(const char* name) { return {name, ColumnType::kText}; }

}  // namespace

// The list is built once, on the first call, and every later call returns the same vector.
// SchemaOf indexes it by Layer value, so the entries must stay in the enum's order: AreaCommonA at
// 0 through AreaLndareTiled at 11. LevelLayers takes the first ten, so the tiled entries must stay
// last.
const std::vector<LayerSchema>& AllLayers() {
    static const std::vector<LayerSchema> layers = {
        {Layer::AreaCommonA, "AREA_COMMON_A_", {kObjnam, kNobjnm, Integer("FillType"), kScamin}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "FillType", "SCAMIN", "Geometry"}},
        {Layer::AreaCommonL, "AREA_COMMON_L_", {kObjnam, kNobjnm, Integer("LineType"), kScamin}, "LINESTRING",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "LineType", "SCAMIN", "Geometry"}},
        {Layer::AreaCommonM, "AREA_COMMON_M_",
         {kObjnam, kNobjnm, Text("MarkerName1"), Text("MarkerName2"), Double("ORIENT"), kScamin}, "POINT",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "MarkerName1", "MarkerName2", "ORIENT", "SCAMIN",
               "Geometry"}},
        {Layer::LineCommonML, "LINE_COMMON_ML_", {kObjnam, kNobjnm, Integer("CATEGORY"), kScamin},
         "MULTILINESTRING", Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "CATEGORY", "SCAMIN", "Geometry"}},
        {Layer::PointCommonIcon, "POINT_COMMON_ICON_",
         {kObjnam, kNobjnm, Integer("CATEGORY"), Integer("CATEGORY_S"), Double("VAL1"), Double("VAL2"), kScamin},
         "POINT",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "CATEGORY", "VAL1", "VAL2", "SCAMIN", "Geometry"}},
        {Layer::PointSoundg, "POINT_SOUNDG_", {kObjnam, kNobjnm, kScamin}, "POINTZ",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "SCAMIN", "Geometry"}},
        {Layer::AreaDepare, "AREA_DEPARE_", {kDrval1, kDrval2, kScamin}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "DRVAL1", "DRVAL2", "SCAMIN", "Geometry"}},
        {Layer::AreaLndare, "AREA_LNDARE_", {kObjnam, kNobjnm, kScamin}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "SCAMIN", "Geometry"}},
        {Layer::AreaDrgare, "AREA_DRGARE_", {kDrval1, kDrval2, kScamin}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "DRVAL1", "DRVAL2", "SCAMIN", "Geometry"}},
        {Layer::AreaObstrn, "AREA_OBSTRN_", {kObjnam, kNobjnm, Integer("FILLTYPE"), kScamin}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "FILLTYPE", "SCAMIN", "Geometry"}},
        {Layer::AreaDepareTiled, "AREA_DEPARE_TILED_", {kDrval1, kDrval2}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "DRVAL1", "DRVAL2", "TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE",
               "Geometry"},
         true},
        {Layer::AreaLndareTiled, "AREA_LNDARE_TILED_", {kObjnam, kNobjnm}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE",
               "Geometry"},
         true},
    };
    return layers;
}

const std::vector<LayerSchema>& LevelLayers() {
    // The level layers are the first ten entries, AreaCommonA through AreaObstrn. A new level
    // layer must go before the tiled entries and raise this count; otherwise it is left out, or a
    // tiled layer slips in.
    static const std::vector<LayerSchema> level(AllLayers().begin(), AllLayers().begin() + 10);
    return level;
}

// Indexes AllLayers by the enum value. FeatureAttributes (12) and FeatureCollection (13) lie past
// its twelve entries, so at() throws std::out_of_range for them; their schemas come from their own
// functions.
const LayerSchema& SchemaOf(Layer layer) { return AllLayers().at(static_cast<size_t>(layer)); }

const LayerSchema& FeatureAttributesSchema() {
    // The geometry type is null because the table holds no geometry. tiled keeps its default of
    // false, so the key is (CHARTID, RCID) and SCAMIN is its later column.
    static const LayerSchema schema{Layer::FeatureAttributes, kFeatureAttributesTable,
                                    {Text("ACRONYM"), Text("ATTRIBUTES")}, nullptr,
                                    Names{"CHARTID", "RCID", "OBJL", "ACRONYM", "ATTRIBUTES"}};
    return schema;
}

const LayerSchema& FeatureCollectionSchema() {
    // SEQ is among the own columns because one collection has a row per member pointer. KeyColumns
    // adds SEQ for this layer alone.
    static const LayerSchema schema{
        Layer::FeatureCollection, kFeatureCollectionTable,
        {Text("ACRONYM"), kObjnam, Integer("SEQ"), Integer("RIND"), Text("MEMBER_LNAM"), Integer("MEMBER_RCID"),
         Integer("MEMBER_OBJL"), Text("MEMBER_ACRONYM")},
        nullptr,
        Names{"CHARTID", "RCID", "OBJL", "ACRONYM", "OBJNAM", "SEQ", "RIND", "MEMBER_LNAM", "MEMBER_RCID",
              "MEMBER_OBJL", "MEMBER_ACRONYM"}};
    return schema;
}

// For example, AREA_DEPARE_ gives CHARTID, RCID, OBJL, DRVAL1, DRVAL2, SCAMIN, six columns.
// AREA_DEPARE_TILED_ gives CHARTID, RCID, OBJL, DRVAL1, DRVAL2 and the four tile columns, nine in
// all.
std::vector<Column> DeclaredColumns(const LayerSchema& schema) {
    std::vector<Column> columns = {Integer("CHARTID"), Integer("RCID"), Integer("OBJL")};
    columns.insert(columns.end(), schema.own.begin(), schema.own.end());
    if (schema.tiled) {
        for (const char* tile : {"TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE"}) columns.push_back(Integer(tile));
    }
    return columns;
}

// Tiled layers never had SCAMIN. Every other schema gets SCAMIN as its one later column. The level
// layers also list it in own, so a table made from DeclaredColumns already has it; only a table
// made before it existed needs it added.
std::vector<Column> LaterColumns(const LayerSchema& schema) {
    if (schema.tiled) return {};
    return {kScamin};
}

std::vector<const char*> KeyColumns(const LayerSchema& schema) {
    // One feature gives a row per tile and piece, so (CHARTID, RCID) alone would repeat across a
    // tiled table.
    if (schema.tiled) return {"CHARTID", "RCID", "TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE"};
    if (schema.layer == Layer::FeatureCollection) return {"CHARTID", "RCID", "SEQ"};
    return {"CHARTID", "RCID"};
}

}  // namespace keelson
