"""A database kept current with the real cells' update chains.

The cells sit in folders of their own as a chart folder would hold them (links to tests/data): first
with some of their update files, then with more. Converting again with update files applied must
leave the database as a fresh conversion of the folder would make it (rows compared by chart name,
PK_UID and CHARTID left out; CHART_EDITION alike), keep the charts' CHART_UIDs, leave the rows of an
unchanged chart as they were (their PK_UIDs too) without loading it, and leave every chart wholly at
its old state or wholly at its new one when the run is killed part-way. A cell cancelled by an update
(EDTN 0) is removed.
"""

from __future__ import annotations

import hashlib
import random
import shutil
import signal
import sqlite3
import subprocess
import time
from pathlib import Path

import db_dump
from conftest import cell_files

# How far each chain is before the folder receives more update files, and after.
BEFORE = {"US5BOSCD": 2, "US4MD81M": 0, "US1AK90M": 2}
AFTER = {"US5BOSCD": 5, "US4MD81M": 3, "US1AK90M": 2}
EDITIONS = {"US5BOSCD": 4, "US4MD81M": 31, "US1AK90M": 17}
KILLS = 12
SEED = 20240712


def fill_folder(root: Path, counts: dict[str, int]) -> list[Path]:
    """Each cell's base file and its first update files linked into root/NAME/; the base cells."""
    bases = []
    for name, count in counts.items():
        folder = root / name
        folder.mkdir(parents=True, exist_ok=True)
        for source in cell_files(name)[:count + 1]:
            link = folder / source.name
            if not link.exists():
                link.symlink_to(source)
        bases.append(folder / f"{name}.000")
    return bases


def convert(db: Path, bases: list[Path]) -> list[str]:
    result = db_dump.convert(db, bases, apply_updates=True)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    failures = [line for line in lines if line.startswith(("[ERROR]", "[EXCEPTION]")) or "SQL error" in line]
    assert not failures, result.stdout
    return lines


def statuses(lines: list[str]) -> list[str]:
    return [line for line in lines if line.startswith("[CHART]")]


def editions(db: Path) -> dict[str, tuple]:
    """chart name -> its CHART_EDITION row (CHART_UID left out)."""
    with db_dump.connect(db) as connection:
        return {row[0]: row[1:] for row in connection.execute(
            "SELECT CHART_NAME, EDTN, UPDN, BASE_UPDN, BASE_ISDT, UPDN_ISDT, UADT, FILES"
            " FROM CHART_EDITION JOIN CHART_FILE_NAME USING (CHART_UID)")}


def chart_uids(db: Path) -> dict[str, int]:
    return {name: uid for uid, name in db_dump.chart_names(db).items()}


def rows_with_keys(db: Path, chart: str) -> dict[str, list[tuple]]:
    """Every layer row of a chart as stored, PK_UID included."""
    with db_dump.connect(db) as connection:
        uid = connection.execute("SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = ?", (chart,)).fetchone()[0]
        return {table: connection.execute(f"SELECT * FROM {table} WHERE CHARTID = ? ORDER BY PK_UID", (uid,)).fetchall()
                for table in db_dump.LAYER_TABLES}


def status(word: str, name: str, base: Path, update: int, was: str, applied: str | None = None) -> str:
    applied = applied or (f"1-{update}" if update else "none")
    return f"[CHART] {word} edition {EDITIONS[name]} update {update} applied {applied} was {was}: {base}"


def test_a_database_brought_up_to_date_equals_a_fresh_conversion(tmp_path):
    root = tmp_path / "ENC_ROOT"
    bases = fill_folder(root, BEFORE)
    db = tmp_path / "kept.sqlite"
    assert statuses(convert(db, bases)) == [
        status("added", name, base, BEFORE[name], "absent") for name, base in zip(BEFORE, bases)]
    uids = chart_uids(db)
    unchanged = str(bases[2])
    untouched = rows_with_keys(db, unchanged)

    fill_folder(root, AFTER)
    assert statuses(convert(db, bases)) == [
        status("updated", "US5BOSCD", bases[0], 5, "edition 4 update 2"),
        status("updated", "US4MD81M", bases[1], 3, "edition 31 update 0"),
        status("unchanged", "US1AK90M", bases[2], 2, "edition 17 update 2"),
    ]
    fresh = tmp_path / "fresh.sqlite"
    convert(fresh, bases)
    assert db_dump.layer_rows(db) == db_dump.layer_rows(fresh)
    assert editions(db) == editions(fresh)
    assert db_dump.coverage_rows(db) == db_dump.coverage_rows(fresh)
    assert chart_uids(db) == uids
    assert rows_with_keys(db, unchanged) == untouched
    assert db_dump.integrity(db) == "ok"
    assert db_dump.spatial_indexes_valid(db)
    files = editions(db)[str(bases[0])][-1].splitlines()
    assert files == [str(root / "US5BOSCD" / f"US5BOSCD.{n:03d}") for n in range(6)]


def test_a_rerun_over_an_unchanged_folder_reads_only_dsids_and_writes_nothing(tmp_path):
    bases = fill_folder(tmp_path / "ENC_ROOT", AFTER)
    db = tmp_path / "charts.sqlite"
    convert(db, bases)
    before = hashlib.sha256(db.read_bytes()).hexdigest()
    lines = convert(db, bases)
    assert hashlib.sha256(db.read_bytes()).hexdigest() == before
    chart_lines = [line for line in lines if not line.startswith(("SQLite version", "SpatiaLite version"))]
    expected = [f"[DEBUG] Preparing spatial database: {db}"]
    for index, (name, base) in enumerate(zip(AFTER, bases)):
        expected += [f"[DEBUG] Loading chart file ({index + 1}/3): {base}",
                     status("unchanged", name, base, AFTER[name], f"edition {EDITIONS[name]} update {AFTER[name]}")]
    assert chart_lines == expected + ["[DEBUG] Closing database..."]


def cancelling_update(source: Path, target: Path) -> None:
    """A copy of a real update file whose DSID says EDTN 0: the cell is cancelled."""
    db_dump.with_dsid(source, target, edition="0")


def test_a_cancelled_cell_is_removed_with_its_registry_and_edition_rows(tmp_path):
    root = tmp_path / "ENC_ROOT"
    bases = fill_folder(root, {"US5BOSCD": 1, "US1AK90M": 2})
    db = tmp_path / "charts.sqlite"
    convert(db, bases)
    kept = rows_with_keys(db, str(bases[1]))

    cancelling_update(cell_files("US5BOSCD")[2], root / "US5BOSCD" / "US5BOSCD.002")
    result = db_dump.convert(db, bases, apply_updates=True)
    assert result.returncode == 0, result.stderr
    assert statuses(result.stdout.splitlines()) == [
        f"[CHART] cancelled edition 0 update 0 applied none was edition 4 update 1: {bases[0]}",
        status("unchanged", "US1AK90M", bases[1], 2, "edition 17 update 2"),
    ]
    assert "US5BOSCD.002" in result.stderr
    assert set(db_dump.chart_names(db).values()) == {str(bases[1])}
    assert set(editions(db)) == {str(bases[1])}
    assert set(db_dump.layer_rows(db)) == {str(bases[1])}
    assert set(db_dump.coverage_rows(db)) == {str(bases[1])}
    assert rows_with_keys(db, str(bases[1])) == kept
    assert db_dump.spatial_indexes_valid(db)


def test_killed_replacements_leave_each_chart_wholly_old_or_wholly_new(tmp_path):
    root = tmp_path / "ENC_ROOT"
    bases = fill_folder(root, BEFORE)
    old_db = tmp_path / "old.sqlite"
    convert(old_db, bases)
    fill_folder(root, AFTER)
    new_db = tmp_path / "new.sqlite"
    convert(new_db, bases)
    states = {"old": (db_dump.layer_rows(old_db), editions(old_db)),
              "new": (db_dump.layer_rows(new_db), editions(new_db))}
    changed = [str(base) for base in bases[:2]]
    for chart in changed:
        assert states["old"][0][chart] != states["new"][0][chart]

    killed = tmp_path / "killed.sqlite"
    shutil.copyfile(old_db, killed)
    started = time.monotonic()
    convert(killed, bases)
    duration = time.monotonic() - started

    rng = random.Random(SEED)
    kills = mixed = 0
    while kills < KILLS:
        shutil.copyfile(old_db, killed)
        for leftover in tmp_path.glob("killed.sqlite-*"):
            leftover.unlink()
        child = subprocess.Popen(db_dump.convert_command(killed, bases, apply_updates=True),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            child.wait(timeout=rng.uniform(0, duration))
        except subprocess.TimeoutExpired:
            child.send_signal(signal.SIGKILL)
            child.wait()
        if child.returncode != -signal.SIGKILL:
            continue
        kills += 1
        with sqlite3.connect(killed) as connection:  # rolls back what the killed run left
            assert connection.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        connection.close()
        rows, recorded = db_dump.layer_rows(killed), editions(killed)
        found = []
        for chart in map(str, bases):
            state = next((name for name, (layer_rows, edition_rows) in states.items()
                          if rows[chart] == layer_rows[chart] and recorded[chart] == edition_rows[chart]), None)
            assert state is not None, f"{chart} is neither wholly old nor wholly new after a kill"
            found.append(state)
        mixed += "old" in found[:2] and "new" in found[:2]
        assert db_dump.spatial_indexes_valid(killed)
    print(f"\n{kills} kills over replacing runs of {duration:.1f}s, {mixed} between the two replacements")
    assert mixed > 0
