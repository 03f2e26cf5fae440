"""The layers of the real NOAA cells checked against GDAL's independent reading of the same cells.

Every real base cell (tests/data) is converted once per session (all in one run, so
the tables are shared and the rows told apart by CHARTID) and read once by GDAL's S-57 driver
through ogr2ogr. The checks compare which features land in which table, their geometry (positions,
polygon areas, line lengths, centroids, soundings) and the attribute values the rows carry.

The same checks run on every step of every update chain: "US5BOSCD+3" is the base cell with its
update files .001 to .003 beside it in a folder of its own, converted with the updates applied and
read by GDAL with UPDATES=APPLY.
"""

from __future__ import annotations

import math
import os
import shutil
import sqlite3
from collections import Counter, defaultdict
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import gdal_reading
from conftest import CELL_NAMES, GDAL_DATA, OVERLAP_CELL, cell_files, cell_path
from gdal_reading import PRIM_AREA, PRIM_LINE, PRIM_POINT

# The area layer class lists, as S-57 object class acronyms.
AREA_A_CLASSES = set("""
AIRARE ACHBRT BUAARE BUISGL CAUSWY CRANES DAMCON DOCARE DRYDOC FLODOC FORSTC GATCON HULKES ICEARE LAKARE
LNDRGN LNDMRK LOKBSN MARCUL MORFAC OFSPLF PONTON PRCARE PYLONS RAPIDS RIVERS RUNWAY SNDWAV SEAARE SBDARE
SLCONS SILTNK SLOGRD SMCFAC TSSLPT TSEZNE TSSCRS TSSRON TUNNEL VEGATN UNSARE
""".split())
AREA_L_CLASSES = set("""
ADMARE AIRARE ACHBRT ACHARE BERTHS BRIDGE BUAARE BUISGL CAUSWY CANALS CBLARE CTNARE CTSARE CONZNE COSARE
CONVYR CRANES CUSZNE DAMCON DOCARE DRGARE DRYDOC DYKCON DMPGRD DWRTPT EXEZNE FAIRWY FERYRT FLODOC FSHZNE
FSHFAC FSHGRD FORSTC FRPARE GATCON GRIDRN HRBARE HULKES ICEARE ICNARE ISTZNE LAKARE LNDMRK LOKBSN LOGPON
LOCMAG MARCUL MIPARE MORFAC OBSTRN OFSPLF OSPARE PILBOP PIPARE PONTON PRCARE PRDARE PYLONS RADRNG RECTRC
RESARE RIVERS RUNWAY SNDWAV SBDARE SPLARE SLCONS SILTNK SLOGRD SMCFAC SUBTLN SWPARE TESARE TS_PRH TS_PNH
TS_PAD TS_TIS T_HMON T_NHMN T_TIMS TUNNEL TWRTPT UNSARE VEGATN WATTUR WEDKLP TS_FEB
""".split())
AREA_M_CLASSES = set("""
ACHARE BRIDGE BERTHS CBLARE CTNARE CRANES CTSARE CHKPNT CONVYR DMPGRD DWRTPT FAIRWY FERYRT FSHFAC FSHGRD
GATCON HRBFAC ICNARE ISTZNE LOCMAG MAGVAR MARCUL MIPARE OBSTRN OSPARE PILBOP PIPARE PRCARE PRDARE RECTRC
RCTLPT RESARE SPLARE SMCFAC SUBTLN SWPARE TESARE TS_PRH TS_PNH TS_PAD TS_TIS T_HMON T_NHMN T_TIMS TIDEWY
TSSCRS TSSLPT TSSRON TWRTPT WATTUR WEDKLP TS_FEB
""".split())
assert (len(AREA_A_CLASSES), len(AREA_L_CLASSES), len(AREA_M_CLASSES)) == (41, 87, 52)

# Point classes with a category block; DAMCON's block has no row for every value.
CATEGORY_CLASSES = set("""
BCNCAR BCNISD BCNLAT BCNSAW BCNSPP BOYCAR BOYINB BOYISD BOYLAT BOYSAW BOYSPP BUISGL CHKPNT CURENT DAMCON
DAYMAR DISMAR FSHFAC HRBFAC LIGHTS LITFLT LITVES LNDMRK MORFAC NEWOBJ OBSTRN PRDARE RADSTA RDOCAL RCTLPT
SLCONS SILTNK TOPMAR VEGATN UWTROC WRECKS TS_FEB
""".split())
CATEGORY_MAY_BE_MISSING = {"DAMCON"}
# Attributes the category blocks test, shown when a feature gets no category.
CATEGORY_ATTRIBUTES = ["CATLMK", "CATOBS", "CATWRK", "CATSLC", "CATSIL", "CATHAF", "CATFIF", "CATMOR", "CATLAM",
                       "CATSPM", "CATCAM", "CATLIT", "CATPRA", "CATRAS", "CATVEG", "CATCHP", "CATDIS", "FUNCTN",
                       "BCNSHP", "BOYSHP", "TOPSHP", "COLOUR", "COLPAT", "CONVIS", "WATLEV", "VALSOU", "EXPSOU"]

# Layer tables with the custom area classes they hold by object class code.
CUSTOM_AREA_TABLES = {"AREA_DEPARE_10": 42, "AREA_LNDARE_10": 71, "AREA_DRGARE_10": 46, "AREA_OBSTRN_10": 86}
# Every layer table with the geometry type ogrinfo reports for it.
LAYER_GEOMETRY = {
    "AREA_COMMON_A_10": "Polygon", "AREA_COMMON_L_10": "Line String", "AREA_COMMON_M_10": "Point",
    "LINE_COMMON_ML_10": "Multi Line String", "POINT_COMMON_ICON_10": "Point", "POINT_SOUNDG_10": "3D Point",
    "AREA_DEPARE_10": "Polygon", "AREA_LNDARE_10": "Polygon", "AREA_DRGARE_10": "Polygon",
    "AREA_OBSTRN_10": "Polygon",
}

# Display texts that replace the object name: (table, class) -> (prefix, attribute, suffix).
LABELS = {
    ("POINT_COMMON_ICON_10", "ANNOTA"): ("", "ANTXT1", ""),
    ("POINT_COMMON_ICON_10", "OBSTRN"): ("", "VALSOU", ""),
    ("POINT_COMMON_ICON_10", "UWTROC"): ("", "VALSOU", ""),
    ("POINT_COMMON_ICON_10", "CURENT"): ("", "CURVEL", ""),
    ("POINT_COMMON_ICON_10", "LNDELV"): ("", "ELEVAT", ""),
    ("POINT_COMMON_ICON_10", "MAGVAR"): ("", "VALMAG", ""),
    ("POINT_COMMON_ICON_10", "SBDARE"): ("", "NATSUR", ""),  # then the nature-of-surface word
    ("POINT_COMMON_ICON_10", "WRECKS"): ("Wk", None, ""),
    ("POINT_COMMON_ICON_10", "TS_FEB"): ("", "CURVEL", " kn"),
    ("LINE_COMMON_ML_10", "NAVLNE"): ("", "ORIENT", ""),
    ("LINE_COMMON_ML_10", "PIPOHD"): ("clr ", "VERCLR", ""),
    # AREA_COMMON_M_10 BRIDGE: by its category and clearances, see label_of
}
SURFACE_WORDS = {"1": "mud", "2": "clay", "3": "silt", "4": "sand", "5": "stone", "6": "gravel", "7": "pebbles",
                 "8": "cobbles", "9": "rock", "11": "lava", "14": "coral", "17": "shells", "18": "boulder"}
OPENING_BRIDGES = {"2", "3", "4", "5", "7", "8"}
# VAL1 of a point icon: class -> (attribute, value when the attribute is absent); VAL1 of other classes
# (lights aside) and VAL2 of all but lights are NULL.
ICON_VALUES = {"WRECKS": ("VALSOU", None), "RDOCAL": ("ORIENT", 0.0), "RCTLPT": ("ORIENT", 0.0),
               "TS_FEB": ("ORIENT", 0.0)}
NAMED_TABLES = ["AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10", "LINE_COMMON_ML_10",
                "POINT_COMMON_ICON_10", "POINT_SOUNDG_10", "AREA_LNDARE_10", "AREA_OBSTRN_10"]

POSITION_TOLERANCE = 1e-9  # degrees
RELATIVE_TOLERANCE = 1e-9


# ---------------------------------------------------------------------------------------------
# Session data: one conversion of every cell, one GDAL reading per cell


REAL_CELLS = (*CELL_NAMES, OVERLAP_CELL)


def all_cells() -> list[Path]:
    return [cell_path(name) for name in REAL_CELLS]


def chain_steps() -> list[str]:
    """Every step of every update chain: "US5BOSCD+2" is the base cell with updates 1 and 2."""
    return [f"{name}+{count}" for name in CELL_NAMES for count in range(1, len(cell_files(name)))]


@dataclass
class Conversion:
    db_paths: dict[str, Path]       # cell name or chain step -> the database it was converted into
    chart_uids: dict[str, int]      # cell name or chain step -> CHART_UID
    output: list[str]               # the lines the runs printed
    base_cells: dict[str, Path]     # cell name or chain step -> the base cell converted

    @property
    def db_path(self) -> Path:
        """The one database every case went into (the plain conversion's)."""
        (path,) = set(self.db_paths.values())
        return path


def run_capturing(db_path: Path, charts: list[Path], work_dir: Path, apply_updates: bool = False) -> list[str]:
    """Runs the conversion with the process's stdout sent to a file, and returns the lines printed."""
    import _keelson_core

    log = work_dir / f"{db_path.name}.log"
    with open(log, "w") as sink:
        saved = os.dup(1)
        try:
            os.dup2(sink.fileno(), 1)
            _keelson_core.process_charts(str(db_path), [str(c) for c in charts], GDAL_DATA,
                                         apply_updates=apply_updates)
        finally:
            os.dup2(saved, 1)
            os.close(saved)
    return log.read_text().splitlines()


def convert_all(work: Path, cells: dict[str, Path], apply_updates: bool) -> Conversion:
    db_path = work / "charts.sqlite"
    output = run_capturing(db_path, list(cells.values()), work, apply_updates)
    with sqlite3.connect(db_path) as db:
        names = {name: uid for uid, name in db.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME")}
    # A chart is registered under its path as given.
    return Conversion({case: db_path for case in cells}, {case: names[str(path)] for case, path in cells.items()},
                      output, cells)


@pytest.fixture(scope="session")
def conversion(tmp_path_factory) -> Conversion:
    return convert_all(tmp_path_factory.mktemp("real_cells"), {cell.stem: cell for cell in all_cells()}, False)


@pytest.fixture(scope="session")
def updated_conversion(tmp_path_factory) -> Conversion:
    """Every chain step in a folder of its own (the base cell and its first update files), each converted into a
    database of its own: the steps of one chain are one cell, which a database holds once."""
    work = tmp_path_factory.mktemp("real_cells_updated")
    steps = []
    for step in chain_steps():
        name, count = step.split("+")
        folder = work / step
        folder.mkdir()
        for source in cell_files(name)[:int(count) + 1]:
            (folder / source.name).symlink_to(source)
        steps.append(convert_all(folder, {step: folder / f"{name}.000"}, True))
    return Conversion({k: v for c in steps for k, v in c.db_paths.items()},
                      {k: v for c in steps for k, v in c.chart_uids.items()},
                      [line for c in steps for line in c.output],
                      {k: v for c in steps for k, v in c.base_cells.items()})


@dataclass
class Row:
    values: dict
    geometry: gdal_reading.Shape | None


@dataclass(repr=False)
class Cell:
    name: str
    chart_uid: int
    db_path: Path
    gdal: list[gdal_reading.GdalFeature]
    tables: dict[str, list[Row]] = field(default_factory=dict)
    _by_rcid: dict[int, dict] = field(default_factory=dict)

    def __repr__(self) -> str:
        return f"Cell({self.name})"

    def features(self, prim: int) -> list[gdal_reading.GdalFeature]:
        return [f for f in self.gdal if f.prim == prim]

    def by_rcid(self, prim: int) -> dict[int, gdal_reading.GdalFeature]:
        if prim not in self._by_rcid:
            self._by_rcid[prim] = {f.rcid: f for f in self.features(prim)}
        return self._by_rcid[prim]


# Module scope: the tests run case by case, and one case's readings are held at a time.
@pytest.fixture(scope="module", params=[*REAL_CELLS, *chain_steps()])
def cell(request, tmp_path_factory) -> Cell:
    case = request.param
    updated = "+" in case
    conversion = request.getfixturevalue("updated_conversion" if updated else "conversion")
    if not gdal_reading.tools_available():
        pytest.skip("GDAL command-line tools not installed")
    gdal = gdal_reading.read_cell(conversion.base_cells[case], tmp_path_factory.mktemp(f"gdal_{case}"), GDAL_DATA,
                                  apply_updates=updated)
    db_path = conversion.db_paths[case]
    loaded = Cell(case, conversion.chart_uids[case], db_path, gdal)
    with sqlite3.connect(db_path) as db:
        db.row_factory = sqlite3.Row
        for table in LAYER_GEOMETRY:
            # The stored geometry as SpatiaLite writes it out as WKB and shapely reads it, apart from keelson's
            # own blob decoder.
            shapes = gdal_reading.stored_geometries(db_path, table, f"CHARTID = {loaded.chart_uid}")
            rows = db.execute(f"SELECT * FROM {table} WHERE CHARTID = ? ORDER BY PK_UID", (loaded.chart_uid,))
            loaded.tables[table] = [
                Row({k: r[k] for k in r.keys() if k != "Geometry"},
                    gdal_reading.shape_parts(shapes[r["PK_UID"]]) if r["PK_UID"] in shapes else None)
                for r in rows]
    return loaded


# ---------------------------------------------------------------------------------------------
# Plane geometry on coordinate lists, taken relative to a reference point against cancellation


def ring_area_and_centroid(ring) -> tuple[float, float, float]:
    """Signed area and centroid of a ring (closed or not) by the shoelace formula."""
    x0, y0 = ring[0]
    twice_area = cx = cy = 0.0
    for (xa, ya), (xb, yb) in zip(ring, ring[1:] + ring[:1]):
        xa, ya, xb, yb = xa - x0, ya - y0, xb - x0, yb - y0
        cross = xa * yb - xb * ya
        twice_area += cross
        cx += (xa + xb) * cross
        cy += (ya + yb) * cross
    if twice_area == 0:
        return 0.0, x0, y0
    return twice_area / 2, x0 + cx / (3 * twice_area), y0 + cy / (3 * twice_area)


def polygon_area(rings) -> float:
    """Area of a polygon: its exterior ring less its holes, whatever their orientation."""
    areas = [abs(ring_area_and_centroid(ring)[0]) for ring in rings]
    return areas[0] - sum(areas[1:]) if areas else 0.0


def polygon_centroid(rings) -> tuple[float, float]:
    """Area-weighted centroid of a polygon with holes."""
    total = sx = sy = 0.0
    for i, ring in enumerate(rings):
        area, cx, cy = ring_area_and_centroid(ring)
        weight = abs(area) if i == 0 else -abs(area)
        total += weight
        sx += weight * cx
        sy += weight * cy
    return sx / total, sy / total


def line_length(points) -> float:
    return sum(math.dist(a, b) for a, b in zip(points, points[1:]))


def close_enough(a: float, b: float) -> bool:
    return math.isclose(a, b, rel_tol=RELATIVE_TOLERANCE, abs_tol=1e-15)


def near(p, q) -> bool:
    return all(abs(a - b) <= POSITION_TOLERANCE for a, b in zip(p, q))


def rcid_objl(rows: list[Row]) -> Counter:
    return Counter((row.values["RCID"], row.values["OBJL"]) for row in rows)


def summary(items, limit=15) -> str:
    items = list(items)
    return f"{len(items)}: {items[:limit]}"


# ---------------------------------------------------------------------------------------------
# Which features land in which table


def table_selection(cell: Cell) -> dict[str, Counter]:
    """What each table should hold, as (RCID, OBJL) counts, from GDAL's features."""
    areas, lines, points = cell.features(PRIM_AREA), cell.features(PRIM_LINE), cell.features(PRIM_POINT)
    expected = {
        "AREA_COMMON_A_10": Counter((f.rcid, f.objl) for f in areas if f.layer in AREA_A_CLASSES),
        "AREA_COMMON_L_10": Counter((f.rcid, f.objl) for f in areas if f.layer in AREA_L_CLASSES),
        "AREA_COMMON_M_10": Counter((f.rcid, f.objl) for f in areas if f.layer in AREA_M_CLASSES),
        "LINE_COMMON_ML_10": Counter((f.rcid, f.objl) for f in lines),
        "POINT_COMMON_ICON_10": Counter((f.rcid, f.objl) for f in points if f.layer != "SOUNDG"),
    }
    for table, code in CUSTOM_AREA_TABLES.items():
        expected[table] = Counter((f.rcid, f.objl) for f in areas if f.objl == code)
    return expected


@pytest.mark.parametrize("table", [t for t in LAYER_GEOMETRY if t != "POINT_SOUNDG_10"])
def test_each_table_holds_exactly_its_features_once(cell, table):
    expected = table_selection(cell)[table]
    actual = rcid_objl(cell.tables[table])
    missing, extra = expected - actual, actual - expected
    assert not missing and not extra, f"{cell.name} {table}: missing {summary(missing)}, extra {summary(extra)}"


def test_soundings_are_one_row_per_point_with_gdal_position_and_depth(cell):
    expected = {}
    position_in_feature = Counter()
    for f in cell.gdal:
        if f.layer == "SOUNDG" and f.prim == PRIM_POINT:
            j = position_in_feature[f.rcid]
            position_in_feature[f.rcid] += 1
            expected[f.rcid * 10000 + j] = (f.objl, f.shape.points[0], f.attributes["DEPTH"])
    rows = cell.tables["POINT_SOUNDG_10"]
    actual = {row.values["RCID"]: row for row in rows}
    assert len(actual) == len(rows), "a sounding identifier is written twice"
    assert actual.keys() == expected.keys(), (
        f"missing {summary(sorted(expected.keys() - actual.keys()))}, "
        f"extra {summary(sorted(actual.keys() - expected.keys()))}")
    wrong = []
    for rcid, (objl, point, depth) in expected.items():
        row = actual[rcid]
        stored = row.geometry.points[0]
        if row.values["OBJL"] != objl or len(stored) != 3 or not near(stored, point) \
                or abs(stored[2] - depth) > POSITION_TOLERANCE:
            wrong.append((rcid, stored, point, depth))
    assert not wrong, f"{cell.name}: soundings differ from GDAL's {summary(wrong)}"


# ---------------------------------------------------------------------------------------------
# Geometry: polygon areas, boundary and line lengths, centroids, point positions

POLYGON_TABLES = ["AREA_COMMON_A_10", "AREA_DEPARE_10", "AREA_LNDARE_10", "AREA_DRGARE_10", "AREA_OBSTRN_10"]


@pytest.mark.parametrize("table", POLYGON_TABLES)
def test_polygon_areas_agree_with_gdal(cell, table):
    gdal = cell.by_rcid(PRIM_AREA)
    wrong = []
    for row in cell.tables[table]:
        feature = gdal[row.values["RCID"]]
        if row.geometry is None or feature.shape is None:
            wrong.append((row.values["RCID"], "no geometry", row.geometry is None, feature.shape is None))
            continue
        assert len(row.geometry.polygons) == 1 and feature.shape.kind == "Polygon"
        ours, theirs = row.geometry.polygons[0], feature.shape.polygons[0]
        # The same rings (the exterior first), by their areas, and the same area in all.
        ring_areas = [sorted(abs(ring_area_and_centroid(r)[0]) for r in rings[1:]) for rings in (ours, theirs)]
        if len(ours) != len(theirs) or not close_enough(polygon_area(ours), polygon_area(theirs)) \
                or not all(map(close_enough, ring_areas[0], ring_areas[1])) \
                or not close_enough(abs(ring_area_and_centroid(ours[0])[0]),
                                    abs(ring_area_and_centroid(theirs[0])[0])):
            wrong.append((row.values["RCID"], len(ours), len(theirs), polygon_area(ours), polygon_area(theirs)))
    assert not wrong, f"{cell.name} {table}: areas differ from GDAL's {summary(wrong)}"


def test_area_boundaries_are_the_exterior_rings(cell):
    gdal = cell.by_rcid(PRIM_AREA)
    wrong = []
    for row in cell.tables["AREA_COMMON_L_10"]:
        feature = gdal[row.values["RCID"]]
        ours = sum(line_length(line) for line in row.geometry.lines)
        theirs = line_length(feature.shape.polygons[0][0])
        if len(row.geometry.lines) != 1 or not close_enough(ours, theirs):
            wrong.append((row.values["RCID"], ours, theirs))
    assert not wrong, f"{cell.name}: boundary lengths differ from GDAL's exterior rings {summary(wrong)}"


def test_line_lengths_agree_with_gdal(cell):
    gdal = cell.by_rcid(PRIM_LINE)
    wrong = []
    for row in cell.tables["LINE_COMMON_ML_10"]:
        feature = gdal[row.values["RCID"]]
        ours = sum(line_length(line) for line in row.geometry.lines)
        theirs = sum(line_length(line) for line in feature.shape.lines)
        if not close_enough(ours, theirs):
            wrong.append((row.values["RCID"], ours, theirs))
    assert not wrong, f"{cell.name}: line lengths differ from GDAL's {summary(wrong)}"


def test_area_markers_sit_on_the_centroid_of_gdal_polygon(cell):
    gdal = cell.by_rcid(PRIM_AREA)
    wrong = []
    for row in cell.tables["AREA_COMMON_M_10"]:
        feature = gdal[row.values["RCID"]]
        expected = polygon_centroid(feature.shape.polygons[0])
        stored = row.geometry.points[0]
        if not near(stored, expected):
            wrong.append((row.values["RCID"], stored, expected))
    assert not wrong, f"{cell.name}: centroids differ from GDAL's polygons {summary(wrong)}"


def test_point_icons_sit_on_gdal_positions(cell):
    gdal = cell.by_rcid(PRIM_POINT)
    wrong = []
    for row in cell.tables["POINT_COMMON_ICON_10"]:
        stored, expected = row.geometry.points[0], gdal[row.values["RCID"]].shape.points[0]
        if len(stored) != 2 or not near(stored, expected):
            wrong.append((row.values["RCID"], stored, expected))
    assert not wrong, f"{cell.name}: positions differ from GDAL's {summary(wrong)}"


# ---------------------------------------------------------------------------------------------
# Attribute values


def feature_of(cell: Cell, table: str, row: Row) -> gdal_reading.GdalFeature:
    if table == "POINT_SOUNDG_10":
        return cell.by_rcid(PRIM_POINT)[row.values["RCID"] // 10000]
    prim = {"LINE_COMMON_ML_10": PRIM_LINE, "POINT_COMMON_ICON_10": PRIM_POINT}.get(table, PRIM_AREA)
    return cell.by_rcid(prim)[row.values["RCID"]]


def label_of(table: str, feature: gdal_reading.GdalFeature) -> tuple[str, object, str]:
    """The text the OBJNAM column should carry, as prefix, GDAL's attribute value and suffix."""
    value = feature.attributes.get
    if table == "AREA_COMMON_M_10" and feature.layer == "BRIDGE":
        if value("CATBRG") in OPENING_BRIDGES:
            if value("VERCCL") is not None:
                return "clr cl ", value("VERCCL"), ""
            if value("VERCOP") is not None:
                return "clr op ", value("VERCOP"), ""
        elif value("OBJNAM") is None:
            return "clr ", value("VERCLR"), ""
    prefix, attribute, suffix = LABELS.get((table, feature.layer), ("", "OBJNAM", ""))
    text = None if attribute is None else value(attribute)
    if feature.layer == "SBDARE" and table == "POINT_COMMON_ICON_10":
        text = SURFACE_WORDS.get(text, text)
    return prefix, text, suffix


def text_matches(text: str, prefix: str, value, suffix: str) -> bool:
    """Our text against GDAL's value: texts exactly, numbers (our S-57 text, GDAL's typed value) by value."""
    if value is None or isinstance(value, str):
        return text == prefix + (value or "") + suffix
    if not (text.startswith(prefix) and text.endswith(suffix)):
        return False
    number = text[len(prefix):len(text) - len(suffix)]
    try:
        return float(number) == float(value)
    except ValueError:
        return False


@pytest.mark.parametrize("table", NAMED_TABLES)
def test_object_names_and_display_texts_agree_with_gdal(cell, table):
    wrong = []
    for row in cell.tables[table]:
        feature = feature_of(cell, table, row)
        label = label_of(table, feature)
        if not text_matches(row.values["OBJNAM"], *label):
            wrong.append((row.values["RCID"], feature.layer, "OBJNAM", row.values["OBJNAM"], label))
        if row.values["NOBJNM"] != (feature.attributes.get("NOBJNM") or ""):
            wrong.append((row.values["RCID"], feature.layer, "NOBJNM", row.values["NOBJNM"],
                          feature.attributes.get("NOBJNM")))
    assert not wrong, f"{cell.name} {table}: texts differ from GDAL's {summary(wrong)}"


def test_point_icon_values_agree_with_gdal(cell):
    gdal = cell.by_rcid(PRIM_POINT)
    wrong = []
    for row in cell.tables["POINT_COMMON_ICON_10"]:
        feature = gdal[row.values["RCID"]]
        if row.values["CATEGORY_S"] is not None:
            wrong.append((row.values["RCID"], feature.layer, "CATEGORY_S", row.values["CATEGORY_S"]))
        if feature.layer == "LIGHTS":
            continue  # their values come from the light rules
        attribute, default = ICON_VALUES.get(feature.layer, (None, None))
        value = feature.attributes.get(attribute) if attribute else None
        expected = default if value is None else float(value)
        if (row.values["VAL1"], row.values["VAL2"]) != (expected, None):
            wrong.append((row.values["RCID"], feature.layer, row.values["VAL1"], row.values["VAL2"], value))
    assert not wrong, f"{cell.name}: icon values differ from GDAL's {summary(wrong)}"


@pytest.mark.parametrize("table", ["AREA_DEPARE_10", "AREA_DRGARE_10"])
def test_depth_ranges_agree_with_gdal(cell, table):
    gdal = cell.by_rcid(PRIM_AREA)
    wrong = []
    for row in cell.tables[table]:
        feature = gdal[row.values["RCID"]]
        for column in ("DRVAL1", "DRVAL2"):
            value = feature.attributes.get(column)
            expected = -10.0 if value is None else float(value)
            if row.values[column] != expected:
                wrong.append((row.values["RCID"], column, row.values[column], value))
    assert not wrong, f"{cell.name} {table}: depth ranges differ from GDAL's {summary(wrong)}"


@pytest.mark.parametrize("table", list(LAYER_GEOMETRY))
def test_scamin_is_the_features_attribute_as_gdal_reads_it(cell, table):
    # Soundings carry their SOUNDG feature's value; a feature without SCAMIN (or with one that is no positive
    # integer) gets NULL.
    wrong = []
    for row in cell.tables[table]:
        feature = feature_of(cell, table, row)
        value = feature.attributes.get("SCAMIN")
        expected = value if isinstance(value, int) and value > 0 else None
        if row.values["SCAMIN"] != expected:
            wrong.append((row.values["RCID"], feature.layer, row.values["SCAMIN"], value))
    assert not wrong, f"{cell.name} {table}: SCAMIN differs from GDAL's {summary(wrong)}"


def test_coverage_is_the_union_of_gdal_m_covr_areas_with_catcov_1(cell):
    areas = [f.shape for f in cell.gdal if f.layer == "M_COVR" and f.attributes.get("CATCOV") == 1]
    assert areas, f"{cell.name}: no M_COVR area with CATCOV 1"
    polygons = [polygon for shape in areas for polygon in shape.polygons]
    dsid = gdal_reading.read_dsid(cell_path(cell.name.split("+")[0]))
    gdal_union = f"ST_UnaryUnion(GeomFromText('{multipolygon_wkt(polygons)}', 4326))"
    compared = gdal_reading.spatialite_query(cell.db_path, (
        f"SELECT CSCL, INTU, SOURCE, GeometryType(Geometry), ST_Area(Geometry), ST_Area({gdal_union}),"
        # SpatiaLite gives NULL for an empty difference.
        f" IFNULL(ST_Area(ST_SymDifference(Geometry, {gdal_union})), 0)"
        f" FROM CHART_COVERAGE WHERE CHARTID = {cell.chart_uid}"))
    assert len(compared) == 1, f"{cell.name}: {len(compared)} CHART_COVERAGE rows"
    cscl, intu, source, kind, area, gdal_area, difference = compared[0]
    assert (cscl, intu, source, kind) == (dsid["DSPM_CSCL"], dsid["DSID_INTU"], "M_COVR", "MULTIPOLYGON")
    assert float(gdal_area) > 0 and math.isclose(float(area), float(gdal_area), rel_tol=1e-9), (area, gdal_area)
    assert float(difference) <= 1e-9 * float(gdal_area), (cell.name, area, difference)


def test_the_harbour_chart_lies_inside_the_approach_charts_coverage(conversion):
    # The pair of charts that overlap at two scales: a reader choosing the larger-scale chart relies on it.
    harbour, approach = conversion.chart_uids[OVERLAP_CELL], conversion.chart_uids["US4MD81M"]
    rows = gdal_reading.spatialite_query(conversion.db_path, (
        "SELECT h.CSCL, a.CSCL, ST_Area(h.Geometry), IFNULL(ST_Area(ST_Difference(h.Geometry, a.Geometry)), 0)"
        f" FROM CHART_COVERAGE h, CHART_COVERAGE a WHERE h.CHARTID = {harbour} AND a.CHARTID = {approach}"))
    assert len(rows) == 1
    harbour_scale, approach_scale, area, outside = rows[0]
    assert (harbour_scale, approach_scale) == ("12000", "80000")
    assert float(area) > 0 and float(outside) <= 1e-9 * float(area), (area, outside)


def multipolygon_wkt(polygons) -> str:
    def ring(points):
        return "(" + ", ".join(f"{x!r} {y!r}" for x, y in points) + ")"
    return "MULTIPOLYGON(" + ", ".join("(" + ", ".join(ring(r) for r in rings) + ")" for rings in polygons) + ")"


def test_point_classes_with_a_category_rule_get_a_category(cell):
    gdal = cell.by_rcid(PRIM_POINT)
    gaps = Counter()
    for row in cell.tables["POINT_COMMON_ICON_10"]:
        feature = gdal[row.values["RCID"]]
        category = row.values["CATEGORY"]
        if feature.layer not in CATEGORY_CLASSES:
            assert category == -1, (feature.layer, row.values["RCID"], category)
            continue
        if category == -1 and feature.layer not in CATEGORY_MAY_BE_MISSING:
            values = tuple(f"{a}={feature.attributes[a]}" for a in CATEGORY_ATTRIBUTES if a in feature.attributes)
            gaps[(feature.layer,) + values] += 1
    gap_lines = "\n".join(f"  {n} x {key}" for key, n in sorted(gaps.items()))
    assert not gaps, f"{cell.name}: class/value combinations without a category:\n{gap_lines}"


# ---------------------------------------------------------------------------------------------
# GDAL as a client of the database; running again; charts sharing the tables


def test_gdal_lists_every_layer_with_its_geometry_type_in_wgs84(conversion):
    if not gdal_reading.tools_available():
        pytest.skip("GDAL command-line tools not installed")
    layers = gdal_reading.database_layers(conversion.db_path)
    listed = {name: (layers[name].geometry, layers[name].epsg) for name in LAYER_GEOMETRY if name in layers}
    assert listed == {name: (geometry, 4326) for name, geometry in LAYER_GEOMETRY.items()}


def test_the_run_reports_no_failure(conversion):
    failures = [line for line in conversion.output
                if line.startswith(("[ERROR]", "[EXCEPTION]")) or "SQL error" in line or "sqlite3_step" in line]
    assert not failures
    assert conversion.output[-1] == "[DEBUG] Closing database..."


def test_every_chain_step_is_added_with_all_its_updates_applied(updated_conversion):
    failures = [line for line in updated_conversion.output
                if line.startswith(("[ERROR]", "[EXCEPTION]")) or "SQL error" in line or "sqlite3_step" in line]
    assert not failures
    statuses = [line for line in updated_conversion.output if line.startswith("[CHART]")]
    expected = []
    for step, base in updated_conversion.base_cells.items():
        name, count = step.split("+")
        edition = {"US4MD81M": 31, "US5BOSCD": 4, "US1AK90M": 17}[name]
        expected.append(f"[CHART] added edition {edition} update {count} applied 1-{count} was absent: {base}")
    assert statuses == expected


def table_counts(db_path: Path) -> dict[tuple[str, int], int]:
    with sqlite3.connect(db_path) as db:
        return {(table, chart): n for table in LAYER_GEOMETRY
                for chart, n in db.execute(f"SELECT CHARTID, count(*) FROM {table} GROUP BY CHARTID")}


def test_converting_the_charts_again_adds_no_row(conversion, tmp_path):
    copy = tmp_path / "again.sqlite"
    shutil.copyfile(conversion.db_path, copy)
    before = table_counts(copy)
    run_capturing(copy, all_cells(), tmp_path)
    assert table_counts(copy) == before
    with sqlite3.connect(copy) as db:
        assert db.execute("SELECT count(*) FROM CHART_FILE_NAME").fetchone()[0] == len(conversion.chart_uids)


def test_charts_of_one_run_share_the_tables_and_differ_by_chartid(conversion):
    assert len(set(conversion.chart_uids.values())) == len(conversion.chart_uids)
    counts = table_counts(conversion.db_path)
    charts_per_table = defaultdict(set)
    for table, chart in counts:
        charts_per_table[table].add(chart)
    for table in ("AREA_COMMON_A_10", "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10", "AREA_DEPARE_10"):
        assert charts_per_table[table] == set(conversion.chart_uids.values()), table
    with sqlite3.connect(conversion.db_path) as db:
        others = db.execute("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE '%\\_10' "
                            "ESCAPE '\\' AND name NOT LIKE 'idx_%'").fetchone()[0]
    assert others == len(LAYER_GEOMETRY)
