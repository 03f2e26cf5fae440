import os
import pathlib
import sqlite3

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
# The real NOAA cells, each in a folder of its name with its update files (tests/data/README.md).
CELLS_DIR = REPO / "tests" / "data"
CELL_NAMES = ("US4MD81M", "US5BOSCD", "US1AK90M")
# A harbour cell (1:12,000, no update files) inside US4MD81M's coverage (1:80,000): two charts at two
# scales over one place.
OVERLAP_CELL = "US5MD1MC"
SAMPLE_CELL = CELLS_DIR / "US5BOSCD" / "US5BOSCD.000"
GDAL_DATA = "/usr/share/gdal/"


def cell_path(name: str) -> pathlib.Path:
    """A real cell's base file."""
    return CELLS_DIR / name / f"{name}.000"


def cell_files(name: str) -> list[pathlib.Path]:
    """A real cell's base file and its update files, in order."""
    files = sorted((CELLS_DIR / name).glob(f"{name}.[0-9][0-9][0-9]"))
    assert files and files[0] == cell_path(name), f"{name} is missing from {CELLS_DIR}"
    return files


@pytest.fixture
def run(capfd):
    """Runs process_charts and returns the lines it printed on stdout and stderr."""
    import _keelson_core

    def _run(db_path, charts, resources=GDAL_DATA):
        capfd.readouterr()
        _keelson_core.process_charts(str(db_path), [str(c) for c in charts], resources)
        out, err = capfd.readouterr()
        return out.splitlines(), err.splitlines()

    return _run


def table_names(db_path):
    with sqlite3.connect(db_path) as db:
        return {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type='table'")}



@pytest.fixture(scope="session")
def postgis():
    """One throwaway PostgreSQL server with PostGIS for the run (pg_server.py); the tests skip without one, and
    fail without one under CI=true, where tools/install-deps.sh has installed it."""
    import pg_server

    server, why = pg_server.start()
    if server is None:
        if os.environ.get("CI") == "true":
            pytest.fail(f"PostGIS tests cannot run on CI: {why}")
        pytest.skip(f"PostGIS tests skipped: {why}")
    yield server
    pg_server.stop(server)


@pytest.fixture(scope="session")
def charts_db(tmp_path_factory):
    """A harbour chart and an approach chart (served_charts.CELLS) converted once for the tile tests; read only."""
    import served_charts

    folder = tmp_path_factory.mktemp("served")
    db = folder / "charts.sqlite"
    served_charts.convert(db, served_charts.cell_folder(folder / "cells"))
    return db
