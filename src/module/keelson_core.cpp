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

// A plain str or bytes is refused by pybind11's sequence conversion, so a
// single path passed as `chart_files` raises TypeError before anything runs.
PYBIND11_MODULE(_keelson_core, m) {
    m.doc() = "C++ Core for S-57 ENC to Vector DB translation";
    m.attr("__version__") = KEELSON_VERSION;
    m.def(
        "process_charts",
        [](const std::string& dbPath, const std::vector<std::string>& chartFiles,
           const std::string& resourceFolder, bool applyUpdates, const py::object& onChart, bool checkCrc) {
            keelson::ProcessOptions options;
            options.applyUpdates = applyUpdates;
            options.checkCrc = checkCrc;
            // The run keeps the GIL, so Python's signal handlers run only
            // here: one that raises (Ctrl-C's KeyboardInterrupt) stops the run
            // between charts or layers, the chart being written rolled back,
            // and its exception is raised once the database is closed. An
            // exception of `on_chart` stops the run the same way.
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
            keelson::processCharts(dbPath, chartFiles, resourceFolder, options);
            if (raised) throw std::move(*raised);
            if (signalled) throw py::error_already_set();
        },
        "Parse S-57 files and output to a SpatiaLite database", py::arg("db_path"),
        py::arg("chart_files"), py::arg("resource_folder") = "", py::kw_only(),
        py::arg("apply_updates") = false, py::arg("on_chart") = py::none(), py::arg("check_crc") = true);
}
