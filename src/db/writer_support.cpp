#include "db/writer_support.h"

namespace keelson {

std::string DBH_Layers::LayerTable(const char* prefix) const {
    return prefix + std::to_string(chart->chartLevel);
}

// A chart whose DSPM could not scale its coordinates (none, or a zero
// factor) still holds raw integers: its rows get no geometry.
bool DBH_Layers::CoordinatesScaled() const { return chart->CoordinatesValid(); }

}  // namespace keelson
