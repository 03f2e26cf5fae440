// The Python face of the converter: one function over the C++ driver.
// PYBIND11_MODULE defines a multi-phase (PEP 489) module and refuses to load
// under an interpreter other than the one it was built for.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/process_charts.h"

namespace py = pybind11;

namespace {

// A chart's result as the dict `on_result` receives (see _keelson_core.pyi).
py::dict ResultDict(const keelson::ChartResult& result) {
    auto known = [](int32_t value) { return value < 0 ? py::object(py::none()) : py::object(py::int_(value)); };
    py::dict rows;
    for (const auto& [table, count] : result.rows) rows[py::str(table)] = count;
    py::dict record;
    record["index"] = result.index;
    record["path"] = result.path;
    record["status"] = result.status;
    record["edition"] = known(result.edition);
    record["update"] = known(result.update);
    record["applied"] = result.firstApplied > 0 ? py::object(py::make_tuple(result.firstApplied, result.lastApplied))
                                                : py::object(py::none());
    record["incomplete"] = result.incomplete;
    record["was"] = result.was;
    record["was_edition"] = known(result.wasEdition);
    record["was_update"] = known(result.wasUpdate);
    record["reason"] = result.reason;
    record["errors"] = result.errors;
    record["warnings"] = result.warnings;
    record["rows"] = rows;
    return record;
}

}  // namespace

// A plain str or bytes is refused by pybind11's sequence conversion, so a
// single path passed as `chart_files` raises TypeError before anything runs.
PYBIND11_MODULE(_keelson_core, m) {
    m.doc() = "C++ Core for S-57 ENC to Vector DB translation";
    m.attr("__version__") = KEELSON_VERSION;
    m.def(
        "process_charts",
        [](const std::string& dbPath, const std::vector<std::string>& chartFiles,
           const std::string& resourceFolder, bool applyUpdates, const py::object& onChart, bool checkCrc,
           const py::object& onResult) {
            keelson::ProcessOptions options;
            options.applyUpdates = applyUpdates;
            options.checkCrc = checkCrc;
            // The run keeps the GIL, so Python's signal handlers run only
            // here: one that raises (Ctrl-C's KeyboardInterrupt) stops the run
            // between charts or layers, the chart being written rolled back,
            // and its exception is raised once the database is closed. An
            // exception of `on_chart` or `on_result` stops the run the same way.
            bool signalled = false;
            std::optional<py::error_already_set> raised;
            options.interrupted = [&signalled, &raised] {
                if (!signalled && !raised && PyErr_CheckSignals() != 0) signalled = true;
                return signalled || raised.has_value();
            };
            if (!onChart.is_none()) {
                options.chartStarting = [&onChart, &raised](size_t index) {
                    if (raised) return;
                    try {
                        onChart(index);
                    } catch (py::error_already_set& error) {
                        raised = std::move(error);
                    }
                };
            }
            if (!onResult.is_none()) {
                options.chartDone = [&onResult, &raised, &signalled](const keelson::ChartResult& result) {
                    if (raised || signalled) return;
                    try {
                        onResult(ResultDict(result));
                    } catch (py::error_already_set& error) {
                        raised = std::move(error);
                    }
                };
            }
            keelson::processCharts(dbPath, chartFiles, resourceFolder, options);
            if (raised) throw std::move(*raised);
            if (signalled) throw py::error_already_set();
        },
        "Parse S-57 files and output to a SpatiaLite database", py::arg("db_path"),
        py::arg("chart_files"), py::arg("resource_folder") = "", py::kw_only(),
        py::arg("apply_updates") = false, py::arg("on_chart") = py::none(), py::arg("check_crc") = true,
        py::arg("on_result") = py::none());
}
