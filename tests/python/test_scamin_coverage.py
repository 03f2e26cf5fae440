"""A database written before the layers had SCAMIN and before CHART_COVERAGE existed, converted into again.

The older database is made the way those versions left it: the layer tables without SCAMIN, no CHART_COVERAGE
(dropped from a conversion of today, with SpatiaLite's own functions for the geometry column). Its next conversion
over the same cells adds the column (after Geometry) and the table, and reads every chart it holds again: the
database then holds what a fresh conversion writes, compared column by column by name, under the charts' old
CHART_UIDs. With and without update files and CHART_EDITION, into SpatiaLite and PostGIS.
"""

from __future__ import annotations

import sqlite3
import subprocess
import sys
from pathlib import Path

import pytest

import db_dump
from conftest import cell_files, cell_path

LEVEL_TABLES = db_dump.LAYER_TABLES


def make_older_spatialite(db: Path) -> None:
    statements = [f"ALTER TABLE {table} DROP COLUMN SCAMIN" for table in LEVEL_TABLES] + [
        "SELECT DisableSpatialIndex('CHART_COVERAGE', 'Geometry')",
        "DROP TABLE idx_CHART_COVERAGE_Geometry",
        "SELECT DiscardGeometryColumn('CHART_COVERAGE', 'Geometry')",
        "DROP TABLE CHART_COVERAGE",
    ]
    script = ".bail on\n.load mod_spatialite\n" + ";\n".join(statements) + ";\n"
    result = subprocess.run(["sqlite3", str(db)], input=script, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    with db_dump.connect(db) as connection:
        schema = "\n".join(row[0] or "" for row in connection.execute("SELECT sql FROM sqlite_master"))
        assert "SCAMIN" not in schema and "CHART_COVERAGE" not in schema.upper()


def make_older_postgis(uri: str) -> None:
    import psycopg

    with psycopg.connect(uri) as db:
        for table in LEVEL_TABLES:
            db.execute(f'ALTER TABLE "{table}" DROP COLUMN "SCAMIN"')
        db.execute('DROP TABLE "CHART_COVERAGE"')


def convert(target, cells, apply_updates: bool) -> list[str]:
    result = db_dump.convert(target, cells, apply_updates=apply_updates)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert [line for line in lines if line.startswith(("[ERROR]", "[EXCEPTION]")) or "SQL error" in line] == []
    return lines


def statuses(lines: list[str]) -> list[str]:
    return [line for line in lines if line.startswith("[CHART]")]


def chain_folder(root: Path, name: str, last_update: int) -> Path:
    folder = root / name
    folder.mkdir(parents=True, exist_ok=True)
    for path in cell_files(name)[:last_update + 1]:
        (folder / path.name).symlink_to(path)
    return folder / f"{name}.000"


# (with update files and CHART_EDITION, the chains, the [CHART] line of each chart's next conversion)
RUNS = {
    "base cells alone": (False, {"US5BOSCD": 0, "US1AK90M": 0},
                         "[CHART] updated edition {edition} update 0 applied none was unrecorded: {base}"),
    "update files applied": (True, {"US5BOSCD": 5, "US1AK90M": 2},
                             "[CHART] updated edition {edition} update {update} applied 1-{update} was edition"
                             " {edition} update {update}: {base}"),
}
EDITIONS = {"US5BOSCD": 4, "US1AK90M": 17}


def expected_statuses(run: str, bases: list[Path], chains: dict[str, int]) -> list[str]:
    template = RUNS[run][2]
    return [template.format(edition=EDITIONS[name], update=update, base=base)
            for base, (name, update) in zip(bases, chains.items())]


@pytest.mark.parametrize("run", RUNS)
def test_an_older_spatialite_database_is_brought_up_to_a_fresh_conversion(tmp_path, run):
    apply_updates, chains, _ = RUNS[run]
    bases = [chain_folder(tmp_path / "ENC_ROOT", name, update) for name, update in chains.items()]
    fresh = tmp_path / "fresh.sqlite"
    convert(fresh, bases, apply_updates)
    older = tmp_path / "older.sqlite"
    convert(older, bases, apply_updates)
    make_older_spatialite(older)
    uids = db_dump.chart_names(older)

    assert statuses(convert(older, bases, apply_updates)) == expected_statuses(run, bases, chains)
    assert db_dump.chart_names(older) == uids
    with db_dump.connect(older) as db:
        for table in LEVEL_TABLES:
            columns = [row[1] for row in db.execute(f"PRAGMA table_info({table})")]
            assert columns[-2:] == ["Geometry", "SCAMIN"], table
    assert db_dump.canonical_spatialite(older) == db_dump.canonical_spatialite(fresh)
    assert db_dump.integrity(older) == "ok"
    assert db_dump.spatial_indexes_valid(older)

    # Brought up once: the next run leaves the charts alone.
    again = statuses(convert(older, bases, apply_updates))
    assert all(" updated " not in line for line in again), again


def test_a_chart_whose_rewrite_fails_keeps_its_older_rows_whole(tmp_path):
    # A layer the database refuses part-way (a trigger of the user's) rolls the replacement back: the chart stays
    # as the older version wrote it, and the next run tries again.
    base = chain_folder(tmp_path / "ENC_ROOT", "US5BOSCD", 0)
    older = tmp_path / "older.sqlite"
    convert(older, [base], False)
    make_older_spatialite(older)
    before = db_dump.canonical_spatialite(older)
    with sqlite3.connect(older) as db:
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON POINT_SOUNDG_10 BEGIN SELECT RAISE(ABORT, 'refused'); END")
    db.close()
    result = db_dump.convert(older, [base])
    assert "[ERROR] Chart rolled back whole (a row did not go in)" in result.stdout, result.stdout
    assert statuses(result.stdout.splitlines()) == []
    assert db_dump.canonical_spatialite(older) == before

    with sqlite3.connect(older) as db:
        db.execute("DROP TRIGGER refuse")
    db.close()
    assert len(statuses(convert(older, [base], False))) == 1
    fresh = tmp_path / "fresh.sqlite"
    convert(fresh, [base], False)
    assert db_dump.canonical_spatialite(older) == db_dump.canonical_spatialite(fresh)


@pytest.mark.parametrize("run", RUNS)
def test_an_older_postgis_database_is_brought_up_to_a_fresh_conversion(postgis, tmp_path, run):
    apply_updates, chains, _ = RUNS[run]
    bases = [chain_folder(tmp_path / "ENC_ROOT", name, update) for name, update in chains.items()]
    fresh = postgis.uri_for(postgis.new_database("fresh"))
    convert(fresh, bases, apply_updates)
    older = postgis.uri_for(postgis.new_database("older"))
    convert(older, bases, apply_updates)
    make_older_postgis(older)

    assert statuses(convert(older, bases, apply_updates)) == expected_statuses(run, bases, chains)
    assert db_dump.canonical_postgis(older) == db_dump.canonical_postgis(fresh)
    again = statuses(convert(older, bases, apply_updates))
    assert all(" updated " not in line for line in again), again
