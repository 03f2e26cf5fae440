"""The command line as a shell runs it: in a pipe its reader closes early, and under Ctrl-C.

A closed pipe (`keelson info db | head -n1`) and Ctrl-C end every subcommand quietly: no traceback, and
the process stops by the signal, so that a shell sees 141 or 130 as for any other tool. Ctrl-C during a
conversion of several charts leaves whole charts only (the chart being written is rolled back), and the
same command run again makes the database equal to an uninterrupted run.
"""

from __future__ import annotations

import os
import re
import signal
import sqlite3
import subprocess
import sys
import time
import tomllib

import pytest

import db_dump
from cli_runs import copied_charts, wait_for_lines
from conftest import CELL_NAMES, GDAL_DATA, REPO, SAMPLE_CELL

# The real cells, small to large, with their update files, under three folders each: a run long enough
# to be interrupted in, however fast the converter takes a chart.
CELLS = ("US5BOSCD", "US1AK90M", "US4MD81M")
assert sorted(CELLS) == sorted(CELL_NAMES)
COPIES = 3


@pytest.fixture(scope="module")
def charts(tmp_path_factory) -> list:
    return copied_charts(tmp_path_factory.mktemp("charts"), CELLS, COPIES)


def command(*args) -> list[str]:
    return [sys.executable, "-m", "keelson", *map(str, args)]


def assert_no_traceback(stderr: str) -> None:
    assert "Traceback" not in stderr and "Exception ignored" not in stderr and "Error" not in stderr, stderr


@pytest.fixture(scope="module")
def reference(tmp_path_factory, charts):
    """The charts converted by the command line without interruption."""
    db = tmp_path_factory.mktemp("reference") / "charts.sqlite"
    result = subprocess.run(command("convert", db, *charts, "--resources", GDAL_DATA),
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return db


# ---------------------------------------------------------------------------------------------
# Closed pipes

def fresh(tmp_path):
    return tmp_path / "fresh.sqlite"


def convert_sample(reference, tmp_path):
    return ("convert", fresh(tmp_path), SAMPLE_CELL, "--resources", GDAL_DATA)


# name -> (the arguments, from the reference database and a scratch folder; the stream whose reader is
# gone; what a conversion leaves: the sample chart, nothing, or None for no conversion)
CLOSED_PIPE_CASES = {
    "info": (lambda reference, tmp_path: ("info", reference), "stdout", None),
    "preview": (lambda reference, tmp_path: ("preview", reference, "--out", tmp_path / "p.png",
                                             "--width", 200, "--height", 150), "stdout", None),
    # The conversion is done before its summary meets the closed pipe.
    "convert": (convert_sample, "stdout", "the chart"),
    "convert --verbose": (lambda reference, tmp_path: (*convert_sample(reference, tmp_path), "--verbose"),
                          "stdout", "the chart"),
    # Off a terminal the first progress line follows the first chart: that chart is in, no other starts.
    "convert, its progress to the closed pipe": (convert_sample, "stderr", "the chart"),
    "--help": (lambda reference, tmp_path: ("--help",), "stdout", None),
    "convert --help": (lambda reference, tmp_path: ("convert", "--help"), "stdout", None),
    "--version": (lambda reference, tmp_path: ("--version",), "stdout", None),
}


@pytest.mark.parametrize("name", list(CLOSED_PIPE_CASES))
def test_a_closed_pipe_ends_the_command_quietly_by_sigpipe(name, reference, charts, tmp_path):
    make_args, closed, converted = CLOSED_PIPE_CASES[name]
    read_end, write_end = os.pipe()
    os.close(read_end)  # the reader is gone before the first line: every write fails
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, closed: write_end}
    try:
        result = subprocess.run(command(*make_args(reference, tmp_path)), text=True, **streams)
    finally:
        os.close(write_end)
    assert result.returncode == -signal.SIGPIPE, (result.returncode, result.stdout, result.stderr)
    if closed == "stdout":
        assert_no_traceback(result.stderr)
    if converted == "the chart":
        # The sample cell is the first of the charts, under another path.
        assert [path.name for path in (SAMPLE_CELL, charts[0])] == [SAMPLE_CELL.name] * 2
        written = db_dump.layer_rows(fresh(tmp_path))
        assert written == {str(SAMPLE_CELL): db_dump.layer_rows(reference)[str(charts[0])]}


def test_info_piped_into_head_stops_when_head_has_its_line(reference, charts, tmp_path):
    # Enough charts that the listing outgrows the pipe's buffer, whatever the timing.
    db = tmp_path / "many.sqlite"
    db.write_bytes(reference.read_bytes())
    with sqlite3.connect(db) as connection:
        connection.executemany("INSERT INTO CHART_FILE_NAME (CHART_NAME, CHART_SCALE, CHART_LEVEL) VALUES (?, 1, 10)",
                               [(f"/charts/C{i:05d}.000",) for i in range(3000)])
    connection.close()
    keelson = subprocess.Popen(command("info", db), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    head = subprocess.Popen(["head", "-n1"], stdin=keelson.stdout, stdout=subprocess.PIPE, text=True)
    keelson.stdout.close()
    first, _ = head.communicate(timeout=120)
    stderr = keelson.stderr.read().decode()
    assert keelson.wait(timeout=120) == -signal.SIGPIPE, stderr
    assert first == f"{db}: {3000 + len(charts)} chart(s), 10 layer table(s)\n"
    assert_no_traceback(stderr)


# ---------------------------------------------------------------------------------------------
# Ctrl-C

# (mode, SIGINT this many seconds after chart number `after` started (progress) or ended (verbose))
INTERRUPT_CASES = {
    "as chart 2 starts": ("progress", 2, 0.0),
    "while chart 2 is written": ("progress", 2, 0.15),
    "while chart 3 is written": ("progress", 3, 0.2),
    "verbose, after chart 1": ("verbose", 1, 0.1),
}


@pytest.mark.parametrize("name", list(INTERRUPT_CASES))
def test_ctrl_c_rolls_back_the_chart_being_written_and_a_rerun_completes_the_database(name, reference, charts,
                                                                                      tmp_path):
    mode, after, delay = INTERRUPT_CASES[name]
    db = tmp_path / "charts.sqlite"
    args = command("convert", db, *charts, "--resources", GDAL_DATA, *(["--verbose"] if mode == "verbose" else []))
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        if mode == "progress":  # a progress line on stderr as each chart starts
            wait_for_lines(child.stderr, 1, f"] {after - 1}/{len(charts)} ", deadline)
        else:  # the converter's output of a chart arrives when it is done, ending with its [CHART] line
            wait_for_lines(child.stdout, after, "[CHART] ", deadline)
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == -signal.SIGINT, (child.returncode, err)
    assert_no_traceback(err)
    assert err.splitlines()[-1].startswith("keelson: interrupted"), err

    db_dump.recover_and_check(db)
    expected = db_dump.layer_rows(reference)
    written = db_dump.layer_rows(db)
    for chart in written:
        assert written[chart] == expected[chart], f"{chart} written in part"
    done = [str(path) for path in charts[:after - 1 if mode == "progress" else after]]
    assert set(done) <= set(written), (done, list(written))
    assert set(db_dump.chart_names(db).values()) == set(written)
    # The count it gives is of the charts whole in the database.
    counted = re.search(r"interrupted after (\d+) of (\d+) charts", err)
    assert counted and (int(counted[1]), int(counted[2])) == (len(written), len(charts)), (err, list(written))

    again = subprocess.run(command("convert", db, *charts, "--resources", GDAL_DATA), capture_output=True, text=True)
    assert again.returncode == 0, again.stdout + again.stderr
    assert db_dump.layer_rows(db) == expected
    assert db_dump.spatial_indexes_valid(db)


MODULE_RUN = """
import os, signal, sys, threading, _keelson_core
flag = threading.Event()
if sys.argv[1] == "noting":
    # Written past sys.stdout: the handler may run while a print of the run holds its buffer.
    signal.signal(signal.SIGINT, lambda number, frame: os.write(1, b"SIGINT noted\\n"))
elif sys.argv[1] == "flag":
    signal.signal(signal.SIGINT, lambda number, frame: flag.set())
try:
    _keelson_core.process_charts(sys.argv[2], sys.argv[3:], %r, interrupted=flag.is_set,
                                 on_chart=lambda index: print(f"chart {index}", flush=True))
except KeyboardInterrupt:
    sys.stdout.flush()
    print("KeyboardInterrupt raised", flush=True)
"""


# (the Python SIGINT handler, whether the run stops, whether it raises KeyboardInterrupt)
@pytest.mark.parametrize("handler, stops, raises", [("default", True, True), ("noting", False, False),
                                                    ("flag", True, False)])
def test_process_charts_stops_when_the_python_signal_handler_raises_or_flags(handler, stops, raises, charts,
                                                                             tmp_path):
    db = tmp_path / "module.sqlite"
    child = subprocess.Popen([sys.executable, "-c", MODULE_RUN % GDAL_DATA, handler, db, *charts],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # As the second chart starts: seven more charts to go, however fast the machine.
        wait_for_lines(child.stdout, 1, "chart 1", time.monotonic() + 120)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, err
    lines = [line for line in out.splitlines() if not line.startswith("chart ")]
    if stops:
        if raises:
            assert lines[-1] == "KeyboardInterrupt raised"
            lines.pop()
        assert lines[-1].startswith("[INTERRUPTED] Run stopped"), lines[-3:]
        assert "KeyboardInterrupt" not in out or raises
        assert "[DEBUG] Closing database..." not in lines
        db_dump.recover_and_check(db)
        assert len(db_dump.chart_names(db)) < len(charts)
    else:
        assert "[INTERRUPTED]" not in out and "KeyboardInterrupt" not in out
        assert lines[-1] == "[DEBUG] Closing database..."
        assert len(db_dump.chart_names(db)) == len(charts)


def test_version_names_the_package_and_the_module():
    import _keelson_core
    import keelson

    declared = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]["version"]
    assert keelson.__version__ == declared
    assert _keelson_core.__version__ == declared
    result = subprocess.run(command("--version"), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"keelson {declared}, _keelson_core {declared}\n"
