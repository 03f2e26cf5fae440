"""`keelson convert / info / preview` with a PostgreSQL database (URI or libpq keyword string) as the database
argument: the same charts and rows as with a SpatiaLite file, and the password never printed."""

from __future__ import annotations

import subprocess
import sys

import pytest

import db_dump
from conftest import CELL_NAMES, GDAL_DATA, cell_path
from keelson import database

pytestmark = pytest.mark.usefixtures("postgis")


def keelson(*args):
    return subprocess.run([sys.executable, "-m", "keelson", *map(str, args)], capture_output=True, text=True,
                          timeout=600)


@pytest.fixture(scope="module")
def both(postgis, tmp_path_factory):
    """The shared cells converted by the command line into a SpatiaLite file and into a PostGIS database."""
    cells = [cell_path(name) for name in CELL_NAMES]
    sqlite_path = tmp_path_factory.mktemp("cli_pg") / "cells.sqlite"
    assert keelson("convert", sqlite_path, *cells, "--resources", GDAL_DATA).returncode == 0
    uri = postgis.uri_for(postgis.new_database("cli"))
    result = keelson("convert", uri, *cells, "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    return sqlite_path, uri, result


def test_convert_writes_the_rows_of_a_spatialite_conversion_and_names_the_database_without_its_password(
        postgis, both):
    sqlite_path, uri, result = both
    assert postgis.password not in result.stdout + result.stderr
    assert f"charts into {database.printable_target(uri)} " in result.stdout
    assert database.printable_target(uri) == uri.replace(f":{postgis.password}@", "@")
    expected = db_dump.canonical_spatialite(sqlite_path)
    got = db_dump.canonical_postgis(uri)
    for table in [*db_dump.LAYER_TABLES, "CHART_COVERAGE"]:
        assert got[table] == expected[table], table
    # The per-layer figures of the run are read back from the server too.
    assert "Rows per layer" in result.stdout and "AREA_COMMON_A_10" in result.stdout

    again = keelson("convert", uri, *[cell_path(name) for name in CELL_NAMES], "--resources", GDAL_DATA)
    assert again.returncode == 0, again.stdout + again.stderr
    assert db_dump.canonical_postgis(uri) == got


@pytest.mark.parametrize("form", ["uri", "keywords"])
def test_info_lists_the_same_charts_and_rows_as_for_the_spatialite_file(postgis, both, form):
    sqlite_path, uri, _ = both
    target = uri if form == "uri" else postgis.keywords_for(uri.rsplit("/", 1)[1])
    expected = keelson("info", sqlite_path)
    got = keelson("info", target)
    assert got.returncode == 0, got.stderr
    assert postgis.password not in got.stdout + got.stderr
    assert got.stdout.splitlines()[0] == f"{database.printable_target(target)}: 3 chart(s), 10 layer table(s)"
    assert "password" not in got.stdout.splitlines()[0]
    assert got.stdout.splitlines()[1:] == expected.stdout.splitlines()[1:]


def test_preview_draws_a_chart_read_from_postgis(postgis, both, tmp_path):
    sqlite_path, uri, _ = both
    name = str(cell_path("US5BOSCD"))
    for source, picture in ((uri, tmp_path / "pg.png"), (sqlite_path, tmp_path / "sqlite.png")):
        result = keelson("preview", source, "--out", picture, "--chart", name)
        assert result.returncode == 0, result.stderr
        assert postgis.password not in result.stdout + result.stderr
    assert (tmp_path / "pg.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The same geometry drawn from either database gives a picture of the same size within a few percent
    # (rows come in another order, so the bytes may differ).
    sizes = [(tmp_path / f).stat().st_size for f in ("pg.png", "sqlite.png")]
    assert abs(sizes[0] - sizes[1]) < 0.05 * sizes[1], sizes


@pytest.mark.parametrize("command", ["info", "preview"])
def test_a_refused_password_is_one_usage_error_without_the_password(postgis, both, command, tmp_path):
    target = postgis.uri_for("keelson", password="secretpw")
    args = ["--out", tmp_path / "x.png"] if command == "preview" else []
    result = keelson(command, target, *args)
    assert result.returncode == 2
    assert "secretpw" not in result.stdout + result.stderr
    assert result.stderr.splitlines()[-1].startswith(
        f"keelson: error: cannot open database {database.printable_target(target)}: ")
    assert "Traceback" not in result.stderr
