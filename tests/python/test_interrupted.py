"""Conversions killed with SIGKILL at random moments.

A conversion of several charts runs in a child process and is killed at a moment drawn (seeded) from the
length of an uninterrupted run; the same command then runs again on what the killed one left. After every
kill the database must open (SQLite rolls back what the killed run left unfinished), pass PRAGMA
integrity_check, and hold for each chart and layer either all of that layer's rows or none; a layer
table that exists is registered with SpatiaLite and has its spatial index, which holds a box for every
row (SpatiaLite's CheckSpatialIndex). Whenever a run completes its
rows must be exactly those of the uninterrupted run, and the next round starts from a fresh file, so
that kills also land in the creation of the spatial metadata and the tables.
"""

from __future__ import annotations

import random
import signal
import subprocess
import time

import db_dump
from conftest import cell_path

KILLS = 24
SEED = 20240611


def charts() -> list:
    return [cell_path(name) for name in ("US5BOSCD", "US1AK90M", "US4MD81M")]


def check_whole_layers(db, reference) -> tuple[int, int]:
    """Every chart-layer holds all of its rows or none; returns how many chart-layers were looked at and
    how many of them were there."""
    rows = db_dump.layer_rows(db)
    assert set(rows) <= set(reference), set(rows) - set(reference)  # no row of an unregistered chart
    checked = present = 0
    for chart, tables in reference.items():
        for table, expected in tables.items():
            written = rows.get(chart, {}).get(table, [])
            assert written in ([], expected), (chart, table, len(written), len(expected))
            checked += 1
            present += written == expected
    return checked, present


def test_killed_conversions_leave_whole_layers_and_a_rerun_completes_them(tmp_path):
    cells = charts()
    reference_db = tmp_path / "reference.sqlite"
    started = time.monotonic()
    result = db_dump.convert(reference_db, cells)
    duration = time.monotonic() - started
    assert result.returncode == 0, result.stderr
    reference = db_dump.layer_rows(reference_db)
    assert set(reference) == {str(cell) for cell in cells}

    db = tmp_path / "killed.sqlite"
    rng = random.Random(SEED)
    kills = completions = layers_checked = partial = 0
    while kills < KILLS:
        child = subprocess.Popen(db_dump.convert_command(db, cells), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            child.wait(timeout=rng.uniform(0, duration))
        except subprocess.TimeoutExpired:
            child.send_signal(signal.SIGKILL)
            child.wait()
        if child.returncode == -signal.SIGKILL:
            kills += 1
            if db.exists():
                db_dump.recover_and_check(db)
                checked, present = check_whole_layers(db, reference)
                layers_checked += checked
                partial += 0 < present < checked
        else:
            assert child.returncode == 0
            completions += 1
            assert db_dump.layer_rows(db) == reference
            assert db_dump.spatial_indexes_valid(db)
            db.unlink()  # the next kills land in a fresh file's set-up again
            for leftover in tmp_path.glob("killed.sqlite-*"):
                leftover.unlink()

    if db.exists():
        again = db_dump.convert(db, cells)
        assert again.returncode == 0, again.stderr
        assert not any(line.startswith("[EXCEPTION]") or "error" in line.lower()
                       for line in again.stdout.splitlines()), again.stdout
        db_dump.recover_and_check(db)
        assert db_dump.layer_rows(db) == reference
        assert db_dump.spatial_indexes_valid(db)
    print(f"\n{kills} kills over runs of {duration:.1f}s ({partial} left some charts written and others not), "
          f"{completions} runs completed between them, {layers_checked} chart-layers checked whole or empty")
    assert partial > 0
