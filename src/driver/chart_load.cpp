#include "driver/chart_load.h"

namespace keelson {
namespace {

// Completes every edge with its end nodes, then scales the coordinates to
// degrees: the features' geometry as the writers take it.
void SetupFeatures(Chart& chart) {
    for (auto& [rcid, edge] : chart.edges) edge.CompleteEdge(chart.connectedNodes);
    chart.ScaleCoordinates();
}

}  // namespace

LoadResult LoadChart(Chart& chart, const std::string& path, const std::string& resourceFolder,
                     const std::vector<CellEdition>& updates, Transcript& out) {
    const size_t failuresBefore = out.Failures();
    size_t notApplied = 0;  // failures of the update file that was not applied
    out.Out("[DEBUG] LoadCodeNameSystem...\n");
    chart.LoadCodeNameSystem(resourceFolder);

    // A cell that cannot be read leaves the chart without features; what was
    // loaded before a failure is still written.
    out.Out("[DEBUG] S57Load...\n");
    const bool whole = chart.S57Load(path) == 0;

    LoadResult result;
    if (!whole && !updates.empty()) {
        // Its updates name records the cell may not hold.
        out.OutFailure("[ERROR] Cell not read whole, its update files not applied: %s\n", path.c_str());
    }
    for (size_t i = 0; whole && i < updates.size(); ++i) {
        const CellEdition& update = updates[i];
        out.Out("[DEBUG] ApplyUpdate: %s\n", update.path.c_str());
        out.FlushOut();  // before the loader's own report on stderr
        const size_t before = out.Failures();
        if (chart.ApplyUpdate(update.path) != 0) {
            // The chain is consecutive: the chart stays at the update before.
            out.OutFailure("[ERROR] Update file not applied, the chart stays at update %d: %s\n",
                           update.update - 1, update.path.c_str());
            notApplied = out.Failures() - before;
            break;
        }
        result.applied.push_back(update);
    }

    out.Out("[DEBUG] SetupFeatures...\n");
    SetupFeatures(chart);

    chart.chartLevel = 10;
    out.Out("[DEBUG] Chart level\n");
    result.clean = whole && out.Failures() - failuresBefore == notApplied;
    return result;
}

}  // namespace keelson
