// The Python face of the tile reader: TileSource over the C++ one. Every
// call releases the GIL while the C++ side works, so many Python threads
// can draw tiles at once.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "postgres/pg_target.h"
#include "tiles/store.h"
#include "tiles/tile_source.h"

namespace py = pybind11;
using keelson::tiles::LonLatBox;
using keelson::tiles::TileSource;

namespace {

using Bounds = std::tuple<double, double, double, double>;

// Binds the C++ TileSource to Python as `_tiles.TileSource`, along with two helpers that inspect
// PostgreSQL connection strings. Each method releases the GIL only around its C++ call. It takes
// the GIL back before building the Python result (bytes, lists of dicts, tuples or None), because
// Python objects must not be touched without it. OptionalInt and BoundsTuple turn absent optionals
// into None, so every nullable value reads the same way in Python. A registered translator raises
// std::out_of_range from the C++ side as ValueError.
py::object OptionalInt(const std::optional<int64_t>& value) {
    return value ? py::object(py::int_(*value)) : py::object(py::none());
}

// A box becomes (west, south, east, north), the same order in which tiles_meeting_coverage takes
// its bbox.
py::object BoundsTuple(const std::optional<LonLatBox>& box) {
    if (!box) return py::none();
    return py::make_tuple(box->west, box->south, box->east, box->north);
}

}  // namespace

PYBIND11_MODULE(_tiles, m) {
    m.doc() = "Mapbox Vector Tiles from a keelson SpatiaLite or PostGIS database";
    m.attr("__version__") = KEELSON_VERSION;
    // Only std::out_of_range is caught here. Any other exception leaves this translator and goes
    // on to pybind11's own translators, which would otherwise turn out_of_range into IndexError.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const std::out_of_range& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        }
    });

    m.def("is_postgres_target", &keelson::IsPostgresTarget, py::arg("target"),
          "True when `target` names a PostgreSQL database (a postgresql:// or postgres:// URI, or libpq keywords).");
    m.def("conninfo", &keelson::ParseConninfo, py::arg("target"),
          "The (keyword, value) pairs libpq reads from a connection string (URI or keywords); None when it cannot.");

    py::class_<TileSource>(m, "TileSource")
        .def(py::init([](const std::string& db, size_t connections) {
                 // Zero is rejected while the GIL is still held, before any C++ work, so the
                 // ValueError can be raised at once.
                 if (connections == 0) throw py::value_error("connections must be at least 1");
                 // The GIL is released while the TileSource is built, so other Python threads keep
                 // running during the construction.
                 py::gil_scoped_release release;
                 return std::make_unique<TileSource>(db, connections);
             }),
             py::arg("db"), py::arg("connections") = TileSource::kDefaultConnections,
             "A source over `db` holding at most `connections` database connections at once.")
        .def(
            "tile",
            [](TileSource& source, int z, int64_t x, int64_t y) {
                std::string bytes;
                {
                    // The inner scope ends the release before py::bytes is created, because making
                    // a Python object needs the GIL.
                    py::gil_scoped_release release;
                    bytes = source.Tile(z, x, y);
                }
                // An empty string from Tile becomes b'', which the docstring promises when nothing
                // is drawn there.
                return py::bytes(bytes);
            },
            py::arg("z"), py::arg("x"), py::arg("y"),
            "The tile as uncompressed MVT bytes; b'' when nothing is drawn there.")
        .def("vector_layers",
             [](TileSource& source) {
                 std::vector<keelson::tiles::LayerSummary> layers;
                 {
                     py::gil_scoped_release release;
                     layers = source.VectorLayers();
                 }
                 py::list list;
                 for (const auto& layer : layers) {
                     py::dict fields;
                     // Each layer's (name, kind) pairs become a dict keyed by field name.
                     for (const auto& [name, kind] : layer.fields) fields[py::str(name)] = kind;
                     py::dict entry;
                     entry["id"] = layer.id;
                     entry["fields"] = fields;
                     entry["minzoom"] = layer.minzoom;
                     entry["maxzoom"] = layer.maxzoom;
                     list.append(entry);
                 }
                 return list;
             })
        .def("bounds",
             [](TileSource& source) {
                 std::optional<LonLatBox> bounds;
                 {
                     py::gil_scoped_release release;
                     bounds = source.Bounds();
                 }
                 // BoundsTuple gives None when the source reports no bounds.
                 return BoundsTuple(bounds);
             })
        .def("zoom_range",
             [](TileSource& source) -> py::object {
                 std::optional<keelson::tiles::ZoomRange> zooms;
                 {
                     py::gil_scoped_release release;
                     zooms = source.Zooms();
                 }
                 if (!zooms) return py::none();
                 // Comes back as a (min, max) tuple, or as None when the source has no zoom range.
                 return py::make_tuple(zooms->min, zooms->max);
             })
        .def("charts",
             [](TileSource& source) {
                 std::vector<keelson::tiles::ChartSummary> charts;
                 {
                     py::gil_scoped_release release;
                     charts = source.Charts();
                 }
                 py::list list;
                 for (const auto& chart : charts) {
                     py::dict entry;
                     entry["CHARTID"] = chart.id;
                     entry["CHART_NAME"] = chart.name;
                     entry["CSCL"] = OptionalInt(chart.cscl);
                     entry["INTU"] = OptionalInt(chart.intu);
                     entry["EDTN"] = OptionalInt(chart.edtn);
                     entry["UPDN"] = OptionalInt(chart.updn);
                     entry["bounds"] = BoundsTuple(chart.bounds);
                     // minzoom and maxzoom come from the same optional, so they are either both
                     // numbers or both None.
                     entry["minzoom"] = chart.zooms ? py::object(py::int_(chart.zooms->min)) : py::object(py::none());
                     entry["maxzoom"] = chart.zooms ? py::object(py::int_(chart.zooms->max)) : py::object(py::none());
                     list.append(entry);
                 }
                 return list;
             })
        .def(
            "tiles_meeting_coverage",
            [](TileSource& source, int z, const std::optional<Bounds>& bbox) {
                std::optional<LonLatBox> box;
                if (bbox) {
                    const auto [west, south, east, north] = *bbox;
                    // The negated test also rejects NaN, since every comparison with NaN is false.
                    // For example, (10, 0, 5, 1) fails because west > east.
                    if (!(west <= east && south <= north)) throw py::value_error("bbox must be (west, south, east, north)");
                    box = LonLatBox{west, south, east, north};
                }
                // Validation ran with the GIL held; the release covers only TilesMeetingCoverage,
                // and pybind11 converts the result after the lambda returns and the GIL is back.
                py::gil_scoped_release release;
                return source.TilesMeetingCoverage(z, box);
            },
            py::arg("z"), py::arg("bbox") = py::none())
        .def(
            "feature",
            [](TileSource& source, int64_t chart, int64_t rcid) -> py::object {
                std::optional<keelson::tiles::StoredFeature> feature;
                {
                    py::gil_scoped_release release;
                    feature = source.Feature(chart, rcid);
                }
                if (!feature) return py::none();
                py::list collections;
                for (const keelson::tiles::StoredCollection& c : feature->collections) {
                    // Each collection becomes a 3-tuple whose member acronyms are cast to a Python
                    // list.
                    collections.append(py::make_tuple(c.acronym, c.name, py::cast(c.members)));
                }
                return py::make_tuple(feature->rcid, feature->objl, feature->acronym, feature->attributes,
                                      collections);
            },
            py::arg("chart"), py::arg("rcid"),
            "(rcid, objl, class acronym, attributes as JSON text, collections) of a feature, or None; a sounding "
            "row's id gives its SOUNDG feature. Each collection it belongs to is (class acronym, OBJNAM, its "
            "members' class acronyms).")
        .def(
            "change_token",
            [](TileSource& source) {
                std::optional<int64_t> token;
                {
                    py::gil_scoped_release release;
                    token = source.ChangeToken();
                }
                // None when ChangeToken has no token to give.
                return OptionalInt(token);
            },
            "A number that moves whenever the database changes (SQLite's data_version, PostgreSQL's change "
            "counter); None when the database cannot tell.")
        .def("close", [](TileSource& source) { source.Close(); });
}
