import shutil
import sqlite3
import struct
import subprocess
import sys

import pytest

from conftest import GDAL_DATA, SAMPLE_CELL
from keelson import cli, geometry


def keelson(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "keelson", *map(str, args)],
                          capture_output=True, text=True, cwd=cwd)


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    """The sample cell converted once by the command line, shared by the read-only tests."""
    db = tmp_path_factory.mktemp("converted") / "sample.sqlite"
    result = keelson("convert", db, SAMPLE_CELL, "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    return db


def test_folders_are_searched_for_base_cells_in_a_stable_order(tmp_path):
    for relative in ["b/X2.000", "a/X1.000", "a/X1.001", "C/x3.000", "notes.txt"]:
        path = tmp_path / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"")
    single = tmp_path / "b" / "X2.000"
    found = [p.relative_to(tmp_path).as_posix() for p in cli.find_cells([str(tmp_path), str(single)])]
    assert found == ["a/X1.000", "b/X2.000", "C/x3.000", "b/X2.000"]


def test_convert_survives_a_bad_cell_and_names_it(tmp_path):
    cells = tmp_path / "cells"
    (cells / "good").mkdir(parents=True)
    shutil.copy(SAMPLE_CELL, cells / "good" / SAMPLE_CELL.name)
    (cells / "bad.000").write_bytes(b"this is not an ISO 8211 file" * 10)
    db = tmp_path / "out.sqlite"
    result = keelson("convert", db, cells, "--resources", GDAL_DATA)
    assert result.returncode == 1, result.stdout + result.stderr
    assert "Converted 1 of 2 charts" in result.stdout
    assert str(cells / "bad.000") in result.stdout
    assert str(cells / "good" / SAMPLE_CELL.name) not in result.stdout.split("reported errors")[1]
    with sqlite3.connect(db) as connection:
        names = [n for (n,) in connection.execute("SELECT CHART_NAME FROM CHART_FILE_NAME")]
    assert str(cells / "good" / SAMPLE_CELL.name) in names


def test_verbose_passes_the_module_lines_through(tmp_path):
    result = keelson("convert", tmp_path / "out.sqlite", SAMPLE_CELL, "--resources", GDAL_DATA, "--verbose")
    assert result.returncode == 0, result.stderr
    assert f"[DEBUG] Loading chart file (1/1): {SAMPLE_CELL}" in result.stdout
    assert "[DEBUG] Processing area common a..." in result.stdout


def test_convert_summary_counts_rows_added(converted, tmp_path):
    again = keelson("convert", converted, SAMPLE_CELL, "--resources", GDAL_DATA)
    assert again.returncode == 0
    added = [line.split() for line in again.stdout.splitlines() if line.startswith("  ") and "_10" in line]
    assert added and all(int(count) == 0 for _, count in added)


def test_info_reports_the_rows_in_the_database(converted):
    result = keelson("info", converted)
    assert result.returncode == 0, result.stderr
    with sqlite3.connect(converted) as db:
        expected = {table: db.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0]
                    for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type='table' "
                                               "AND name GLOB '*_10'")}
    assert "US5BOSCD.000" in result.stdout
    reported = dict(line.split() for line in result.stdout.splitlines() if line.startswith("  "))
    assert {table: int(count) for table, count in reported.items()} == expected
    assert "scale 1:" in result.stdout and "level 10" in result.stdout


def test_preview_writes_a_picture_of_the_requested_size(converted, tmp_path):
    png = tmp_path / "chart.png"
    result = keelson("preview", converted, "--out", png, "--width", 800, "--height", 600)
    assert result.returncode == 0, result.stderr
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", data[16:24]) == (800, 600)
    import matplotlib.image

    pixels = matplotlib.image.imread(png)
    assert pixels.std() > 0.05, "the picture is blank"


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["convert"],
        ["convert", "out.sqlite"],
        ["convert", "out.sqlite", "no-such-cell.000"],
        ["info"],
        ["preview", "db.sqlite"],
        ["frobnicate"],
        ["info", "no-such.sqlite"],
    ],
)
def test_argument_errors_exit_2_with_a_usage_line(tmp_path, args):
    result = keelson(*args, cwd=tmp_path)
    assert result.returncode == 2, (args, result.stdout, result.stderr)
    assert result.stderr.startswith("usage: keelson"), result.stderr


def test_geometry_blobs_decode():
    def blob(class_type, body):
        return (b"\x00\x01" + struct.pack("<i", 4326) + struct.pack("<4d", 0, 0, 1, 1) + b"\x7c"
                + struct.pack("<i", class_type) + body + b"\xfe")

    point_z = blob(1001, struct.pack("<3d", 1.5, 2.5, 12.0))
    assert geometry.decode(point_z).points == [(1.5, 2.5, 12.0)]
    multi = blob(5, struct.pack("<i", 1) + b"\x69" + struct.pack("<i", 2) + struct.pack("<i", 2)
                 + struct.pack("<4d", 0, 0, 1, 1))
    assert geometry.decode(multi).lines == [[(0.0, 0.0), (1.0, 1.0)]]
    assert geometry.decode(None) is None
    with pytest.raises(geometry.BlobError):
        geometry.decode(point_z[:-9] + b"\xfe")
