"""Vector tiles from a converted database (keelson._tiles), read back with an independent decoder.

The charts: US4MD81M (1:80,000) and US5MD1MC (1:12,000), which lies inside it. What each tile should hold is
worked out in Python from the database's rows (tile_model.Expected); the tiles are taken apart with
mapbox-vector-tile's protobuf classes and decoder.
"""

from __future__ import annotations

import hashlib
import json
import math
import shutil
import sqlite3
import struct
import threading
import time
from pathlib import Path

import mapbox_vector_tile
import pytest
import shapely
from shapely.geometry import box

import tile_model
from conftest import GDAL_DATA, cell_files
from tile_model import BUFFER, EXTENT, Database, Expected, feature_shape, raw_features, tile_of

_tiles = pytest.importorskip("keelson._tiles")

APPROACH, HARBOUR = 1, 2  # CHARTIDs: US4MD81M converted first, then US5MD1MC
HALF_PIXEL = EXTENT / 512 / 2

# Places around the harbour chart: inside it, on its west and south edges, and in the approach chart alone.
PLACES = {"inside": (-76.4625, 38.9625), "west edge": (-76.5, 38.96), "south edge": (-76.46, 38.925),
          "approach only": (-76.35, 38.75)}
# Zooms: 10 and 12 draw only the approach chart, 13 to 16 both, 17 only the harbour chart.
SAMPLE = [(place, z) for place in PLACES for z in (10, 12, 13, 14, 16, 17)]


def address(place: str, z: int) -> tuple[int, int, int]:
    return (z, *tile_of(*PLACES[place], z))


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    import _keelson_core

    path = tmp_path_factory.mktemp("tiles") / "overlap.sqlite"
    cells = [cell_files("US4MD81M")[0], cell_files("US5MD1MC")[0]]
    _keelson_core.process_charts(str(path), [str(c) for c in cells], GDAL_DATA, apply_updates=True)
    return path


def spatialite_blob(polygons: list[list[tuple[float, float]]]) -> bytes:
    """A MULTIPOLYGON of one-ring polygons as a SpatiaLite blob, little-endian, SRID 4326."""
    xs = [x for ring in polygons for x, _ in ring]
    ys = [y for ring in polygons for _, y in ring]
    body = struct.pack("<i", len(polygons))
    for ring in polygons:
        body += b"\x69" + struct.pack("<ii", 3, 1) + struct.pack("<i", len(ring))
        body += b"".join(struct.pack("<dd", x, y) for x, y in ring)
    return (b"\x00\x01" + struct.pack("<i", 4326) + struct.pack("<dddd", min(xs), min(ys), max(xs), max(ys))
            + b"\x7c" + struct.pack("<i", 6) + body + b"\xfe")


# The harbour chart's coverage made smaller than its data: a triangle over the west half of its extent, so that
# its rows outside it are cut away and the approach chart shows there instead.
HARBOUR_COVERAGE = [[(-76.5, 38.925), (-76.4625, 38.925), (-76.5, 39.0), (-76.5, 38.925)]]


@pytest.fixture(scope="module")
def with_scamin(converted, tmp_path_factory):
    """The database with SCAMIN values on a third of the rows each and a CHART_COVERAGE table of its own."""
    path = tmp_path_factory.mktemp("tiles") / "scamin.sqlite"
    shutil.copy(converted, path)
    with sqlite3.connect(path) as db:
        tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        for table in tile_model.LAYER_TABLES:
            columns = {r[1] for r in db.execute(f'PRAGMA table_info("{table}")')}
            if "SCAMIN" not in columns:
                db.execute(f'ALTER TABLE "{table}" ADD COLUMN SCAMIN INTEGER')
            db.execute(f'UPDATE "{table}" SET SCAMIN = CASE RCID % 3 WHEN 0 THEN 30000 WHEN 1 THEN 5000 END')
        if "CHART_COVERAGE" in tables:
            for (trigger,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                         "AND tbl_name = 'CHART_COVERAGE'").fetchall():
                db.execute(f'DROP TRIGGER "{trigger}"')
            db.execute("DELETE FROM CHART_COVERAGE")
        else:
            db.execute("CREATE TABLE CHART_COVERAGE (CHARTID INTEGER PRIMARY KEY, CSCL INTEGER, INTU INTEGER, "
                       "SOURCE TEXT, Geometry BLOB)")
        approach = db.execute("SELECT min(xmin), min(ymin), max(xmax), max(ymax) FROM "
                              '"idx_AREA_DEPARE_10_Geometry" i JOIN AREA_DEPARE_10 t ON t.ROWID = i.pkid '
                              "WHERE t.CHARTID = ?", (APPROACH,)).fetchone()
        w, s, e, n = approach
        db.execute("INSERT INTO CHART_COVERAGE VALUES (?, 80000, 4, 'M_COVR', ?)",
                   (APPROACH, spatialite_blob([[(w, s), (e, s), (e, n), (w, n), (w, s)]])))
        # No usable CSCL: drawn by its INTU's nominal scale, 5 -> 12,000.
        db.execute("INSERT INTO CHART_COVERAGE VALUES (?, NULL, 5, 'M_COVR', ?)",
                   (HARBOUR, spatialite_blob(HARBOUR_COVERAGE)))
    return path


@pytest.fixture(scope="module", params=["converted", "with_scamin"])
def database(request):
    path = request.getfixturevalue(request.param)
    return path, Database.read(path), _tiles.TileSource(str(path))


def by_layer(features) -> dict:
    found = {}
    for feature in features:
        if feature.layer != "CHART_COVERAGE":
            found.setdefault(feature.layer, {})[(feature.props["CHARTID"], feature.props["RCID"])] = feature
    return found


def below_a_pixel(shape) -> bool:
    """What simplification at a quarter pixel and whole units may drop: slivers and specks."""
    if shape.geom_type in ("Point", "MultiPoint"):
        return False
    areas = shapely.get_parts(shape)
    if all(part.geom_type in ("LineString", "MultiLineString") for part in areas):
        return shape.length < 2
    return shape.area < 16 or shape.buffer(-1).is_empty


@pytest.mark.parametrize("place,z", SAMPLE)
def test_tile_holds_every_row_that_belongs_and_no_other(database, place, z):
    _, rows, source = database
    z, x, y = address(place, z)
    expected = Expected.of(rows, z, x, y)
    found = by_layer(raw_features(source.tile(z, x, y)))
    for table in tile_model.LAYER_TABLES:
        want, got = expected.rows.get(table, {}), found.get(table, {})
        extra = sorted(set(got) - set(want))
        assert not extra, f"{table}: rows drawn that belong elsewhere (chart, SCAMIN, zoom): {extra[:10]}"
        missing = sorted(key for key in set(want) - set(got) if not below_a_pixel(want[key][1]))
        assert not missing, f"{table}: rows missing: {missing[:10]}"


@pytest.mark.parametrize("place,z", SAMPLE)
def test_geometry_is_the_stored_geometry_within_half_a_pixel(database, place, z):
    _, rows, source = database
    z, x, y = address(place, z)
    expected = Expected.of(rows, z, x, y)
    visible = box(0, 0, EXTENT, EXTENT)
    for table, features in by_layer(raw_features(source.tile(z, x, y))).items():
        for key, feature in features.items():
            row, cut = expected.rows[table][key]
            # A light's characteristic is checked by test_lights_carry_their_attributes_and_characteristic.
            props = {k: v for k, v in feature.props.items() if k != "LIGHT_CHARACTERISTIC"}
            assert props == {**row.props, **({"DEPTH": row.shape.z} if table == "POINT_SOUNDG_10" else {})}
            drawn = feature_shape(feature)
            assert tile_model.off_by(drawn, cut, visible) <= HALF_PIXEL, (table, key)


@pytest.mark.parametrize("place,z", SAMPLE)
def test_shapes_are_valid_mvt(converted, place, z):
    source = _tiles.TileSource(str(converted))
    z, x, y = address(place, z)
    for feature in raw_features(source.tile(z, x, y)):
        if feature.type == 1:
            for px, py in feature.parts:
                assert -BUFFER <= px <= EXTENT + BUFFER and -BUFFER <= py <= EXTENT + BUFFER
            continue
        assert feature.parts, feature.layer
        for part in feature.parts:
            assert all(a != b for a, b in zip(part, part[1:])), f"{feature.layer}: repeated point"
            assert all(-BUFFER - 1 <= px <= EXTENT + BUFFER + 1 and -BUFFER - 1 <= py <= EXTENT + BUFFER + 1
                       for px, py in part), f"{feature.layer}: outside the buffered tile"
        if feature.type == 2:
            assert all(len(part) >= 2 for part in feature.parts)
            continue
        assert all(feature.closed), f"{feature.layer}: a ring without ClosePath"
        assert tile_model.ring_area(feature.parts[0]) > 0, f"{feature.layer}: first ring is not exterior"
        for ring in feature.parts:
            assert len(ring) >= 3 and ring[0] != ring[-1], f"{feature.layer}: degenerate ring {ring}"
            assert tile_model.ring_area(ring) != 0, f"{feature.layer}: ring without area"


@pytest.mark.parametrize("z", [13, 14, 16])
def test_only_the_larger_scale_chart_draws_where_charts_overlap(converted, z):
    source = _tiles.TileSource(str(converted))
    inside = {(f.props["CHARTID"]) for f in raw_features(source.tile(*address("inside", z)))
              if f.layer != "CHART_COVERAGE" and z >= 14}
    if z >= 14:
        # The whole tile lies inside the harbour chart.
        assert inside == {HARBOUR}
    z, x, y = address("west edge", z)
    features = raw_features(source.tile(z, x, y))
    regions = {f.props["CHARTID"]: feature_shape(f) for f in features if f.layer == "CHART_COVERAGE"}
    assert set(regions) == {APPROACH, HARBOUR}
    # The regions meet without a gap and without overlapping.
    harbour, approach = regions[HARBOUR], regions[APPROACH]
    assert harbour.intersection(approach).area < EXTENT  # at most the width of a seam
    frame = box(-BUFFER, -BUFFER, EXTENT + BUFFER, EXTENT + BUFFER)
    assert abs(harbour.union(approach).area - frame.area) < EXTENT
    # No approach-chart feature reaches into the harbour chart's region.
    for feature in features:
        if feature.layer == "CHART_COVERAGE" or feature.props["CHARTID"] != APPROACH:
            continue
        inner = feature_shape(feature).intersection(harbour.buffer(-2 * HALF_PIXEL))
        assert inner.is_empty or below_a_pixel(inner), (feature.layer, feature.props["RCID"])


def test_coverage_layer_and_zoom_range_follow_the_display_scale(converted):
    source = _tiles.TileSource(str(converted))
    # On the harbour chart's west edge: the approach chart alone while it holds the display scale (the harbour
    # chart is zoomed out past its range and lies inside it); both from 13; past 16 the approach chart is enlarged
    # past its range, drawn overscale where the harbour chart does not reach.
    for z, shown in [(12, {APPROACH: ("content", 0)}),
                     (13, {APPROACH: ("content", 0), HARBOUR: ("content", 0)}),
                     (16, {APPROACH: ("content", 0), HARBOUR: ("content", 0)}),
                     (17, {APPROACH: ("content", 1), HARBOUR: ("content", 0)}),
                     (18, {APPROACH: ("content", 1), HARBOUR: ("content", 0)})]:
        drawn = {f.props["CHARTID"]: (f.props["SHOWN"], f.props["OVERSCALE"])
                 for f in raw_features(source.tile(*address("west edge", z))) if f.layer == "CHART_COVERAGE"}
        assert drawn == shown, z
    # Far from both charts: nothing at all.
    assert source.tile(14, 0, 0) == b""
    # Outlines from zoom 0; the harbour chart's content to two zooms past its range (19 at 39 N).
    assert source.zoom_range() == (0, 21)
    charts = {c["CHARTID"]: c for c in source.charts()}
    # Content from the zoom where the coverage spans 16 px: the approach chart's 0.9 degrees of latitude at 4, the
    # harbour chart's 0.075 degrees at 7; to at least zoom 18.
    assert (charts[APPROACH]["minzoom"], charts[APPROACH]["maxzoom"]) == (4, 18)
    assert (charts[HARBOUR]["minzoom"], charts[HARBOUR]["maxzoom"]) == (7, 21)
    assert charts[HARBOUR]["CSCL"] == 12000 and charts[HARBOUR]["EDTN"] == 4 and charts[HARBOUR]["UPDN"] == 0
    assert charts[APPROACH]["CHART_NAME"].endswith("US4MD81M.000") and charts[APPROACH]["UPDN"] == 3


def served_names(source) -> tuple[dict, dict]:
    """Each chart's name in the chart list and in the CHART_COVERAGE features of a tile where both draw."""
    listed = {c["CHARTID"]: c["CHART_NAME"] for c in source.charts()}
    drawn = {f.props["CHARTID"]: f.props["CHART_NAME"] for f in raw_features(source.tile(*address("west edge", 14)))
             if f.layer == "CHART_COVERAGE"}
    return listed, drawn


# (registry path, DSNM or None for a registry without the column) of the approach and the harbour chart, and
# the names they are served under.
SERVED_NAMES = [
    (("/data/weekA/ENC_ROOT/US4MD81M/US4MD81M.000", None), ("C:\\ENC\\US5MD1MC.000", None),
     {APPROACH: "US4MD81M.000", HARBOUR: "US5MD1MC.000"}),
    (("weekB/US4MD81M/US4MD81M.000", "US4MD81M.000"), ("US5MD1MC.000", ""),
     {APPROACH: "US4MD81M.000", HARBOUR: "US5MD1MC.000"}),
    (("US4MD81M.000", "XX4MD81M.000"), ("ENC_ROOT\\US5MD1MC\\US5MD1MC.000", None),
     {APPROACH: "XX4MD81M.000", HARBOUR: "US5MD1MC.000"}),
]


@pytest.mark.parametrize("approach,harbour,want", SERVED_NAMES)
def test_charts_are_served_by_cell_name_never_a_folder(converted, tmp_path, approach, harbour, want):
    path = tmp_path / "named.sqlite"
    shutil.copy(converted, path)
    with sqlite3.connect(path) as db:
        # A converter that records DSNM made the column already; there, None stands for NULL.
        has_dsnm = "DSNM" in {row[1] for row in db.execute("PRAGMA table_info(CHART_FILE_NAME)")}
        if not has_dsnm and (approach[1] is not None or harbour[1] is not None):
            db.execute("ALTER TABLE CHART_FILE_NAME ADD COLUMN DSNM TEXT")
            has_dsnm = True
        for chart, (name, dsnm) in ((APPROACH, approach), (HARBOUR, harbour)):
            db.execute("UPDATE CHART_FILE_NAME SET CHART_NAME = ? WHERE CHART_UID = ?", (name, chart))
            if has_dsnm:
                db.execute("UPDATE CHART_FILE_NAME SET DSNM = ? WHERE CHART_UID = ?", (dsnm, chart))
    listed, drawn = served_names(_tiles.TileSource(str(path)))
    assert listed == want
    assert drawn == want


def test_below_its_floor_a_chart_shows_its_outline_alone(converted):
    source = _tiles.TileSource(str(converted))
    rows = Database.read(converted)
    for z in range(0, 8):
        z, x, y = address("inside", z)
        expected = Expected.of(rows, z, x, y)
        features = raw_features(source.tile(z, x, y))
        shown = {f.props["CHARTID"]: (f.props["SHOWN"], f.props["OVERSCALE"])
                 for f in features if f.layer == "CHART_COVERAGE"}
        # A share smaller than a pixel (the harbour chart at zoom 0 spans under one unit) may round away.
        visible = {c: how for c, how in expected.shown.items() if expected.regions[c].area >= 64}
        assert visible.items() <= shown.items() <= expected.shown.items(), z
        # Both outlined below 4; from 4 the approach chart's content covers the harbour chart, which lies inside it.
        below_floor = {APPROACH, HARBOUR} if z < 4 else set()
        assert {c for c, (how, _) in expected.shown.items() if how == "outline"} == below_floor, z
        outlined = {c for c, (how, _) in shown.items() if how == "outline"}
        assert below_floor & set(visible) <= outlined <= below_floor, z
        assert not any(f.props["CHARTID"] in outlined for f in features if f.layer != "CHART_COVERAGE"), z


def test_vector_layers_list_every_stored_column(converted):
    source = _tiles.TileSource(str(converted))
    layers = source.vector_layers()
    assert [layer["id"] for layer in layers] == [*tile_model.LAYER_TABLES, "CHART_COVERAGE"]
    with sqlite3.connect(converted) as db:
        for layer in layers[:-1]:
            declared = [(r[1], r[2]) for r in db.execute(f'PRAGMA table_info("{layer["id"]}")')
                        if r[1] not in ("PK_UID", "Geometry")]
            fields = {name: ("String" if kind == "TEXT" else "Number") for name, kind in declared}
            if layer["id"] == "POINT_SOUNDG_10":
                fields["DEPTH"] = "Number"
            if layer["id"] == "POINT_COMMON_ICON_10":
                fields.update({name: "String" for name in (*tile_model.LIGHT_ATTRIBUTES, "LIGHT_CHARACTERISTIC")})
            assert layer["fields"] == fields
    assert layers[-1]["fields"] == {"CHARTID": "Number", "CHART_NAME": "String", "CSCL": "Number", "INTU": "Number",
                                    "OVERSCALE": "Number", "SHOWN": "String"}
    charts = source.charts()
    content = (min(c["minzoom"] for c in charts), max(c["maxzoom"] for c in charts))
    assert all((layer["minzoom"], layer["maxzoom"]) == content for layer in layers[:-1])
    assert (layers[-1]["minzoom"], layers[-1]["maxzoom"]) == source.zoom_range() == (0, content[1])


def test_bounds_and_tiles_meeting_coverage(with_scamin):
    source = _tiles.TileSource(str(with_scamin))
    rows = Database.read(with_scamin)
    union = shapely.union_all([c.coverage for c in rows.charts])
    assert source.bounds() == pytest.approx(union.bounds)
    for z in (0, 5, 9, 11, 14, 18, 19, 21, 22):
        found = set(source.tiles_meeting_coverage(z))
        want = set()
        for chart in rows.charts:
            if z > tile_model.chart_zooms(chart.scale, chart.coverage.bounds).last_baked:
                continue
            west, south, east, north = chart.coverage.bounds
            (x0, y0), (x1, y1) = tile_of(west, north, z), tile_of(east, south, z)
            for tx in range(x0, x1 + 1):
                for ty in range(y0, y1 + 1):
                    frame = box(*tile_model.Projection(z, tx, ty).lonlat_box(0))
                    if frame.intersects(chart.coverage):
                        want.add((tx, ty))
        assert found == want, z
    assert not source.tiles_meeting_coverage(22)
    inside = source.tiles_meeting_coverage(14, (-76.47, 38.95, -76.45, 38.97))
    assert inside and all(t in set(source.tiles_meeting_coverage(14)) for t in inside)
    assert len(inside) < len(source.tiles_meeting_coverage(14))


@pytest.mark.parametrize("z,x,y", [(-1, 0, 0), (0, 1, 0), (0, 0, 1), (3, 8, 0), (3, 0, -1), (31, 0, 0)])
def test_tile_outside_the_grid_is_a_value_error(converted, z, x, y):
    with pytest.raises(ValueError):
        _tiles.TileSource(str(converted)).tile(z, x, y)


def test_a_missing_or_foreign_file_fails_at_opening(tmp_path):
    with pytest.raises(RuntimeError):
        _tiles.TileSource(str(tmp_path / "absent.sqlite"))
    (tmp_path / "text.sqlite").write_text("not a database\n" * 100)
    with pytest.raises(RuntimeError):
        _tiles.TileSource(str(tmp_path / "text.sqlite"))
    assert not (tmp_path / "absent.sqlite").exists()


def test_many_threads_share_one_source_and_a_writer_is_not_locked_out(converted, tmp_path):
    path = tmp_path / "shared.sqlite"
    shutil.copy(converted, path)
    addresses = [address(place, z) for place, z in SAMPLE]
    source = _tiles.TileSource(str(path))
    alone = {a: source.tile(*a) for a in addresses}
    results, errors, commits, stop = [], [], [], threading.Event()

    def reader(offset: int) -> None:
        try:
            for i in range(3 * len(addresses)):
                a = addresses[(i + offset) % len(addresses)]
                results.append((a, source.tile(*a)))
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    def writer() -> None:
        # Transactions one after another beside the readers, each waiting at most a second for its lock.
        with sqlite3.connect(path, timeout=1.0) as db:
            db.execute("CREATE TABLE scratch (n INTEGER)")
            n = 0
            while not stop.is_set():
                db.executemany("INSERT INTO scratch VALUES (?)", [(n + i,) for i in range(100)])
                db.commit()
                n += 100
                time.sleep(0.005)
        commits.append(n // 100)

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(12)]
    write = threading.Thread(target=writer)
    write.start()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    stop.set()
    write.join()
    assert not errors
    assert commits and commits[0] > 0
    assert len(results) == 12 * 3 * len(addresses)
    assert all(data == alone[a] for a, data in results)


def test_source_never_writes_and_close_ends_it(converted):
    digest = hashlib.sha256(converted.read_bytes()).hexdigest()
    source = _tiles.TileSource(str(converted))
    for place, z in SAMPLE[:6]:
        source.tile(*address(place, z))
    source.charts()
    source.close()
    with pytest.raises(RuntimeError):
        source.tile(14, 0, 0)
    assert hashlib.sha256(converted.read_bytes()).hexdigest() == digest


def test_decoder_reads_every_tile(converted):
    """mapbox-vector-tile's own decoder takes every sample tile whole, with the same features."""
    source = _tiles.TileSource(str(converted))
    for place, z in SAMPLE:
        data = source.tile(*address(place, z))
        decoded = mapbox_vector_tile.decode(data, default_options={"y_coord_down": True})
        raw = raw_features(data)
        assert sum(len(layer["features"]) for layer in decoded.values()) == len(raw)
        assert all(layer["extent"] == EXTENT for layer in decoded.values())


# ---------------------------------------------------------------------------------------------
# Every place a chart covers shows a chart at every zoom: the overlap pair and the two other cells, a harbour chart
# at Boston with no smaller-scale chart around it and an overview chart of Alaska.

ALL_CELLS = ("US4MD81M", "US5MD1MC", "US5BOSCD", "US1AK90M")


# --- lights ---------------------------------------------------------------------------------------

# A light of the approach chart with four sectors at one position, white and red (RCID 588 to 591: Fl,
# period 5 s, elevation 13.1 m, nominal ranges 16 and 11 M).
SECTORED_LIGHT = (-76.4358149, 38.8990101)
SECTORS = (588, 589, 590, 591)
LIGHT_SHOWN = (*tile_model.LIGHT_ATTRIBUTES, "LIGHT_CHARACTERISTIC")


def test_lights_carry_their_attributes_and_characteristic(converted, tmp_path):
    with sqlite3.connect(converted) as db:
        given = {(c, r): json.loads(a) for c, r, a in db.execute(
            "SELECT CHARTID, RCID, ATTRIBUTES FROM FEATURE_ATTRIBUTES WHERE OBJL = ?", (tile_model.LIGHTS,))}
    # A database written before the attributes were kept: the same tiles without the lights' properties.
    older = tmp_path / "older.sqlite"
    shutil.copy(converted, older)
    with sqlite3.connect(older) as db:
        db.execute("DROP TABLE FEATURE_ATTRIBUTES")
    source, older_source = _tiles.TileSource(str(converted)), _tiles.TileSource(str(older))
    for z in (12, 14, 16):
        tile = (z, *tile_of(*SECTORED_LIGHT, z))
        points = by_layer(raw_features(source.tile(*tile)))["POINT_COMMON_ICON_10"]
        for key, feature in points.items():
            cell = given.get(key, {})
            assert {k: feature.props.get(k) for k in tile_model.LIGHT_ATTRIBUTES} == \
                {k: cell.get(k) for k in tile_model.LIGHT_ATTRIBUTES}, (z, key)
            assert ("LIGHT_CHARACTERISTIC" in feature.props) == ("LITCHR" in cell), (z, key)
        # The four sectors show one characteristic: their colours together, their ranges greatest and least.
        assert {points[APPROACH, rcid].props["LIGHT_CHARACTERISTIC"] for rcid in SECTORS} == {"Fl.WR.5s13m16-11M"}
        assert all(0 < len(f.props.get("LIGHT_CHARACTERISTIC", "x")) <= 24 for f in points.values())
        before = by_layer(raw_features(older_source.tile(*tile)))["POINT_COMMON_ICON_10"]
        assert before.keys() == points.keys()
        for key, feature in points.items():
            assert before[key].props == {k: v for k, v in feature.props.items() if k not in LIGHT_SHOWN}, key


def test_a_damaged_light_attributes_text_leaves_the_tile_whole(converted, tmp_path):
    damaged = tmp_path / "damaged.sqlite"
    shutil.copy(converted, damaged)
    with sqlite3.connect(damaged) as db:
        db.execute("UPDATE FEATURE_ATTRIBUTES SET ATTRIBUTES = '{\"COLOUR\": \"1' WHERE CHARTID = ? AND RCID = ?",
                   (APPROACH, SECTORS[0]))
    tile = (14, *tile_of(*SECTORED_LIGHT, 14))
    points = by_layer(raw_features(_tiles.TileSource(str(damaged)).tile(*tile)))["POINT_COMMON_ICON_10"]
    assert not set(LIGHT_SHOWN) & set(points[APPROACH, SECTORS[0]].props)
    # the other three sectors (white 16 M, red 11 M) still show theirs
    assert {points[APPROACH, rcid].props["LIGHT_CHARACTERISTIC"] for rcid in SECTORS[1:]} == {"Fl.WR.5s13m16-11M"}


def convert_all(target: str) -> None:
    import _keelson_core

    _keelson_core.process_charts(target, [str(cell_files(name)[0]) for name in ALL_CELLS], GDAL_DATA,
                                 apply_updates=True)


@pytest.fixture(scope="module")
def four_cells(tmp_path_factory):
    path = tmp_path_factory.mktemp("tiles") / "four.sqlite"
    convert_all(str(path))
    return path


def sample_places(rows: Database) -> dict:
    """A place inside each chart, the overlap pair's harbour chart and the approach chart outside it included."""
    coverage = {Path(c.name).stem: c.coverage for c in rows.charts}
    places = {name: coverage[name].representative_point() for name in ("US5MD1MC", "US5BOSCD", "US1AK90M")}
    places["US4MD81M alone"] = coverage["US4MD81M"].difference(coverage["US5MD1MC"].buffer(0.05)).representative_point()
    return {name: (point.x, point.y) for name, point in places.items()}


def assert_a_chart_at_every_zoom(source, rows: Database) -> None:
    """At each zoom 0-18 the share holding each place is the chart's that the model orders first there, shown
    as the model says (content or outline, OVERSCALE); from zoom 8 its content is drawn and the tile holds its
    features. A share smaller than a pixel may round away: then only the shares drawn around the place are
    checked."""
    for name, (lon, lat) in sample_places(rows).items():
        for z in range(19):
            x, y = tile_of(lon, lat, z)
            expected = Expected.of(rows, z, x, y)
            point = shapely.Point(tile_model.Projection(z, x, y)(lon, lat))
            want = [c for c, region in expected.regions.items() if region.covers(point)]
            assert len(want) == 1, (name, z, want)
            features = raw_features(source.tile(z, x, y))
            near = {f.props["CHARTID"]: f.props for f in features
                    if f.layer == "CHART_COVERAGE" and feature_shape(f).distance(point) <= 1}
            assert near, (name, z)
            assert all(expected.regions[c].distance(point) <= 2 for c in near), (name, z, sorted(near))
            for chart, share in near.items():
                assert (share["SHOWN"], share["OVERSCALE"]) == expected.shown[chart], (name, z, chart)
            if expected.regions[want[0]].area >= 64:
                assert want[0] in near, (name, z)
            if z >= 8:
                assert near[want[0]]["SHOWN"] == "content", (name, z)
                assert any(f.props["CHARTID"] == want[0] for f in features if f.layer != "CHART_COVERAGE"), (name, z)


def test_every_place_shows_a_chart_at_every_zoom(four_cells):
    assert_a_chart_at_every_zoom(_tiles.TileSource(str(four_cells)), Database.read(four_cells))


# ---------------------------------------------------------------------------------------------
# Long straight edges: a fixture database of one chart with a single 1.8-degree diagonal line and a triangle with the
# same diagonal, as the limits and lanes of a small-scale cell run. A tile draws them as straight lines between
# projected positions: every vertex, the points where they are cut at the buffered tile's edge included, lies on the
# Mercator line through the projected ends.

DIAGONAL = ((-76.9, 38.1), (-75.1, 39.9))


def spatialite_shape(kind: int, parts: list[list[tuple[float, float]]]) -> bytes:
    """A MULTILINESTRING (kind 5) of lines or a MULTIPOLYGON (kind 6) of one-ring polygons as a SpatiaLite blob."""
    if kind == 6:
        return spatialite_blob(parts)
    xs, ys = [x for part in parts for x, _ in part], [y for part in parts for _, y in part]
    body = struct.pack("<i", len(parts))
    for line in parts:
        body += b"\x69" + struct.pack("<ii", 2, len(line)) + b"".join(struct.pack("<dd", x, y) for x, y in line)
    return (b"\x00\x01" + struct.pack("<i", 4326) + struct.pack("<dddd", min(xs), min(ys), max(xs), max(ys))
            + b"\x7c" + struct.pack("<i", kind) + body + b"\xfe")


@pytest.fixture(scope="module")
def long_edges(tmp_path_factory):
    path = tmp_path_factory.mktemp("tiles") / "long_edges.sqlite"
    (w, s), (e, n) = DIAGONAL
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE CHART_FILE_NAME (CHART_UID INTEGER PRIMARY KEY, CHART_NAME TEXT, CHART_SCALE INTEGER)")
        db.execute("INSERT INTO CHART_FILE_NAME VALUES (1, 'LONG.000', 80000)")
        db.execute("CREATE TABLE CHART_COVERAGE (CHARTID INTEGER PRIMARY KEY, CSCL INTEGER, INTU INTEGER, "
                   "SOURCE TEXT, Geometry BLOB)")
        db.execute("INSERT INTO CHART_COVERAGE VALUES (1, 80000, 4, 'M_COVR', ?)",
                   (spatialite_blob([[(w - 1, s - 1), (e + 1, s - 1), (e + 1, n + 1), (w - 1, n + 1), (w - 1, s - 1)]]),))
        db.execute("CREATE TABLE LINE_COMMON_ML_10 (PK_UID INTEGER PRIMARY KEY, CHARTID INTEGER, RCID INTEGER, "
                   "OBJL INTEGER, SCAMIN INTEGER, Geometry BLOB)")
        db.execute("INSERT INTO LINE_COMMON_ML_10 VALUES (1, 1, 1, 109, NULL, ?)",
                   (spatialite_shape(5, [[(w, s), (e, n)]]),))
        db.execute("CREATE TABLE AREA_DEPARE_10 (PK_UID INTEGER PRIMARY KEY, CHARTID INTEGER, RCID INTEGER, "
                   "OBJL INTEGER, DRVAL1 REAL, DRVAL2 REAL, SCAMIN INTEGER, Geometry BLOB)")
        db.execute("INSERT INTO AREA_DEPARE_10 VALUES (1, 1, 2, 42, 5, 10, NULL, ?)",
                   (spatialite_shape(6, [[(w, s), (e, s), (e, n), (w, s)]]),))
    db.close()
    return path


def mercator_line_distance(projection, point) -> float:
    (x0, y0), (x1, y1) = projection(*DIAGONAL[0]), projection(*DIAGONAL[1])
    return abs((x1 - x0) * (y0 - point[1]) - (x0 - point[0]) * (y1 - y0)) / math.hypot(x1 - x0, y1 - y0)


@pytest.mark.parametrize("z", [10, 12, 14, 16])
def test_long_edges_lie_on_their_mercator_line(long_edges, z):
    source = _tiles.TileSource(str(long_edges))
    (w, s), (e, n) = DIAGONAL
    border = {-BUFFER, EXTENT + BUFFER}
    for fraction in (0.13, 0.5, 0.77):
        # A tile the diagonal crosses, a third of the way along it in Mercator.
        projection0 = tile_model.Projection(z, 0, 0)
        (x0, y0), (x1, y1) = projection0(w, s), projection0(e, n)
        px, py = x0 + fraction * (x1 - x0), y0 + fraction * (y1 - y0)
        x, y = int(px // EXTENT), int(py // EXTENT)
        projection = tile_model.Projection(z, x, y)
        features = {f.layer: f for f in raw_features(source.tile(z, x, y))}
        line = features["LINE_COMMON_ML_10"]
        vertices = [p for part in line.parts for p in part]
        assert any(p[0] in border or p[1] in border for p in vertices), (z, x, y)  # cut at the tile's edge
        for vertex in vertices:
            assert mercator_line_distance(projection, vertex) <= HALF_PIXEL, (z, x, y, vertex)
        # The triangle's edge: every vertex off the buffered tile's edges is on the diagonal, and the area drawn is
        # the triangle in tile units within half a pixel.
        area = features["AREA_DEPARE_10"]
        for vertex in (p for ring in area.parts for p in ring):
            if vertex[0] not in border and vertex[1] not in border:
                assert mercator_line_distance(projection, vertex) <= HALF_PIXEL, (z, x, y, vertex)
        want = tile_model.project(shapely.Polygon([(w, s), (e, s), (e, n)]), projection)
        frame = box(-BUFFER, -BUFFER, EXTENT + BUFFER, EXTENT + BUFFER)
        assert tile_model.off_by(feature_shape(area), want.intersection(frame), box(0, 0, EXTENT, EXTENT)) <= HALF_PIXEL
