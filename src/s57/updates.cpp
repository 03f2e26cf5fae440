// Placeholder until update application lands: no update file is found or applied.
#include "s57/updates.h"

#include "s57/chart.h"
#include "s57/report.h"

namespace keelson {

bool ReadCellEdition(const std::string& path, CellEdition& edition) {
    edition = CellEdition{};
    edition.path = path;
    return false;
}

std::vector<std::string> FindUpdateFiles(const std::string&) { return {}; }

UpdatePlan PlanUpdates(const std::string& basePath) {
    UpdatePlan plan;
    plan.base.path = basePath;
    return plan;
}

int32_t Chart::ApplyUpdate(const std::string& path) {
    ReportLine("Chart::ApplyUpdate(): not applied: ", path);
    return -1;
}

}  // namespace keelson
