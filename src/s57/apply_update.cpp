// Applying one S-57 update file to a loaded base cell.
#include "s57/chart.h"
#include "s57/report.h"
#include "s57/updates.h"

namespace keelson {

int32_t Chart::ApplyUpdate(const std::string& path) {
    ReportLine("Chart::ApplyUpdate(): not applied: ", path);
    return -1;
}

}  // namespace keelson
