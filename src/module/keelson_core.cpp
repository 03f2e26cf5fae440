// The Python face of the converter: one function over the C++ driver.
// PYBIND11_MODULE defines a multi-phase (PEP 489) module and refuses to load
// under an interpreter other than the one it was built for.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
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
           const std::string& resourceFolder, bool applyUpdates) {
            keelson::ProcessOptions options;
            options.applyUpdates = applyUpdates;
            // The run keeps the GIL, so Python's signal handlers run only
            // here: one that raises (Ctrl-C's KeyboardInterrupt) stops the run
            // between charts or layers, the chart being written rolled back,
            // and its exception is raised once the database is closed.
            bool signalled = false;
            options.interrupted = [&signalled] {
                if (!signalled && PyErr_CheckSignals() != 0) signalled = true;
                return signalled;
            };
            keelson::processCharts(dbPath, chartFiles, resourceFolder, options);
            if (signalled) throw py::error_already_set();
        },
        "Parse S-57 files and output to a SpatiaLite database", py::arg("db_path"),
        py::arg("chart_files"), py::arg("resource_folder") = "", py::kw_only(),
        py::arg("apply_updates") = false);
}
