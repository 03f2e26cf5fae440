// The Python face of the converter: one function over the C++ driver.
// PYBIND11_MODULE defines a multi-phase (PEP 489) module and refuses to load
// under an interpreter other than the one it was built for.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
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

constexpr const char* kLevels[] = {"debug", "info", "warning", "error", "exception"};

// The run's events handed to the Python callbacks, on the calling thread,
// which holds the GIL only for them: the run itself releases it. Python's
// signal handlers run at the driver's checks between charts and layers and
// before each callback (so that a signal that came while the converter
// worked is not taken inside the callback). One that raises (Ctrl-C's
// KeyboardInterrupt) stops the run, the chart being written rolled back, and
// its exception is raised once the database is closed; the events of the
// stop still follow. So does `interrupted` returning true (a handler that
// only sets a flag). An exception of a callback stops the run the same way,
// and no callback is called after it.
class PythonEvents final : public keelson::RunEvents {
public:
    PythonEvents(const py::object& onChart, const py::object& onResult, const py::object& onEvent,
                 const py::object& interrupted)
        : onChart_(onChart), onResult_(onResult), onEvent_(onEvent), interrupted_(interrupted) {}

    bool Interrupted() {
        const py::gil_scoped_acquire gil;
        CheckSignals();
        if (!flagged_ && !signalled_ && !raised_ && !interrupted_.is_none()) {
            try {
                flagged_ = py::bool_(interrupted_());
            } catch (py::error_already_set& error) {
                raised_ = std::move(error);
            }
        }
        return flagged_ || signalled_.has_value() || raised_.has_value();
    }

    void ChartStarted(size_t index, const std::string& path) override {
        const py::gil_scoped_acquire gil;
        if (!onEvent_.is_none()) Call(onEvent_, py::dict(py::arg("event") = "chart_started",
                                                          py::arg("index") = index, py::arg("path") = path));
        if (!onChart_.is_none()) Call(onChart_, py::int_(index));
    }
    void ChartFinished(const keelson::ChartResult& result) override {
        if (onEvent_.is_none() && onResult_.is_none()) return;
        const py::gil_scoped_acquire gil;
        const py::dict record = ResultDict(result);
        if (!onEvent_.is_none()) Call(onEvent_, py::dict(py::arg("event") = "chart_finished",
                                                          py::arg("index") = result.index,
                                                          py::arg("result") = record));
        if (!onResult_.is_none()) Call(onResult_, record);
    }
    void Line(keelson::LineLevel level, std::optional<size_t> chart, keelson::LineStream stream,
              const std::string& text) override {
        const py::gil_scoped_acquire gil;
        // A line need not be UTF-8 (a database's message, a cell's name).
        const py::str line = py::reinterpret_steal<py::str>(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
        Call(onEvent_, py::dict(py::arg("event") = "line", py::arg("level") = kLevels[static_cast<int>(level)],
                                py::arg("chart") = chart ? py::object(py::int_(*chart)) : py::object(py::none()),
                                py::arg("text") = line,
                                py::arg("stream") = stream == keelson::LineStream::kStdout ? "stdout" : "stderr"));
    }

    // The exception that stopped the run, if any, raised.
    void RaiseIfStopped() {
        if (raised_) throw std::move(*raised_);
        if (signalled_) throw std::move(*signalled_);
    }

private:
    void CheckSignals() {
        if (signalled_ || raised_) return;
        if (PyErr_CheckSignals() != 0) signalled_.emplace();  // takes the exception set
    }
    void Call(const py::object& callback, const py::object& argument) {
        CheckSignals();
        if (raised_) return;
        try {
            callback(argument);
        } catch (py::error_already_set& error) {
            raised_ = std::move(error);
        }
    }

    const py::object& onChart_;
    const py::object& onResult_;
    const py::object& onEvent_;
    const py::object& interrupted_;
    bool flagged_ = false;
    std::optional<py::error_already_set> signalled_;
    std::optional<py::error_already_set> raised_;
};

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
           const py::object& onResult, const py::object& onEvent, const std::optional<std::string>& hwId,
           const std::optional<std::string>& userPermit, const std::optional<std::string>& mKey,
           const std::vector<std::string>& permitFiles, const std::optional<std::string>& saKey, unsigned jobs,
           const py::object& interrupted) {
            PythonEvents events(onChart, onResult, onEvent, interrupted);
            keelson::ProcessOptions options;
            options.applyUpdates = applyUpdates;
            options.checkCrc = checkCrc;
            options.jobs = std::max(jobs, 1u);
            options.interrupted = [&events] { return events.Interrupted(); };
            if (!onChart.is_none() || !onResult.is_none() || !onEvent.is_none()) options.events = &events;
            // With `on_event` the lines are its, and nothing is printed.
            options.printLines = onEvent.is_none();
            if (hwId || userPermit) {
                keelson::s63::S63Options s63;
                s63.hwId = hwId.value_or("");
                s63.userPermit = userPermit.value_or("");
                s63.mKey = mKey.value_or("");
                s63.permitFiles = permitFiles;
                s63.saKey = saKey.value_or("");
                options.s63 = std::move(s63);
            }
            {
                const py::gil_scoped_release released;
                keelson::processCharts(dbPath, chartFiles, resourceFolder, options);
            }
            events.RaiseIfStopped();
        },
        "Parse S-57 files and output to a SpatiaLite database", py::arg("db_path"),
        py::arg("chart_files"), py::arg("resource_folder") = "", py::kw_only(),
        py::arg("apply_updates") = false, py::arg("on_chart") = py::none(), py::arg("check_crc") = true,
        py::arg("on_result") = py::none(), py::arg("on_event") = py::none(), py::arg("hw_id") = py::none(),
        py::arg("user_permit") = py::none(), py::arg("m_key") = py::none(),
        py::arg("permit_files") = std::vector<std::string>{}, py::arg("sa_key") = py::none(),
        py::arg("jobs") = 2u, py::arg("interrupted") = py::none());
}
