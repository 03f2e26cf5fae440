// keelson._s63: S-63 permits for the `keelson permits` command.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "s63/permits.h"
#include "s63/signature.h"

namespace py = pybind11;

// Exposes S-63 permit functions to Python as the `_s63` module, each a thin wrapper over a
// keelson::s63 call. user_permit and hw_id_of turn a failure reported through an error string into
// a Python ValueError. read_permits does not raise: it collects a message per unreadable file and
// goes on with the other files. Every cell permit read becomes a dict with the keys cell, state,
// expiry, data_server, source and why, and the dicts come back with the error list as a two-item
// tuple.
PYBIND11_MODULE(_s63, m) {
    m.doc() = "S-63 permits: user permits and the cell permits of PERMIT.TXT files";
    m.attr("__version__") = KEELSON_VERSION;
    m.def(
        "user_permit",
        [](const std::string& hwId, const std::string& mKey, const std::string& mId) {
            std::string error;
            const std::string permit = keelson::s63::MakeUserPermit(hwId, mKey, mId, error);
            // An empty permit is how MakeUserPermit signals failure; the reason is then in `error`
            // and is raised as ValueError.
            if (permit.empty()) throw py::value_error(error);
            return permit;
        },
        "The 28-character user permit of HW_ID under the manufacturer's M_KEY and M_ID", py::arg("hw_id"),
        py::arg("m_key"), py::arg("m_id"));
    m.def(
        "hw_id_of",
        [](const std::string& userPermit, const std::string& mKey) {
            std::string hwId, error;
            // DecodeUserPermit reports failure by its return value, so hwId is returned only after
            // a successful decode.
            if (!keelson::s63::DecodeUserPermit(userPermit, mKey, hwId, error)) throw py::value_error(error);
            return hwId;
        },
        "The HW_ID a user permit carries, decrypted with M_KEY; ValueError (with its SSE number) when it fails",
        py::arg("user_permit"), py::arg("m_key"));
    m.def(
        "signed_name", [](const std::string& name) { return keelson::s63::SignedName(name); },
        "The name of the file an S-63 signature file signs (its third character I-N turned into 1-6); empty when"
        " the name is no signature file's",
        py::arg("signature_name"));
    m.def(
        "read_permits",
        [](const std::vector<std::string>& files, const std::string& hwId, const std::optional<std::string>& today) {
            std::vector<keelson::s63::CellPermit> permits;
            py::list errors;
            // The day is fixed once before the loop, so every file is checked against the same
            // date; a caller-given `today` takes the place of the clock.
            const std::string day = today.value_or(keelson::s63::Today());
            for (const std::string& file : files) {
                std::string error;
                // ReadPermitFile appends to the one shared `permits` vector, so the rows of all
                // files end up in a single list in file order; a failing file only adds an error.
                if (!keelson::s63::ReadPermitFile(file, hwId, day, permits, error)) {
                    errors.append(py::str("SSE 11: permit file not read (" + error + "): " + file));
                }
            }
            py::list rows;
            for (const keelson::s63::CellPermit& permit : permits) {
                py::dict row;
                row["cell"] = permit.cell;
                // The state goes through StateName, so Python sees its text rather than a number.
                row["state"] = keelson::s63::StateName(permit.state);
                row["expiry"] = permit.expiry;
                row["data_server"] = permit.dataServer;
                row["source"] = permit.source;
                row["why"] = permit.why;
                rows.append(row);
            }
            // The result is (rows, errors), and each error reads "SSE 11: permit file not read
            // (reason): file".
            return py::make_tuple(rows, errors);
        },
        "The cell permits of PERMIT.TXT files checked for HW_ID at `today` (YYYYMMDD, default today):"
        " ([{cell, state, expiry, data_server, source, why}], [file errors]); state is valid, expired,"
        " malformed, wrong HW_ID or undecodable (no Blowfish in this OpenSSL)",
        py::arg("files"), py::arg("hw_id"), py::arg("today") = py::none());
}
