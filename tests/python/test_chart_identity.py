"""A chart is its cell (the DSNM of its DSID), not the folder it was read from: the same cell from another
folder is the chart already there, two files of one cell in one run convert the later, and a database that
holds one cell twice (written while the registry knew charts by path) is mended when it is opened. SpatiaLite
and PostGIS alike."""

from __future__ import annotations

import sqlite3
import subprocess
import sys

import pytest

import db_dump
from conftest import cell_files, cell_path

CODE = ("import sys, _keelson_core; "
        "_keelson_core.process_charts(sys.argv[1], sys.argv[3:], sys.argv[2], apply_updates=True, "
        "on_result=lambda r: print('[RESULT]', r['index'], r['status'], flush=True))")


def convert(target, charts) -> list[str]:
    result = subprocess.run([sys.executable, "-c", CODE, str(target), db_dump.GDAL_DATA, *map(str, charts)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.splitlines()


def tagged(lines: list[str], *tags: str) -> list[str]:
    return [line for line in lines if line.startswith(tags)]


class Sqlite:
    def __init__(self, folder):
        self.folder = folder

    def new(self, name):
        return self.folder / f"{name}.sqlite"

    def query(self, target, sql):
        with sqlite3.connect(target) as db:
            return db.execute(sql.replace('"', "")).fetchall()

    def execute(self, target, *statements):
        with sqlite3.connect(target) as db:
            for statement in statements:
                db.execute(statement.replace('"', ""))

    def dump(self, target):
        return db_dump.canonical_spatialite(target)


class Postgis:
    def __init__(self, server):
        self.server = server

    def new(self, name):
        return self.server.uri_for(self.server.new_database(name))

    def query(self, target, sql):
        import psycopg

        with psycopg.connect(target) as db:
            return db.execute(sql).fetchall()

    def execute(self, target, *statements):
        import psycopg

        with psycopg.connect(target) as db:
            for statement in statements:
                db.execute(statement)

    def dump(self, target):
        return db_dump.canonical_postgis(target)


@pytest.fixture(params=["sqlite", "postgis"])
def db(request, tmp_path):
    if request.param == "sqlite":
        return Sqlite(tmp_path)
    return Postgis(request.getfixturevalue("postgis"))


def registry(db, target) -> list[tuple]:
    return [tuple(row) for row in db.query(
        target, 'SELECT "CHART_UID", "CHART_NAME", "DSNM" FROM "CHART_FILE_NAME" ORDER BY "CHART_UID"')]


def editions(db, target) -> dict[str, tuple]:
    return {row[0]: tuple(row[1:]) for row in db.query(
        target, 'SELECT "CHART_NAME", "EDTN", "UPDN", "BASE_UPDN", "FILES", "FILE_SIZES", "FILE_CRCS", "COMPLETE"'
                ' FROM "CHART_EDITION" JOIN "CHART_FILE_NAME" USING ("CHART_UID")')}


def week(root, folder, name, last_update):
    """`root/folder/name/` holding the cell with its update files up to `last_update` (copies); the base cell."""
    cell = root / folder / name
    cell.mkdir(parents=True, exist_ok=True)
    for source in cell_files(name)[:last_update + 1]:
        (cell / source.name).write_bytes(source.read_bytes())
    return cell / f"{name}.000"


def new_edition(root, folder):
    """US5BOSCD re-issued as a later edition with other content: US4MD81M's base cell (edition 31) under
    the DSNM US5BOSCD.000 (US5BOSCD is edition 4)."""
    cell = root / folder / "US5BOSCD"
    cell.mkdir(parents=True)
    return db_dump.another_cell(cell_path("US4MD81M"), cell / "US5BOSCD.000", "US5BOSCD.000")


def assert_as_fresh(db, target, charts, name):
    """`target` holds what a fresh conversion of `charts` writes: rows, coverage, editions, registry paths."""
    fresh = db.new(name)
    convert(fresh, charts)
    assert db.dump(target) == db.dump(fresh)
    assert editions(db, target) == editions(db, fresh)
    assert sorted(row[1] for row in registry(db, target)) == sorted(row[1] for row in registry(db, fresh))


def test_the_same_cell_from_another_folder_is_the_same_chart(db, tmp_path):
    target = db.new("weeks")
    week_a = week(tmp_path, "weekA", "US5BOSCD", 2)
    first = tagged(convert(target, [week_a]), "[CHART]")
    assert first == [f"[CHART] added edition 4 update 2 applied 1-2 was absent: {week_a}"]
    [(uid, _, dsnm)] = registry(db, target)
    assert dsnm == "US5BOSCD.000"

    # The same files in another folder: nothing read, the paths follow.
    week_b = week(tmp_path, "weekB", "US5BOSCD", 2)
    again = convert(target, [week_b])
    assert tagged(again, "[CHART]") == [
        f"[CHART] unchanged edition 4 update 2 applied 1-2 was edition 4 update 2: {week_b}"]
    assert "[DEBUG] S57Load..." not in again
    assert registry(db, target) == [(uid, str(week_b), "US5BOSCD.000")]
    assert_as_fresh(db, target, [week_b], "fresh_b")

    # Later updates in a third folder: replaced under its CHART_UID.
    week_c = week(tmp_path, "weekC", "US5BOSCD", 5)
    assert tagged(convert(target, [week_c]), "[CHART]") == [
        f"[CHART] updated edition 4 update 5 applied 1-5 was edition 4 update 2: {week_c}"]
    assert registry(db, target) == [(uid, str(week_c), "US5BOSCD.000")]
    assert_as_fresh(db, target, [week_c], "fresh_c")

    # A new edition from a fourth folder replaces it.
    week_d = new_edition(tmp_path, "weekD")
    assert tagged(convert(target, [week_d]), "[CHART]") == [
        f"[CHART] updated edition 31 update 0 applied none was edition 4 update 5: {week_d}"]
    assert registry(db, target) == [(uid, str(week_d), "US5BOSCD.000")]
    assert_as_fresh(db, target, [week_d], "fresh_d")

    # An older folder does not make the chart older, nor take its paths.
    lines = convert(target, [week_a])
    assert any(line.startswith("[ERROR] The database holds a later state") for line in lines), lines
    assert registry(db, target) == [(uid, str(week_d), "US5BOSCD.000")]


@pytest.mark.parametrize("order", ["older first", "newer first"])
def test_two_files_of_one_cell_in_one_run_convert_the_later(db, tmp_path, order):
    target = db.new("both")
    older = week(tmp_path, "weekA", "US5BOSCD", 2)
    newer = week(tmp_path, "weekB", "US5BOSCD", 5)
    other = cell_path("US5MD1MC")
    charts = [older, other, newer] if order == "older first" else [newer, other, older]
    lines = convert(target, charts)
    skipped = charts.index(older)
    assert tagged(lines, "[WARNING] Skipped") == [
        f"[WARNING] Skipped {older}: the same cell (US5BOSCD.000) as {newer}, which is edition 4 update 5"
        " (this file: edition 4 update 2)"]
    statuses = [line.split()[1:] for line in tagged(lines, "[RESULT]")]
    assert statuses == [[str(i), "skipped" if i == skipped else "added"] for i in range(3)]
    assert_as_fresh(db, target, [other, newer] if order == "older first" else [newer, other], "fresh")


def test_a_database_that_holds_one_cell_twice_is_mended_when_opened(db, tmp_path):
    # Made as the registry keyed by path left it: the cell from two folders, two charts, no DSNM.
    target = db.new("twice")
    week_a = week(tmp_path, "weekA", "US5BOSCD", 2)
    week_b = week(tmp_path, "weekB", "US5BOSCD", 5)
    other = cell_path("US5MD1MC")
    convert(target, [other, week_b])
    db.execute(target, """UPDATE "CHART_FILE_NAME" SET "DSNM" = 'moved away' WHERE "DSNM" = 'US5BOSCD.000'""")
    convert(target, [week_a])
    db.execute(target, 'ALTER TABLE "CHART_FILE_NAME" DROP COLUMN "DSNM"')
    uids = {name: uid for uid, name in db.query(target, 'SELECT "CHART_UID", "CHART_NAME" FROM "CHART_FILE_NAME"')}
    assert len(uids) == 3

    lines = convert(target, [])
    assert tagged(lines, "[WARNING]") == [
        f"[WARNING] Cell US5BOSCD.000 was registered twice: removed chart {uids[str(week_a)]} ({week_a}, edition 4"
        f" update 2), kept chart {uids[str(week_b)]} ({week_b}, edition 4 update 5)"]
    assert registry(db, target) == [(uids[str(other)], str(other), None), (uids[str(week_b)], str(week_b), None)]
    assert_as_fresh(db, target, [other, week_b], "fresh")
    # Mended once: the next run finds the cell by its file name and records its DSNM.
    lines = convert(target, [week_b])
    assert tagged(lines, "[WARNING]") == []
    assert tagged(lines, "[CHART]") == [
        f"[CHART] unchanged edition 4 update 5 applied 1-5 was edition 4 update 5: {week_b}"]
    assert registry(db, target)[1] == (uids[str(week_b)], str(week_b), "US5BOSCD.000")
