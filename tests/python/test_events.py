"""`process_charts`'s `on_event`: each chart started and finished, and every line a call without it prints, as
data and in the same order; nothing printed. `keelson convert` draws its progress, its summary and its
Ctrl-C count from these events alone: with every line reworded by a stand-in converter its output is the
same.
"""

from __future__ import annotations

import re
import signal
import subprocess
import sys
import time

import pytest

import _keelson_core
import db_dump
from cli_runs import copied_charts, wait_for_lines
from conftest import GDAL_DATA, SAMPLE_CELL


@pytest.fixture
def entries(tmp_path) -> list:
    """A cell that is no ISO 8211 file (loader reports on stderr), a missing one, and the sample cell."""
    garbage = tmp_path / "GARBAGE.000"
    garbage.write_bytes(b"this is not an ISO 8211 file" * 10)
    return [str(garbage), str(tmp_path / "absent.000"), str(SAMPLE_CELL)]


def run_kept(db, entries, **callbacks) -> list:
    if db.exists():
        db.unlink()
    events = []
    _keelson_core.process_charts(str(db), entries, GDAL_DATA, on_event=events.append, **callbacks)
    return events


def test_on_event_gets_the_lines_a_bare_call_prints_and_nothing_is_printed(tmp_path, entries, capfd):
    db = tmp_path / "events.sqlite"
    results = []
    _keelson_core.process_charts(str(db), entries, GDAL_DATA, on_result=results.append)
    printed = capfd.readouterr()
    events = run_kept(db, entries)
    assert capfd.readouterr() == ("", "")

    lines = [event for event in events if event["event"] == "line"]
    for stream in ("stdout", "stderr"):
        assert "".join(line["text"] + "\n" for line in lines if line["stream"] == stream) == getattr(printed, stream[3:])
    assert [event["result"] for event in events if event["event"] == "chart_finished"] == results

    # A chart's lines between its start and its end; the run's own before the first and after the last.
    chart = None
    for event in events:
        if event["event"] == "chart_started":
            assert chart is None and event["path"] == entries[event["index"]]
            chart = event["index"]
        elif event["event"] == "chart_finished":
            assert event["index"] == chart
            chart = None
        else:
            assert event["chart"] == chart, event
    assert [(e["event"], e["index"]) for e in events if e["event"] != "line"] == [
        ("chart_started", 0), ("chart_finished", 0), ("chart_started", 1), ("chart_finished", 1),
        ("chart_started", 2), ("chart_finished", 2)]
    assert lines[0]["chart"] is None and lines[-1] == {
        "event": "line", "level": "debug", "chart": None, "text": "[DEBUG] Closing database...", "stream": "stdout"}
    levels = {(line["level"], line["stream"]) for line in lines if line["chart"] == 0 and line["stream"] == "stderr"}
    assert levels == {("error", "stderr")}, "the loader's reports"
    assert {"level": "error", "chart": 1, "stream": "stdout",
            "text": f"[ERROR] Chart file does not exist: {entries[1]}"}.items() <= lines[
        [line["text"] for line in lines].index(f"[ERROR] Chart file does not exist: {entries[1]}")].items()


def test_on_chart_and_on_result_are_called_beside_on_event(tmp_path, entries):
    called = []
    events = run_kept(tmp_path / "both.sqlite", entries, on_chart=lambda index: called.append(("chart", index)),
                      on_result=lambda result: called.append(("result", result["index"])))
    assert called == [(kind, index) for index in range(3) for kind in ("chart", "result")]
    assert len([event for event in events if event["event"] != "line"]) == 6


@pytest.mark.parametrize("stop_at", ["chart_finished", "line"])
def test_an_exception_of_on_event_stops_the_run_and_no_callback_follows(tmp_path, stop_at, capfd):
    db = tmp_path / "stopped.sqlite"
    events = []

    def on_event(event):
        events.append(event)
        if event["event"] == stop_at and (event.get("chart") == 0 or event.get("index") == 0):
            raise LookupError("stop here")

    with pytest.raises(LookupError, match="stop here"):
        _keelson_core.process_charts(str(db), [str(SAMPLE_CELL)] * 3, GDAL_DATA, on_event=on_event)
    assert capfd.readouterr() == ("", "")
    assert events[-1]["event"] == stop_at
    assert not any(event["event"] == "chart_started" and event["index"] > 0 for event in events)
    db_dump.recover_and_check(db)
    # Stopped at the chart's end, the chart is in; stopped at its first line, it is rolled back.
    assert len(db_dump.chart_names(db)) == (1 if stop_at == "chart_finished" else 0)


# ---------------------------------------------------------------------------------------------
# The command line reads no line's text

# `keelson` with a stand-in converter that rewords every line it hands over.
REWORDED = """
import sys, types, _keelson_core
real = _keelson_core.process_charts
def process_charts(*args, on_event=None, **kwargs):
    def reworded(event):
        if event["event"] == "line":
            event = {**event, "text": "REWORDED " + event["text"][::-1]}
        on_event(event)
    return real(*args, on_event=reworded if on_event else None, **kwargs)
sys.modules["_keelson_core"] = types.SimpleNamespace(process_charts=process_charts)
sys.argv[0] = "keelson"
from keelson.cli import entry
entry()
"""


def command(reworded: bool, *args) -> list[str]:
    start = ["-c", REWORDED] if reworded else ["-m", "keelson"]
    return [sys.executable, *start, *map(str, args)]


@pytest.fixture(scope="module")
def charts(tmp_path_factory) -> list:
    """The real cells, twice each under their own folders: a run long enough to be interrupted in."""
    return copied_charts(tmp_path_factory.mktemp("charts"), ("US5BOSCD", "US1AK90M", "US4MD81M"), 2)


def timeless(text: str) -> str:
    return re.sub(r"\d+:\d\d(:\d\d)?|\?", "T", text)


@pytest.mark.parametrize("verbose", [False, True])
def test_the_summary_and_progress_are_the_same_with_every_line_reworded(tmp_path, entries, verbose):
    cut = db_dump.another_cell(SAMPLE_CELL, tmp_path / "CUT.000", "CUT5BOSC.000")  # not the whole one's cell
    data = cut.read_bytes()
    cut.write_bytes(data[:len(data) // 2])
    entries = [entries[0], cut, SAMPLE_CELL]  # no ISO 8211 file, a cell cut short, a whole one
    shown = {}
    for reworded in (False, True):
        db = tmp_path / f"{reworded}.sqlite"
        result = subprocess.run(command(reworded, "convert", db, *entries, "--resources", GDAL_DATA,
                                        *(["--verbose"] if verbose else [])), capture_output=True, text=True)
        assert result.returncode == 1, result.stderr  # the two bad cells
        out = result.stdout.replace(str(db), "DB")
        shown[reworded] = timeless(out), timeless(result.stderr)
        if verbose:
            assert ("REWORDED " + "[DEBUG] Closing database..."[::-1] in out) == reworded
    if verbose:  # the converter's lines, then the summary
        assert shown[True][0].split("Converted ")[1] == shown[False][0].split("Converted ")[1]
        assert shown[True][1] == shown[False][1]
    else:
        assert shown[True] == shown[False]
    assert "chart(s) reported errors" in shown[True][0] and "Chart::S57Load()" in shown[True][0]


@pytest.mark.parametrize("verbose", [False, True])
def test_ctrl_c_counts_the_charts_done_with_every_line_reworded(tmp_path, charts, verbose):
    db = tmp_path / "charts.sqlite"
    child = subprocess.Popen(command(True, "convert", db, *charts, "--resources", GDAL_DATA,
                                     *(["--verbose"] if verbose else [])),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # Verbose: the converter's (reworded) lines of the first chart are shown when it is done.
        if verbose:
            wait_for_lines(child.stdout, 1, "]TRAHC[", time.monotonic() + 120)  # its [CHART] line, reworded
        else:
            wait_for_lines(child.stderr, 1, f"] 1/{len(charts)} ", time.monotonic() + 120)
        time.sleep(0.15)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == -signal.SIGINT, (child.returncode, err)
    assert "Traceback" not in err, err
    db_dump.recover_and_check(db)
    written = db_dump.layer_rows(db)
    counted = re.search(r"keelson: interrupted after (\d+) of (\d+) charts", err)
    assert counted and (int(counted[1]), int(counted[2])) == (len(written), len(charts)), (err, list(written))
    assert 1 <= len(written) < len(charts)


# `keelson` with a converter during whose run another thread writes to file descriptors 1 and 2.
OTHER_THREAD = """
import os, sys, threading, types, _keelson_core
real = _keelson_core.process_charts
def process_charts(*args, **kwargs):
    def write():
        os.write(1, b"stdout of another thread\\n")
        os.write(2, b"stderr of another thread\\n")
    def chart_started(event):
        if event["event"] == "chart_started":
            writer = threading.Thread(target=write)
            writer.start()
            writer.join()
        kwargs["on_event"](event)
    return real(*args, **{**kwargs, "on_event": chart_started})
sys.modules["_keelson_core"] = types.SimpleNamespace(process_charts=process_charts)
sys.argv[0] = "keelson"
from keelson.cli import entry
entry()
"""


def test_convert_prints_none_of_the_converter_lines_and_swallows_no_other_output(tmp_path):
    result = subprocess.run([sys.executable, "-c", OTHER_THREAD, "convert", tmp_path / "out.sqlite", SAMPLE_CELL,
                             "--resources", GDAL_DATA], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("stdout of another thread\nConverted 1 of 1 charts"), result.stdout
    assert result.stderr.startswith("stderr of another thread\n"), result.stderr
    assert "[DEBUG]" not in result.stdout + result.stderr
