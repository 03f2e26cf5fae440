import os
import pathlib
import sqlite3

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE_CELL = REPO / "tests" / "data" / "US5BOSCD" / "US5BOSCD.000"
GDAL_DATA = "/usr/share/gdal/"


def shared_cells_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("KEELSON_SHARED_CELLS", REPO.parent / "shared" / "cells"))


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
