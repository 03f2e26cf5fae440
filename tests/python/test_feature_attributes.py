"""Every feature's attributes (FEATURE_ATTRIBUTES) as `keelson serve` answers them at /feature/{CHARTID}/{RCID}.json,
against GDAL's own reading of the same cells (ogr2ogr, update files applied), in SpatiaLite and in PostGIS; and the
table following a chart through its updates and its cancellation.

GDAL's S-57 driver gives each class the attributes its catalogue lists for it: every one of those the feature has
must be served with the same value (numbers compared as numbers, lists as their S-57 text "1,3", national texts as
UTF-8), and none GDAL leaves empty may be served with a value. Attributes outside the class's catalogue entry are
served too; GDAL has no column for them.
"""

from __future__ import annotations

import json
import shutil
import sqlite3
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

import pytest

import db_dump
import gdal_reading
from conftest import CELL_NAMES, OVERLAP_CELL, cell_files
from keelson import serve
from test_serve import call

CELLS = (*CELL_NAMES, OVERLAP_CELL)
PER_CLASS = 4  # features sampled of each class of each cell
SOUNDG = 129
UPDATES_CODE = ("import sys, _keelson_core; "
                "_keelson_core.process_charts(sys.argv[1], sys.argv[3:], sys.argv[2], apply_updates=True)")

needs_gdal = pytest.mark.skipif(not gdal_reading.tools_available(), reason="GDAL command-line tools not installed")


def convert(target, charts) -> str:
    result = subprocess.run([sys.executable, "-c", UPDATES_CODE, str(target), db_dump.GDAL_DATA, *map(str, charts)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def chain_folder(root: Path, name: str, last_update: int) -> Path:
    """The cell `name` with its update files up to `last_update`, copied into root/name; its base cell's path."""
    folder = root / name
    folder.mkdir(parents=True, exist_ok=True)
    for stale in folder.iterdir():
        stale.unlink()
    for path in cell_files(name)[:last_update + 1]:
        shutil.copyfile(path, folder / path.name)
    return folder / f"{name}.000"


def feature(app, chart: int, rcid: int) -> dict | None:
    status, headers, body = call(app, f"/feature/{chart}/{rcid}.json")
    if status == 404:
        return None
    assert status == 200 and headers["Content-Type"] == "application/json", (status, body)
    return json.loads(body)


def same_value(served: str, gdal) -> bool:
    if isinstance(gdal, (int, float)):
        try:
            return float(served) == float(gdal)
        except ValueError:
            return False
    return served == gdal


def sampled(features: list[gdal_reading.GdalFeature]) -> list[gdal_reading.GdalFeature]:
    """Up to PER_CLASS features of every class, those with the most attributes first, one per record (GDAL splits a
    sounding feature into one feature per sounding)."""
    by_class: dict[str, dict[int, gdal_reading.GdalFeature]] = defaultdict(dict)
    for f in features:
        by_class[f.layer].setdefault(f.rcid, f)
    chosen = []
    for layer in sorted(by_class):
        ranked = sorted(by_class[layer].values(), key=lambda f: (-len(f.attributes), f.rcid))
        chosen += ranked[:PER_CLASS]
    return chosen


def differences(app, chart: int, features: list[gdal_reading.GdalFeature]) -> list[str]:
    found = []
    for f in features:
        got = feature(app, chart, f.rcid)
        if got is None:
            found.append(f"{f.layer} {f.rcid}: not served")
            continue
        if got["class"] != f.layer:
            found.append(f"{f.layer} {f.rcid}: class {got['class']}")
        served = got["attributes"]
        gdal = {name: value for name, value in f.attributes.items() if name != "DEPTH"}
        for name, value in gdal.items():
            if name not in served or not same_value(served[name], value):
                found.append(f"{f.layer} {f.rcid} {name}: served {served.get(name)!r}, GDAL {value!r}")
        for name, value in served.items():
            if name in f.fields and name not in gdal and value != "":
                found.append(f"{f.layer} {f.rcid} {name}: served {value!r}, GDAL none")
    return found


def chart_ids(app) -> dict[str, int]:
    status, _, body = call(app, "/charts.json")
    assert status == 200
    return {Path(entry["CHART_NAME"].replace("\\", "/")).stem: entry["CHARTID"] for entry in json.loads(body)}


@pytest.fixture(scope="module")
def gdal_features(tmp_path_factory):
    if not gdal_reading.tools_available():
        pytest.skip("GDAL command-line tools not installed")
    work = tmp_path_factory.mktemp("gdal")
    return {name: gdal_reading.read_cell(cell_files(name)[0], work, apply_updates=True) for name in CELLS}


@pytest.fixture(scope="module")
def cells_root(tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("cells")
    for name in CELLS:
        chain_folder(root, name, len(cell_files(name)) - 1)
    return root


@pytest.fixture(scope="module")
def spatialite_db(tmp_path_factory, cells_root) -> Path:
    db = tmp_path_factory.mktemp("served") / "charts.sqlite"
    convert(db, [cells_root / name / f"{name}.000" for name in CELLS])
    return db


@needs_gdal
@pytest.mark.parametrize("target", ["spatialite", "postgis"])
def test_served_attributes_equal_gdals_reading_of_every_shared_cell(target, gdal_features, spatialite_db, cells_root,
                                                                    request):
    if target == "postgis":
        postgis = request.getfixturevalue("postgis")
        db = postgis.uri_for(postgis.new_database("attributes"))
        convert(db, [cells_root / name / f"{name}.000" for name in CELLS])
    else:
        db = str(spatialite_db)
    app = serve.create_app(db)
    charts = chart_ids(app)
    found = []
    for name in CELLS:
        found += differences(app, charts[name], sampled(gdal_features[name]))
    assert not found, "\n".join(found[:40])


def test_a_sounding_row_gives_its_sounding_feature_and_unknown_ids_are_404(spatialite_db):
    app = serve.create_app(spatialite_db)
    with db_dump.connect(spatialite_db) as db:
        chart, row_id = db.execute("SELECT CHARTID, RCID FROM POINT_SOUNDG_10 WHERE RCID % 10000 > 0 LIMIT 1").fetchone()
        (features,) = db.execute("SELECT count(*) FROM FEATURE_ATTRIBUTES WHERE CHARTID = ?", (chart,)).fetchone()
        top = db.execute("SELECT max(RCID) FROM FEATURE_ATTRIBUTES").fetchone()[0]
    assert features > 0
    got = feature(app, chart, row_id)
    assert got is not None and got["class"] == "SOUNDG" and got["rcid"] == row_id // 10000
    assert feature(app, chart, row_id // 10000) == got
    # An id that names no feature, and a sounding-like id whose feature is no SOUNDG.
    assert feature(app, chart, top + 1) is None
    assert feature(app, 999999, row_id) is None
    for path in ("/feature/1/x.json", "/feature/1/-2.json", "/feature/1/2", "/feature/1/2.json/3",
                 "/feature/1%20OR%201=1/2.json"):
        assert call(app, path)[0] == 404, path


def stored_rcids(db: Path, chart_name_end: str) -> dict[int, str]:
    with db_dump.connect(db) as connection:
        return dict(connection.execute(
            "SELECT RCID, ATTRIBUTES FROM FEATURE_ATTRIBUTES JOIN CHART_FILE_NAME ON CHART_UID = CHARTID"
            " WHERE CHART_NAME LIKE ?", ("%" + chart_name_end,)))


@needs_gdal
def test_the_table_follows_updates_and_cancellation_like_the_layers(tmp_path):
    """US5BOSCD at update 2, brought to update 5 (.004 deletes a feature and modifies others): the table holds what
    GDAL reads with every update applied, none of the deleted features, as a fresh conversion does; a cancelling
    update then removes the chart's rows."""
    root = tmp_path / "ENC_ROOT"
    base = chain_folder(root, "US5BOSCD", 2)
    db = tmp_path / "kept.sqlite"
    convert(db, [base])
    at_2 = stored_rcids(db, "US5BOSCD.000")
    chain_folder(root, "US5BOSCD", 5)
    assert "[CHART] updated edition" in convert(db, [base])
    at_5 = stored_rcids(db, "US5BOSCD.000")

    gdal = {f.rcid: f for f in gdal_reading.read_cell(base, tmp_path, apply_updates=True)}
    assert set(gdal) <= set(at_5)
    assert set(at_2) - set(at_5), "update 4 deletes a feature"
    assert not (set(at_2) - set(at_5)) & set(gdal)
    changed = [rcid for rcid in set(at_2) & set(at_5) if at_2[rcid] != at_5[rcid]]
    assert changed, "the updates modify attributes"

    fresh = tmp_path / "fresh.sqlite"
    convert(fresh, [base])
    assert stored_rcids(fresh, "US5BOSCD.000") == at_5

    from test_updates import cancelling_update

    cancelling_update(cell_files("US5BOSCD")[2], base.with_suffix(".002"))
    for later in (3, 4, 5):
        base.with_suffix(f".00{later}").unlink()
    assert "[CHART] cancelled" in convert(db, [base])
    with sqlite3.connect(db) as connection:
        assert connection.execute("SELECT count(*) FROM FEATURE_ATTRIBUTES").fetchone() == (0,)


def test_postgis_removes_a_replaced_charts_attributes(postgis, tmp_path):
    """Brought from update 2 to 5 in PostGIS, the table equals SpatiaLite's after the same steps."""
    import psycopg

    root = tmp_path / "ENC_ROOT"
    base = chain_folder(root, "US5BOSCD", 2)
    uri = postgis.uri_for(postgis.new_database("attrupdates"))
    db = tmp_path / "same.sqlite"
    for target in (uri, db):
        convert(target, [base])
    chain_folder(root, "US5BOSCD", 5)
    for target in (uri, db):
        convert(target, [base])
    with psycopg.connect(uri) as connection:  # jsonb in PostGIS: psycopg gives each row as a dict
        served = dict(connection.execute('SELECT "RCID", "ATTRIBUTES" FROM "FEATURE_ATTRIBUTES"').fetchall())
    assert served == {rcid: json.loads(text) for rcid, text in stored_rcids(db, "US5BOSCD.000").items()}
