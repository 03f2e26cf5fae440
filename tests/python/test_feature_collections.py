"""The members of each chart's collections (FEATURE_COLLECTION) against GDAL's reading of the same cells with their
update files applied: every C_AGGR, C_ASSO and C_STAC feature with its LNAM_REFS and FFPT_RIND in order, each member
resolved to the feature GDAL reads under that LNAM; and the pick report (/feature/{CHARTID}/{RCID}.json) of a member
listing each collection it belongs to, in SpatiaLite and in PostGIS. The charts are converted at their base cell
first and then brought to their last update, so a replaced chart's rows are removed with it.
"""

from __future__ import annotations

import json
import sqlite3
import subprocess
from pathlib import Path

import pytest

import db_dump
import gdal_reading
from conftest import cell_files
from keelson import serve
from test_feature_attributes import chain_folder, chart_ids, convert, feature

CELLS = ("US4MD81M", "US1AK90M")  # the shared cells that hold collections
COLLECTION_CLASSES = ("C_AGGR", "C_ASSO", "C_STAC")
COLUMNS = ("RCID", "OBJL", "ACRONYM", "OBJNAM", "SEQ", "RIND", "MEMBER_LNAM", "MEMBER_RCID", "MEMBER_OBJL",
           "MEMBER_ACRONYM")

pytestmark = pytest.mark.skipif(not gdal_reading.tools_available(), reason="GDAL command-line tools not installed")


def gdal_rows(cell: Path, work: Path) -> list[tuple]:
    """FEATURE_COLLECTION's rows as GDAL reads the cell: each collection's pointers in order, each member looked up
    by LNAM among every feature record of the cell."""
    target = work / f"{cell.stem}.gdal.sqlite"
    target.unlink(missing_ok=True)
    subprocess.run(["ogr2ogr", "-f", "SQLite", str(target), str(cell), "-oo", "UPDATES=APPLY", "--config", "S57_CSV",
                    db_dump.GDAL_DATA], check=True, capture_output=True)
    by_lnam: dict[str, tuple[int, int, str]] = {}
    collections = []
    with sqlite3.connect(target) as db:
        tables = [row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        for table in tables:
            columns = {row[1] for row in db.execute(f'PRAGMA table_info("{table}")')}
            if not {"lnam", "rcid", "objl"} <= columns:
                continue
            for lnam, rcid, objl in db.execute(f'SELECT lnam, rcid, objl FROM "{table}"'):
                by_lnam.setdefault(lnam, (rcid, objl, table.upper()))
            if table.upper() in COLLECTION_CLASSES:
                name = "objnam" if "objnam" in columns else "NULL"
                collections += [(table.upper(), *row) for row in db.execute(
                    f'SELECT rcid, objl, {name}, lnam_refs, ffpt_rind FROM "{table}"')]
    rows = []
    for acronym, rcid, objl, objnam, refs, rinds in collections:
        for seq, (lnam, rind) in enumerate(zip(json.loads(refs or "[]"), json.loads(rinds or "[]")), start=1):
            rows.append((rcid, objl, acronym, objnam, seq, rind, lnam, *by_lnam.get(lnam, (None, None, None))))
    return sorted(rows, key=lambda row: (row[0], row[4]))


def stored_rows(db, chart: int) -> list[tuple]:
    names = ", ".join(f'"{column}"' for column in COLUMNS)
    sql = f'SELECT {names} FROM "FEATURE_COLLECTION" WHERE "CHARTID" = {int(chart)} ORDER BY "RCID", "SEQ"'
    if db.startswith("postgresql:"):
        import psycopg

        with psycopg.connect(db) as connection:
            return [tuple(row) for row in connection.execute(sql).fetchall()]
    with sqlite3.connect(db) as connection:
        return connection.execute(sql).fetchall()


@pytest.fixture(scope="module")
def expected(tmp_path_factory) -> dict[str, list[tuple]]:
    work = tmp_path_factory.mktemp("gdal")
    return {name: gdal_rows(cell_files(name)[0], work) for name in CELLS}


@pytest.mark.parametrize("target", ["spatialite", "postgis"])
def test_rows_and_pick_report_follow_gdals_reading(target, expected, tmp_path, request):
    if target == "postgis":
        postgis = request.getfixturevalue("postgis")
        db = postgis.uri_for(postgis.new_database("collections"))
    else:
        db = str(tmp_path / "charts.sqlite")
    root = tmp_path / "ENC_ROOT"
    bases = [chain_folder(root, name, 0) for name in CELLS]
    convert(db, bases)
    for name in CELLS:
        chain_folder(root, name, len(cell_files(name)) - 1)
    convert(db, bases)

    app = serve.create_app(db)
    charts = chart_ids(app)
    for name in CELLS:
        rows = stored_rows(db, charts[name])
        assert rows == expected[name], name
        assert rows, f"{name} holds collections"
        # Each member that a pick can reach lists every collection holding it, with all members' classes.
        collections: dict[int, dict] = {}
        for rcid, _objl, acronym, objnam, _seq, _rind, _lnam, _member, _member_objl, member_acronym in rows:
            entry = collections.setdefault(rcid, {"class": acronym, "name": objnam or "", "members": []})
            entry["members"].append(member_acronym)
        picked = {row[7] for row in rows if row[7] is not None and row[9] not in COLLECTION_CLASSES}
        assert picked
        for member in sorted(picked):
            holding = sorted({row[0] for row in rows if row[7] == member})
            report = feature(app, charts[name], member)
            assert report is not None and report["rcid"] == member
            assert report["collections"] == [collections[rcid] for rcid in holding], (name, member)


def test_a_database_without_the_table_reports_no_collections(tmp_path):
    db = tmp_path / "old.sqlite"
    convert(db, [chain_folder(tmp_path / "ENC_ROOT", "US4MD81M", 0)])
    with sqlite3.connect(db) as connection:
        (chart, member), = connection.execute(
            "SELECT CHARTID, MEMBER_RCID FROM FEATURE_COLLECTION WHERE MEMBER_RCID IS NOT NULL LIMIT 1").fetchall()
    app = serve.create_app(str(db))
    assert feature(app, chart, member)["collections"]
    with sqlite3.connect(db) as connection:
        connection.execute("DROP TABLE FEATURE_COLLECTION")
    app = serve.create_app(str(db))
    report = feature(app, chart, member)
    assert report is not None and report["collections"] == []
