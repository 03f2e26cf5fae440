import os
import pathlib
import shutil
import sqlite3
import subprocess
import sys
import sysconfig

import pytest

import _keelson_core
from conftest import GDAL_DATA, SAMPLE_CELL, table_names


def test_module_surface():
    assert _keelson_core.__doc__ == "C++ Core for S-57 ENC to Vector DB translation"
    assert [name for name in dir(_keelson_core) if not name.startswith("__")] == ["process_charts"]
    assert "Parse S-57 files and output to a SpatiaLite database" in _keelson_core.process_charts.__doc__


def test_empty_list_prints_the_run_lines_and_initialises_the_database(tmp_path, run):
    db = tmp_path / "out.sqlite"
    out, _ = run(db, [])
    assert out[0] == f"[DEBUG] Preparing spatial database: {db}"
    assert out[1].startswith("SQLite version: ")
    assert out[2].startswith("SpatiaLite version: ")
    assert out[3:] == ["[DEBUG] Closing database..."]
    assert {"geometry_columns", "spatial_ref_sys"} <= table_names(db)


@pytest.mark.parametrize("folder", ["", "/nonexistent/catalogue/", str(SAMPLE_CELL)])
def test_unusable_resource_folder_ends_the_run_after_initialising(tmp_path, run, folder):
    db = tmp_path / "out.sqlite"
    out, _ = run(db, [SAMPLE_CELL], resources=folder)
    assert out[-1] == f"[ERROR] resourceFolder does not exist: {folder}"
    assert not any("Loading chart file" in line for line in out)
    assert "geometry_columns" in table_names(db)


def test_default_resource_folder_is_empty(tmp_path, capfd):
    db = tmp_path / "out.sqlite"
    assert _keelson_core.process_charts(str(db), []) is None
    assert "[ERROR] resourceFolder does not exist: " in capfd.readouterr().out.splitlines()


def test_missing_chart_is_reported_in_its_place_and_still_counted(tmp_path, run):
    db = tmp_path / "out.sqlite"
    missing = tmp_path / "absent.000"
    out, _ = run(db, [SAMPLE_CELL, missing, SAMPLE_CELL])
    loading = [line for line in out if "Loading chart file" in line or "does not exist" in line]
    assert loading == [
        f"[DEBUG] Loading chart file (1/3): {SAMPLE_CELL}",
        f"[ERROR] Chart file does not exist: {missing}",
        f"[DEBUG] Loading chart file (3/3): {SAMPLE_CELL}",
    ]
    assert out[-1] == "[DEBUG] Closing database..."


def test_on_chart_marks_where_each_entry_of_the_list_begins(tmp_path, capfd):
    """Called before each entry with everything printed until then flushed: what comes between two calls is
    the first one's entry, also when the next chart was read while this one was written."""
    db = tmp_path / "out.sqlite"
    bad = tmp_path / "bad.000"
    bad.write_bytes(b"this is not an ISO 8211 file" * 10)
    missing = tmp_path / "absent.000"
    charts = [SAMPLE_CELL, bad, missing, SAMPLE_CELL]
    capfd.readouterr()
    pieces = []
    _keelson_core.process_charts(str(db), [str(c) for c in charts], GDAL_DATA,
                                 on_chart=lambda index: pieces.append((index, *capfd.readouterr())))
    pieces.append((None, *capfd.readouterr()))
    assert [index for index, _, _ in pieces] == [0, 1, 2, 3, None]
    header, entries = pieces[0], pieces[1:]  # each call receives what the entry before it printed
    assert header[1].startswith("[DEBUG] Preparing spatial database") and header[2] == ""
    first, second, third, fourth = [(out, err) for _, out, err in entries]
    assert first[0].startswith(f"[DEBUG] Loading chart file (1/4): {SAMPLE_CELL}\n")
    assert "[DEBUG] Processing point SOUNDG...\n" in first[0] and first[1] == ""
    assert second[0].startswith(f"[DEBUG] Loading chart file (2/4): {bad}\n")
    assert f"Chart::S57Load(): Failed loading file {bad}" in second[1]
    assert third == (f"[ERROR] Chart file does not exist: {missing}\n", "")
    assert fourth[0].startswith(f"[DEBUG] Loading chart file (4/4): {SAMPLE_CELL}\n")
    assert fourth[0].endswith("[DEBUG] Closing database...\n")


def test_an_exception_of_on_chart_stops_the_run_before_that_entry(tmp_path, capfd):
    db = tmp_path / "out.sqlite"

    def on_chart(index):
        if index == 1:
            raise ValueError("stop here")

    with pytest.raises(ValueError, match="stop here"):
        _keelson_core.process_charts(str(db), [str(SAMPLE_CELL)] * 3, GDAL_DATA, on_chart=on_chart)
    out = capfd.readouterr().out
    assert f"[INTERRUPTED] Run stopped before chart (2/3): {SAMPLE_CELL}" in out.splitlines()
    assert out.count("[DEBUG] Loading chart file") == 1
    with sqlite3.connect(db) as connection:
        assert connection.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        assert connection.execute("SELECT count(*) FROM CHART_FILE_NAME").fetchone() == (1,)
    connection.close()


def test_keyword_arguments_are_accepted(tmp_path, capfd):
    db = tmp_path / "out.sqlite"
    assert _keelson_core.process_charts(resource_folder=GDAL_DATA, chart_files=(), db_path=str(db)) is None
    assert capfd.readouterr().out.splitlines()[-1] == "[DEBUG] Closing database..."


@pytest.mark.parametrize(
    "args",
    [
        ("out.sqlite", "US5BOSCD.000"),  # a single path instead of a list
        ("out.sqlite", [1]),
        (None, []),
        ("out.sqlite", [], None),
        ("out.sqlite",),
    ],
)
def test_wrong_argument_types_raise_before_anything_runs(tmp_path, capfd, args):
    os.chdir(tmp_path)
    with pytest.raises(TypeError):
        _keelson_core.process_charts(*args)
    assert capfd.readouterr().out == ""
    assert not (tmp_path / "out.sqlite").exists()


def _unopenable_databases(tmp_path):
    not_a_database = tmp_path / "text.sqlite"
    not_a_database.write_text("this is not an SQLite database, just some text " * 40)
    cases = {
        "directory": tmp_path,
        "missing folder": tmp_path / "no" / "such" / "folder" / "out.sqlite",
        "not a database": not_a_database,
    }
    if os.geteuid() != 0:
        locked = tmp_path / "locked"
        locked.mkdir()
        locked.chmod(0o500)
        cases["no permission"] = locked / "out.sqlite"
    return cases


def test_unopenable_database_is_reported_and_no_chart_is_processed(tmp_path, run):
    for label, db in _unopenable_databases(tmp_path).items():
        out, _ = run(db, [SAMPLE_CELL])
        assert out[0] == f"[DEBUG] Preparing spatial database: {db}", label
        assert len(out) == 2, (label, out)
        assert out[1].startswith(f"[ERROR] Cannot open database {db}: "), (label, out)
        assert len(out[1]) > len(f"[ERROR] Cannot open database {db}: "), label


def _other_pythons():
    candidates = [shutil.which(f"python3.{minor}") for minor in (10, 12, 13)]
    candidates += sorted(str(p) for p in pathlib.Path.home().glob(".pyenv/versions/*/bin/python3.*")
                         if p.name[len("python"):].replace(".", "").isdigit())
    seen = set()
    for path in filter(None, candidates):
        version = subprocess.run([path, "-c", "import sys; print(sys.version)"],
                                 capture_output=True, text=True)
        if version.returncode == 0 and not version.stdout.startswith("3.11") \
                and version.stdout not in seen and version.stdout.startswith("3."):
            seen.add(version.stdout)
            yield path


def test_import_under_another_interpreter_fails_with_version_mismatch(tmp_path):
    others = list(_other_pythons())
    if not others:
        pytest.skip("no Python other than 3.11 on this machine")
    shutil.copy(_keelson_core.__file__, tmp_path / "_keelson_core.so")
    mismatches = 0
    for python in others:
        result = subprocess.run(
            [python, "-c", "import _keelson_core"], cwd=tmp_path, capture_output=True, text=True)
        assert result.returncode != 0, python
        assert "ImportError: " in result.stderr, (python, result.stderr)
        # Some interpreters lack symbols the module links against, and the
        # dynamic loader refuses it before its own check can run.
        if "undefined symbol" not in result.stderr:
            assert "ImportError: Python version mismatch: module was compiled for Python 3.11, " \
                   "but the interpreter version is incompatible: " in result.stderr, (python, result.stderr)
            mismatches += 1
    if not mismatches:
        pytest.skip("no other interpreter here can load the module far enough to check its version")
