import shutil
import sqlite3
import struct
import subprocess
import sys

import pytest

import db_dump
from conftest import GDAL_DATA, SAMPLE_CELL
from keelson import cli, geometry, report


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


def test_convert_tells_the_charts_of_one_run_apart(tmp_path):
    # One converter run over the folder: each chart's lines are its own, whichever chart was read while
    # another was written.
    cells = tmp_path / "cells"
    # Two cells: the second a copy of the first under another DSNM.
    for name, dsnm in (("b-good", "US5BOSCD.000"), ("d-good", "US5BOSC2.000")):
        (cells / name).mkdir(parents=True)
        db_dump.another_cell(SAMPLE_CELL, cells / name / SAMPLE_CELL.name, dsnm)
    (cells / "a-bad.000").write_bytes(b"this is not an ISO 8211 file" * 10)
    data = db_dump.another_cell(SAMPLE_CELL, cells / "c-cut.000", "US5BOSC3.000").read_bytes()
    (cells / "c-cut.000").write_bytes(data[:len(data) // 2])
    result = keelson("convert", tmp_path / "out.sqlite", cells, "--resources", GDAL_DATA, "--no-updates")
    assert result.returncode == 1, result.stdout + result.stderr
    assert "Converted 2 of 4 charts" in result.stdout
    summary, reported = result.stdout.split("reported errors:")
    assert [line.split()[1] for line in summary.splitlines()[1:5]] == ["failed", "added", "failed", "added"]
    failed = [line.strip() for line in reported.splitlines() if line.startswith("  ") and not line.startswith("    ")]
    assert failed[:2] == [str(cells / "a-bad.000"), str(cells / "c-cut.000")]
    assert "Error reading record" in reported.split(str(cells / "c-cut.000"))[1]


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


@pytest.fixture(scope="module")
def two_copies(tmp_path_factory):
    """The sample cell and another cell of the same file name, in two folders: two charts of one file name."""
    work = tmp_path_factory.mktemp("copies")
    for folder in ("a", "b"):
        (work / folder).mkdir()
    shutil.copy(SAMPLE_CELL, work / "a" / SAMPLE_CELL.name)
    db_dump.another_cell(SAMPLE_CELL, work / "b" / SAMPLE_CELL.name, "XX5BOSCD.000")
    db = work / "copies.sqlite"
    result = keelson("convert", db, work / "a", work / "b", "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    return db, work


@pytest.mark.parametrize("database, chart, status, said", [
    ("converted", "US5BOSCD.000", 0, "wrote"),           # the file name of a cell given with its folder
    ("converted", "us5boscd.000", 0, "wrote"),
    ("converted", str(SAMPLE_CELL), 0, "wrote"),         # the whole name as registered
    ("converted", "US4MD81M.000", 2, "no chart named 'US4MD81M.000'; the database holds " + str(SAMPLE_CELL)),
    ("two_copies", "US5BOSCD.000", 2, "2 charts are named 'US5BOSCD.000', give one whole: "),
    ("two_copies", "b/US5BOSCD.000", 0, "wrote"),
])
def test_preview_finds_a_chart_by_its_name_or_file_name(request, tmp_path, database, chart, status, said):
    db = request.getfixturevalue(database)
    if database == "two_copies":
        db, work = db
        chart = str(work / chart) if "/" in chart else chart
    result = keelson("preview", db, "--out", tmp_path / "chart.png", "--chart", chart, "--width", 200,
                     "--height", 150)
    assert result.returncode == status, result.stdout + result.stderr
    assert said in result.stdout + result.stderr
    assert "Traceback" not in result.stderr
    assert (tmp_path / "chart.png").exists() == (status == 0)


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


def link_chain(folder, name, count):
    """A chart folder with a real base cell and its first `count` update files (links into tests/data)."""
    from conftest import cell_files

    (folder / name).mkdir(parents=True, exist_ok=True)
    for source in cell_files(name)[:count + 1]:
        if not (folder / name / source.name).exists():
            (folder / name / source.name).symlink_to(source)


def summary_lines(result):
    """The per-chart lines of the summary: chart -> what happened to it."""
    lines = result.stdout.split(" charts into ", 1)[1].splitlines()[1:]
    charts = {}
    for line in lines:
        if not line.startswith("  ") or line.startswith("   "):
            break
        chart, what = line.strip().split("  ", 1)
        charts[chart] = what.strip()
    return charts


def test_convert_applies_updates_by_default_and_keeps_the_database_current(tmp_path):
    enc = tmp_path / "ENC_ROOT"
    link_chain(enc, "US5BOSCD", 2)
    link_chain(enc, "US1AK90M", 2)
    db = tmp_path / "charts.sqlite"
    first = keelson("convert", db, enc, "--resources", GDAL_DATA)
    assert first.returncode == 0, first.stdout + first.stderr
    assert summary_lines(first) == {"US1AK90M.000 + updates 1\u20132": "added (edition 17, update 2)",
                                    "US5BOSCD.000 + updates 1\u20132": "added (edition 4, update 2)"}
    assert "US5BOSCD.000 + updates 1\u20132: added (edition 4, update 2)" in first.stderr  # the progress
    assert f"Converted 2 of 2 charts into {db} in " in first.stdout and ": 2 added\n" in first.stdout

    link_chain(enc, "US5BOSCD", 5)
    second = keelson("convert", db, enc, "--resources", GDAL_DATA)
    assert second.returncode == 0, second.stdout + second.stderr
    assert summary_lines(second) == {"US1AK90M.000 + updates 1\u20132": "unchanged (edition 17, update 2)",
                                     "US5BOSCD.000 + updates 1\u20135": "updated from update 2 to 5"}
    assert ": 1 updated, 1 unchanged\n" in second.stdout

    info = keelson("info", db)
    assert info.returncode == 0, info.stderr
    headers = [line for line in info.stdout.splitlines() if line.startswith(str(enc))]
    assert [h.split("  ", 1)[0] for h in headers] == [str(enc / "US1AK90M" / "US1AK90M.000"),
                                                     str(enc / "US5BOSCD" / "US5BOSCD.000")]
    assert headers[1].endswith(", edition 4, update 5 (updates 1\u20135 applied, issued 20260108), read from 6 files"
                               f" in {enc / 'US5BOSCD'}"), headers[1]


def test_a_chart_with_an_update_left_out_is_added_incomplete_and_completed_by_the_next_delivery(tmp_path):
    from conftest import cell_files

    enc = tmp_path / "ENC_ROOT"
    (enc / "US5BOSCD").mkdir(parents=True)
    chain = cell_files("US5BOSCD")
    for source in chain[:3] + chain[4:]:  # update 3 missing
        (enc / "US5BOSCD" / source.name).symlink_to(source)
    db = tmp_path / "charts.sqlite"
    gap = keelson("convert", db, enc, "--resources", GDAL_DATA)
    assert gap.returncode == 1, gap.stdout + gap.stderr
    assert ": 1 added (1 incomplete)\n" in gap.stdout and "Converted 1 of 1 charts" in gap.stdout
    assert summary_lines(gap) == {"US5BOSCD.000 + updates 1\u20132": "added, incomplete (edition 4, update 2)"}
    assert "update 3 is missing; updates from 4 on are not applied" in gap.stdout

    (enc / "US5BOSCD" / chain[3].name).symlink_to(chain[3])
    whole = keelson("convert", db, enc, "--resources", GDAL_DATA)
    assert whole.returncode == 0, whole.stdout + whole.stderr
    assert ": 1 updated\n" in whole.stdout
    assert summary_lines(whole) == {"US5BOSCD.000 + updates 1\u20135": "updated from update 2 to 5"}


def test_convert_without_updates_reads_base_cells_alone(tmp_path):
    enc = tmp_path / "ENC_ROOT"
    link_chain(enc, "US5BOSCD", 5)
    db = tmp_path / "charts.sqlite"
    result = keelson("convert", db, enc, "--resources", GDAL_DATA, "--no-updates")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "(update files not applied)" in result.stdout
    assert summary_lines(result) == {"US5BOSCD.000": "added"}
    again = keelson("convert", db, enc, "--resources", GDAL_DATA, "--no-updates")
    assert summary_lines(again) == {"US5BOSCD.000": "already in the database"}
    with sqlite3.connect(db) as connection:
        assert not connection.execute("SELECT 1 FROM sqlite_master WHERE name = 'CHART_EDITION'").fetchall()
    info = keelson("info", db)
    assert "level 10, edition not recorded" in info.stdout


def test_convert_reports_a_cancelled_cell_as_no_failure(tmp_path):
    from test_updates import cancelling_update
    from conftest import cell_files

    enc = tmp_path / "ENC_ROOT"
    link_chain(enc, "US5BOSCD", 1)
    db = tmp_path / "charts.sqlite"
    assert keelson("convert", db, enc, "--resources", GDAL_DATA).returncode == 0
    cancelling_update(cell_files("US5BOSCD")[2], enc / "US5BOSCD" / "US5BOSCD.002")
    result = keelson("convert", db, enc, "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    assert summary_lines(result) == {"US5BOSCD.000": "cancelled, removed from the database"}
    with sqlite3.connect(db) as connection:
        assert connection.execute("SELECT count(*) FROM CHART_FILE_NAME").fetchone() == (0,)


def test_the_summary_says_what_each_charts_result_says():
    def result(status, edition=4, update=5, applied=(1, 5), was="recorded", was_edition=4, was_update=5, reason="",
               incomplete=False, errors=()):
        return {"index": 0, "path": "/x/ENC ROOT/US5BOSCD.000", "status": status, "edition": edition,
                "update": update, "applied": applied, "incomplete": incomplete, "was": was,
                "was_edition": was_edition if was == "recorded" else None,
                "was_update": was_update if was == "recorded" else None, "reason": reason, "errors": list(errors),
                "warnings": [], "rows": {}}

    cases = [
        (result("added", was="absent"), ("US5BOSCD.000 + updates 1\u20135", "added (edition 4, update 5)")),
        (result("added", update=0, applied=None, was="absent", incomplete=True, errors=["Chart::S57Load(): x"]),
         ("US5BOSCD.000", "added, incomplete (edition 4, update 0)")),
        # An update left out (a gap): the chart is in, short of its files.
        (result("added", update=2, applied=(1, 2), was="absent",
                errors=["PlanUpdates(): x.004: update 3 is missing; updates from 4 on are not applied"]),
         ("US5BOSCD.000 + updates 1\u20132", "added, incomplete (edition 4, update 2)")),
        (result("updated", applied=(3, 5), was_update=2),
         ("US5BOSCD.000 + updates 3\u20135", "updated from update 2 to 5")),
        (result("updated", edition=5, update=0, applied=None),
         ("US5BOSCD.000", "updated from edition 4 update 5 to edition 5 update 0")),
        (result("updated", update=1, applied=(1, 1), was="unrecorded"),
         ("US5BOSCD.000 + update 1", "updated (was of unrecorded edition, now edition 4, update 1)")),
        (result("updated", reason="written before SCAMIN and coverage"),
         ("US5BOSCD.000 + updates 1\u20135", "rewritten with SCAMIN and coverage (edition 4, update 5)")),
        (result("updated", reason="files changed"), ("US5BOSCD.000 + updates 1\u20135", "updated (files changed)")),
        (result("updated", reason="incomplete"), ("US5BOSCD.000 + updates 1\u20135", "updated (incomplete before)")),
        (result("updated", reason="files unrecorded"),
         ("US5BOSCD.000 + updates 1\u20135", "updated (files not recorded before)")),
        (result("unchanged", applied=(4, 5)), ("US5BOSCD.000 + updates 4\u20135", "unchanged (edition 4, update 5)")),
        (result("cancelled", 0, 0, None, was="absent"), ("US5BOSCD.000", "cancelled")),
        (result("cancelled", 0, 0, None, errors=["PlanUpdates(): x.002: EDTN 0, the cell is cancelled"]),
         ("US5BOSCD.000", "cancelled, removed from the database")),
        (result("converted", update=0, applied=None, was="absent"), ("US5BOSCD.000", "added")),
        (result("converted", update=0, applied=None, was="unrecorded"), ("US5BOSCD.000", "already in the database")),
        (result("converted", update=0, applied=None, was="absent", errors=["ERROR 1: x"]), ("US5BOSCD.000", "failed")),
        (result("failed", None, None, None, was="absent", errors=["[ERROR] No DSID read, chart not registered: x"]),
         ("US5BOSCD.000", "failed")),
    ]
    for record, expected in cases:
        assert report.describe_chart("US5BOSCD.000", record) == expected, record
    cancelled = cases[12][0]
    assert report.chart_errors(cancelled) == []
