"""Database faults under process_charts: each is reported in one clear line and no row is lost silently.

What can be staged as root, and how: a read-only database (an immutable file, `chattr +i`; and mode
0444 for a child that gives up the capabilities overriding file modes), a folder where no journal can be
created (mode 0555, same child), a folder that does not exist, a directory or a non-database file in
the database's place, another process holding the database's locks (shorter and longer than the
connection's busy timeout), and a full disk (a file size limit on the converting child). Not staged: a
read-only mount (needs a mount namespace) and a failing device.
"""

from __future__ import annotations

import hashlib
import random
import resource
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import db_dump
from conftest import SAMPLE_CELL

GOOD = SAMPLE_CELL
BUSY_TIMEOUT = 5.0  # seconds, the connection's busy timeout in the database handler


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    return db_dump.template_database(tmp_path_factory.mktemp("template") / "template.sqlite")


@pytest.fixture(scope="module")
def clean(template, tmp_path_factory):
    """The rows a clean conversion of the good chart writes, by table."""
    work = tmp_path_factory.mktemp("clean")
    db = db_dump.copy_database(template, work / "clean.sqlite")
    result = db_dump.convert(db, [GOOD])
    assert result.returncode == 0, result.stderr
    return db_dump.layer_rows(db)[str(GOOD)]


def digest(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def error_lines(out: list[str]) -> list[str]:
    return [line for line in out if "error" in line.lower() or line.startswith("[EXCEPTION]")]


# ---------------------------------------------------------------- databases that cannot be written


def missing_folder(tmp_path, template):
    return tmp_path / "absent" / "out.sqlite"


def directory(tmp_path, template):
    path = tmp_path / "folder.sqlite"
    path.mkdir()
    return path


def not_a_database(tmp_path, template):
    path = tmp_path / "notes.sqlite"
    path.write_bytes(random.Random(7).randbytes(8192))
    return path


def immutable(tmp_path, template):
    path = db_dump.copy_database(template, tmp_path / "immutable.sqlite")
    if shutil.which("chattr") is None or subprocess.run(["chattr", "+i", str(path)]).returncode != 0:
        pytest.skip("chattr +i not available on this file system")
    return path


def read_only_mode(tmp_path, template):
    if not db_dump.permission_bits_apply():
        pytest.skip("file modes cannot be made to bind the converting process")
    path = db_dump.copy_database(template, tmp_path / "readonly.sqlite")
    path.chmod(0o444)
    return path


UNWRITABLE = [
    ("folder does not exist", missing_folder, "unable to open database file"),
    ("a directory", directory, "unable to open database file"),
    ("not a database", not_a_database, "file is not a database"),
    ("immutable file", immutable, "the file is read-only"),
    ("file mode 0444", read_only_mode, "the file is read-only"),
]


@pytest.mark.parametrize("make, reason", [case[1:] for case in UNWRITABLE], ids=[case[0] for case in UNWRITABLE])
def test_a_database_that_cannot_be_written_is_reported_once_and_left_as_it_was(tmp_path, template, make, reason):
    db = make(tmp_path, template)
    before = digest(db) if db.is_file() else None
    try:
        result = db_dump.convert(db, [GOOD], honour_permissions=True)
    finally:
        if make is immutable:
            subprocess.run(["chattr", "-i", str(db)], check=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"[DEBUG] Preparing spatial database: {db}",
                                          f"[ERROR] Cannot open database {db}: {reason}"]
    assert result.stderr == ""
    if before is not None:
        assert digest(db) == before
    else:
        assert not db.is_file()


@pytest.mark.skipif(not db_dump.permission_bits_apply(),
                    reason="file modes cannot be made to bind the converting process")
def test_a_folder_where_no_journal_can_be_made_is_reported_per_chart(tmp_path, template):
    folder = tmp_path / "locked"
    folder.mkdir()
    db = db_dump.copy_database(template, folder / "out.sqlite")
    before = digest(db)
    second = db_dump.another_cell(GOOD, tmp_path / "SECOND.000", "US5BOSC2.000")
    folder.chmod(0o555)
    try:
        result = db_dump.convert(db, [GOOD, second], honour_permissions=True)
    finally:
        folder.chmod(0o755)
    out = result.stdout.splitlines()
    assert error_lines(out) == [
        "CHART_FILE_NAME SQL error: attempt to write a readonly database",
        f"[ERROR] Chart not registered, no layer written: {GOOD}",
        "CHART_FILE_NAME SQL error: attempt to write a readonly database",
        f"[ERROR] Chart not registered, no layer written: {second}",
    ]
    assert out[-1] == "[DEBUG] Closing database..."
    assert digest(db) == before


# ---------------------------------------------------------------- another process holds a lock

HOLDER = """
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)
if sys.argv[2] == "reader":
    db.execute("BEGIN")
    db.execute("SELECT count(*) FROM sqlite_master").fetchall()
elif sys.argv[2] == "writer":
    db.execute("BEGIN IMMEDIATE")
    db.execute("CREATE TABLE IF NOT EXISTS HOLDER_NOTE (NOTE TEXT)")
else:
    db.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
if len(sys.argv) > 3:
    time.sleep(float(sys.argv[3]))
else:
    sys.stdin.readline()
db.execute("COMMIT")
"""


class LockHolder:
    """A second process that holds the database's lock of the given kind until released, or for `seconds`
    (process_charts keeps the interpreter lock: a thread of the test could not release it meanwhile)."""

    def __init__(self, db: Path, kind: str, seconds: float | None = None):
        timed = [] if seconds is None else [str(seconds)]
        self.process = subprocess.Popen([sys.executable, "-c", HOLDER, str(db), kind, *timed],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline() == "held\n"

    def release(self):
        if self.process.poll() is None and self.process.stdin is not None:
            try:
                self.process.stdin.write("\n")
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
        self.process.wait(timeout=30)


@pytest.mark.parametrize("kind", ["exclusive", "writer"])
def test_a_lock_held_for_a_moment_is_waited_for(tmp_path, template, clean, run, kind):
    db = db_dump.copy_database(template, tmp_path / "out.sqlite")
    holder = LockHolder(db, kind, seconds=BUSY_TIMEOUT / 3)
    try:
        out, _ = run(db, [GOOD])
    finally:
        holder.release()
    assert error_lines(out) == []
    assert out[-1] == "[DEBUG] Closing database..."
    assert db_dump.integrity(db) == "ok"
    assert db_dump.layer_rows(db) == {str(GOOD): clean}


def test_a_lock_held_past_the_busy_timeout_at_the_start_is_reported_once(tmp_path, template):
    db = db_dump.copy_database(template, tmp_path / "out.sqlite")
    before = digest(db)
    holder = LockHolder(db, "exclusive")
    try:
        result = db_dump.convert(db, [GOOD])
    finally:
        holder.release()
    assert result.stdout.splitlines() == [f"[DEBUG] Preparing spatial database: {db}",
                                          f"[ERROR] Cannot open database {db}: database is locked"]
    assert digest(db) == before
    assert db_dump.integrity(db) == "ok"


def test_a_reader_holding_its_lock_through_a_commit_costs_that_chart_only_and_a_rerun_restores_it(
        tmp_path, template, clean):
    """A reader keeps its shared lock past the busy timeout while the first chart commits; it lets go as
    soon as the loss is reported, so the second chart commits."""
    db = db_dump.copy_database(template, tmp_path / "out.sqlite")
    second = db_dump.another_cell(GOOD, tmp_path / "SECOND.000", "US5BOSC2.000")
    holder = LockHolder(db, "reader")
    converter = subprocess.Popen(db_dump.convert_command(db, [GOOD, second]), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
    out = []
    try:
        for line in converter.stdout:
            out.append(line.rstrip("\n"))
            if "database is locked" in line:
                holder.release()
        converter.wait(timeout=120)
    finally:
        holder.release()
        if converter.poll() is None:
            converter.kill()
    assert converter.returncode == 0, converter.stderr.read()
    # One line, naming the chart whose rows are gone.
    assert error_lines(out) == [f"COMMIT SQL error: database is locked; rows of chart {GOOD} rolled back"]
    assert db_dump.integrity(db) == "ok"
    assert db_dump.layer_rows(db) == {str(second): clean}

    again = db_dump.convert(db, [GOOD, second])
    assert error_lines(again.stdout.splitlines()) == []
    assert db_dump.layer_rows(db) == {str(GOOD): clean, str(second): clean}


# ---------------------------------------------------------------- the disk fills up


def limit_file_size(limit: int):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG instead
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


@pytest.mark.parametrize("room", [50_000, 2_000_000, 4_500_000])
def test_a_full_disk_loses_whole_charts_or_layers_reported_and_a_rerun_completes(tmp_path, template, clean, room):
    """The database may grow by `room` bytes: the disk fills at different points of the two charts."""
    db = db_dump.copy_database(template, tmp_path / "out.sqlite")
    second = db_dump.another_cell(GOOD, tmp_path / "SECOND.000", "US5BOSC2.000")
    result = subprocess.run(db_dump.convert_command(db, [GOOD, second]), capture_output=True, text=True,
                            preexec_fn=limit_file_size(db.stat().st_size + room))
    assert result.returncode == 0, result.stderr
    out = result.stdout.splitlines()
    assert out[-1] == "[DEBUG] Closing database..."
    reports = error_lines(out)
    for line in reports:
        assert ("disk I/O error" in line or "database or disk is full" in line) and "rolled back" in line \
            or line.startswith("[ERROR] Chart rolled back by the database, no layer written: "), line

    assert db_dump.integrity(db) == "ok"
    rows = db_dump.layer_rows(db)
    assert set(rows) <= {str(GOOD), str(second)}  # no row under an identifier of no registered chart
    lost = False
    for chart in (GOOD, second):
        for table, expected in clean.items():
            written = rows.get(str(chart), {}).get(table, [])
            assert written in ([], expected), (chart, table)  # a layer is there whole or not at all
            if written == [] and expected != []:
                lost = True
                # The loss was reported: with the chart, or with this layer and the chart.
                assert any(str(chart) in line or "CHART_UID" in line for line in reports), (chart, table, reports)
    assert lost == (reports != [])

    again = db_dump.convert(db, [GOOD, second])
    assert error_lines(again.stdout.splitlines()) == []
    assert db_dump.layer_rows(db) == {str(GOOD): clean, str(second): clean}
