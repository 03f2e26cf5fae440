// The layer tables every target creates: their columns as SQLite declares
// them, their geometry and the columns a row carries.
#include <cctype>

#include "db/layer_sink.h"

namespace keelson {
namespace {

using Names = std::vector<const char*>;

// The column every level layer ends with: the feature's SCAMIN. Tables made
// before it existed get it from AddMissingColumns, after their Geometry.
constexpr const char* kScamin = " SCAMIN INTEGER)";

// Cuts leading and trailing white space. An empty or all-space text gives an empty string.
std::string Trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// SchemaOf indexes this vector by the Layer value, so its order must follow the Layer enumerators.
// LevelLayers takes the first ten, so the two tiled layers must stay last. Each entry holds the
// table prefix, the column pieces appended to CREATE TABLE, the geometry type, the columns a row
// carries in write order, and the tiled flag.
const std::vector<LayerSchema>& AllLayers() {
    static const std::vector<LayerSchema> layers = {
        // Every level layer ends with SCAMIN (see kScamin).
        {Layer::AreaCommonA, "AREA_COMMON_A_", {" OBJNAM TEXT,", " NOBJNM TEXT, ", " FillType INTEGER,", kScamin},
         "POLYGON", Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "FillType", "SCAMIN", "Geometry"}},
        {Layer::AreaCommonL, "AREA_COMMON_L_", {" OBJNAM TEXT,", " NOBJNM TEXT,", " LineType INTEGER,", kScamin},
         "LINESTRING", Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "LineType", "SCAMIN", "Geometry"}},
        {Layer::AreaCommonM, "AREA_COMMON_M_",
         {" OBJNAM TEXT,", " NOBJNM TEXT,", " MarkerName1 TEXT, ", " MarkerName2 TEXT, ", " ORIENT DOUBLE,", kScamin},
         "POINT", Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "MarkerName1", "MarkerName2", "ORIENT",
                        "SCAMIN", "Geometry"}},
        {Layer::LineCommonML, "LINE_COMMON_ML_", {" OBJNAM TEXT,", " NOBJNM TEXT,", " CATEGORY INTEGER,", kScamin},
         "MULTILINESTRING", Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "CATEGORY", "SCAMIN", "Geometry"}},
        {Layer::PointCommonIcon, "POINT_COMMON_ICON_",
         {" OBJNAM TEXT,", " NOBJNM TEXT,", " CATEGORY INTEGER,", " CATEGORY_S INTEGER,", " VAL1 DOUBLE,",
          " VAL2 DOUBLE,", kScamin},
         "POINT",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "CATEGORY", "VAL1", "VAL2", "SCAMIN", "Geometry"}},
        {Layer::PointSoundg, "POINT_SOUNDG_", {" OBJNAM TEXT,", " NOBJNM TEXT,", kScamin}, "POINTZ",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "SCAMIN", "Geometry"}},
        {Layer::AreaDepare, "AREA_DEPARE_", {" DRVAL1 DOUBLE,", " DRVAL2 DOUBLE,", kScamin}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "DRVAL1", "DRVAL2", "SCAMIN", "Geometry"}},
        {Layer::AreaLndare, "AREA_LNDARE_", {" OBJNAM TEXT,", " NOBJNM TEXT,", kScamin}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "SCAMIN", "Geometry"}},
        {Layer::AreaDrgare, "AREA_DRGARE_", {" DRVAL1 DOUBLE,", " DRVAL2 DOUBLE,", kScamin}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "DRVAL1", "DRVAL2", "SCAMIN", "Geometry"}},
        {Layer::AreaObstrn, "AREA_OBSTRN_", {" OBJNAM TEXT,", " NOBJNM TEXT,", " FILLTYPE INTEGER,", kScamin},
         "POLYGON", Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "FILLTYPE", "SCAMIN", "Geometry"}},
        // The tile columns follow these (see DeclaredColumns).
        {Layer::AreaDepareTiled, "AREA_DEPARE_TILED_", {" DRVAL1 DOUBLE, DRVAL2 DOUBLE,"}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "DRVAL1", "DRVAL2", "TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE",
               "Geometry"},
         true},
        {Layer::AreaLndareTiled, "AREA_LNDARE_TILED_", {" OBJNAM TEXT, NOBJNM TEXT,"}, "POLYGON",
         Names{"CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE",
               "Geometry"},
         true},
    };
    return layers;
}

const std::vector<LayerSchema>& LevelLayers() {
    // The ten non-tiled layers; PrepareChartTables creates one table per level for each of them.
    static const std::vector<LayerSchema> level(AllLayers().begin(), AllLayers().begin() + 10);
    return level;
}

// at() throws std::out_of_range for a Layer value past the end of the table.
const LayerSchema& SchemaOf(Layer layer) { return AllLayers().at(static_cast<size_t>(layer)); }

// Rebuilds name and type pairs from the SQL pieces. CHARTID, RCID and OBJL come first, then each
// segment of the joined pieces between commas or a closing parenthesis, then the four tile columns
// for tiled layers. Geometry is not among them.
std::vector<DeclaredColumn> DeclaredColumns(const LayerSchema& schema) {
    std::vector<DeclaredColumn> columns = {{"CHARTID", "INTEGER"}, {"RCID", "INTEGER"}, {"OBJL", "INTEGER"}};
    std::string declared;
    for (const char* piece : schema.ownPieces) declared += piece;
    size_t start = 0;
    while (start < declared.size()) {
        // The tiled depth piece " DRVAL1 DOUBLE, DRVAL2 DOUBLE," splits into "DRVAL1 DOUBLE",
        // "DRVAL2 DOUBLE" and an empty tail. kScamin gives "SCAMIN INTEGER".
        size_t end = declared.find_first_of(",)", start);
        if (end == std::string::npos) end = declared.size();
        const std::string column = Trimmed(declared.substr(start, end - start));
        const size_t space = column.find(' ');
        // A segment with no space, such as the empty one after a trailing comma, adds nothing. "
        // ORIENT DOUBLE" splits into ORIENT and DOUBLE.
        if (space != std::string::npos) columns.push_back({column.substr(0, space), Trimmed(column.substr(space))});
        start = end + 1;
    }
    if (schema.tiled) {
        for (const char* tile : {"TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE"}) columns.push_back({tile, "INTEGER"});
    }
    return columns;
}

std::vector<DeclaredColumn> LaterColumns(const LayerSchema& schema) {
    // AddLaterColumns adds these to level tables created before they existed. Tiled layers have no
    // such column.
    if (schema.tiled) return {};
    return {{"SCAMIN", "INTEGER"}};
}

std::vector<const char*> KeyColumns(const LayerSchema& schema) {
    // The columns that identify one row. A tiled feature is spread over tiles and pieces, so its
    // key adds all four tile columns.
    if (schema.tiled) return {"CHARTID", "RCID", "TILE_LEVEL", "TILE_X", "TILE_Y", "TILE_PIECE"};
    return {"CHARTID", "RCID"};
}

}  // namespace keelson
