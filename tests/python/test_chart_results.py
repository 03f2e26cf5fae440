"""The result `process_charts` hands `on_result` for each chart, in SpatiaLite and PostGIS: the status word,
edition and updates, what the database held, why a chart was read again, its failure lines and its rows per
layer, saying what the printed lines say."""

from __future__ import annotations

import shutil
import sqlite3
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest

import _keelson_core
from conftest import GDAL_DATA, cell_files
from test_damage import cut, record_id_changed

TARGETS = ("spatialite", "postgis")


def chart_line(result: dict) -> str:
    """The [CHART] line the converter prints for a chart whose edition it tracks, from its result."""
    applied = "{}-{}".format(*result["applied"]) if result["applied"] else "none"
    was = {"absent": "absent", "unrecorded": "unrecorded"}.get(result["was"])
    if was is None:
        was = f"edition {result['was_edition']} update {result['was_update']}"
        if result["reason"] in ("files changed", "files unrecorded", "incomplete"):
            was += " " + result["reason"]
    incomplete = " incomplete" if result["incomplete"] else ""
    return (f"[CHART] {result['status']} edition {result['edition']} update {result['update']} applied {applied}"
            f"{incomplete} was {was}: {result['path']}")


def chain(folder: Path, updates: int) -> Path:
    """US5BOSCD's base cell and its first `updates` update files in `folder`; the base cell."""
    folder.mkdir(parents=True, exist_ok=True)
    for source in cell_files("US5BOSCD")[: updates + 1]:
        shutil.copyfile(source, folder / source.name)
    return folder / "US5BOSCD.000"


def damaged(folder: Path, name: str, damage: Callable[[bytes], bytes]) -> None:
    path = folder / name
    path.write_bytes(damage(path.read_bytes()))


@dataclass
class Case:
    name: str
    before: Callable[[Path], None] | None  # what the folder holds for a first run, when there is one
    now: Callable[[Path], None]             # what it holds for the run whose result is checked
    expected: dict                          # the result's fields
    errors: list[str] = field(default_factory=list)  # beginnings of failure lines, in order ({base}: the cell)
    apply_updates: bool = True
    written: bool = True                    # rows were written: the result counts them


CASES = [
    Case("added", None, lambda f: chain(f, 5),
         {"status": "added", "edition": 4, "update": 5, "applied": (1, 5), "was": "absent", "reason": "",
          "incomplete": False}),
    Case("unchanged", lambda f: chain(f, 5), lambda f: None,
         {"status": "unchanged", "edition": 4, "update": 5, "applied": (1, 5), "was": "recorded", "was_edition": 4,
          "was_update": 5, "reason": ""}, written=False),
    Case("updated with a range of updates", lambda f: chain(f, 2), lambda f: chain(f, 5),
         {"status": "updated", "edition": 4, "update": 5, "applied": (1, 5), "was": "recorded", "was_edition": 4,
          "was_update": 2, "reason": ""}),
    Case("files changed", lambda f: chain(f, 5),
         lambda f: damaged(f, "US5BOSCD.003", record_id_changed(4, b"FRID", 7)),
         {"status": "updated", "edition": 4, "update": 5, "was": "recorded", "was_edition": 4, "was_update": 5,
          "reason": "files changed", "incomplete": False}),
    Case("incomplete, with its failure lines", None,
         lambda f: (chain(f, 5), damaged(f, "US5BOSCD.000", cut(300_000))),
         {"status": "added", "edition": 4, "update": 0, "applied": None, "incomplete": True, "was": "absent"},
         ["Chart::S57Load()", "[ERROR] Cell not read whole, its update files not applied: {base}"]),
    Case("incomplete before, read again", lambda f: (chain(f, 5), damaged(f, "US5BOSCD.000", cut(300_000))),
         lambda f: chain(f, 5),
         {"status": "updated", "edition": 4, "update": 5, "was": "recorded", "was_edition": 4, "was_update": 0,
          "incomplete": False, "reason": ""}),
    Case("no DSID", None, lambda f: (chain(f, 0), damaged(f, "US5BOSCD.000", cut(1000))),
         {"status": "failed", "edition": None, "update": None, "applied": None, "was": "absent", "rows": {}},
         ["ReadCellEdition(): {base}: not readable as ISO 8211", "[ERROR] No DSID read, chart not registered: {base}"],
         written=False),
    Case("no such file", None, lambda f: f.mkdir(parents=True),
         {"status": "failed", "edition": None, "rows": {}}, ["[ERROR] Chart file does not exist: {base}"],
         written=False),
    Case("converted without its edition", None, lambda f: chain(f, 0),
         {"status": "converted", "edition": 4, "update": 0, "applied": None, "was": "absent", "reason": ""},
         apply_updates=False),
    Case("converted again without its edition", lambda f: chain(f, 0), lambda f: None,
         {"status": "converted", "edition": 4, "update": 0, "was": "unrecorded"}, apply_updates=False),
]


def new_target(kind: str, tmp_path: Path, postgis) -> str:
    if kind == "spatialite":
        return str(tmp_path / "charts.sqlite")
    return postgis.uri_for(postgis.new_database("results"))


def rows_per_table(target: str) -> dict[str, int]:
    """The rows of every level-10 layer table, those with any."""
    if target.startswith("postgresql://"):
        import psycopg

        with psycopg.connect(target) as db:
            tables = [name for (name,) in db.execute(
                "SELECT table_name FROM information_schema.tables WHERE table_name LIKE '%\\_10'")]
            counts = {table: db.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0] for table in tables}
    else:
        with sqlite3.connect(target) as db:
            tables = [name for (name,) in db.execute(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB '*_10'")]
            counts = {table: db.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0] for table in tables}
    return {table: count for table, count in counts.items() if count}


def convert(target: str, base: Path, apply_updates: bool, capfd) -> tuple[list[dict], list[str]]:
    """The results of a conversion of `base` and the lines it printed (standard output, then error)."""
    results: list[dict] = []
    capfd.readouterr()
    _keelson_core.process_charts(target, [str(base)], GDAL_DATA, apply_updates=apply_updates,
                                 on_result=results.append)
    out, err = capfd.readouterr()
    return results, out.splitlines() + err.splitlines()


@pytest.mark.parametrize("kind", TARGETS)
@pytest.mark.parametrize("case", CASES, ids=lambda case: case.name)
def test_each_chart_ends_with_a_result_that_says_what_its_lines_say(case, kind, tmp_path, capfd, request):
    postgis = request.getfixturevalue("postgis") if kind == "postgis" else None
    target = new_target(kind, tmp_path, postgis)
    folder = tmp_path / "ENC_ROOT" / "US5BOSCD"
    base = folder / "US5BOSCD.000"
    if case.before:
        case.before(folder)
        convert(target, base, case.apply_updates, capfd)
    case.now(folder)

    results, printed = convert(target, base, case.apply_updates, capfd)

    assert len(results) == 1, printed
    result = results[0]
    assert (result["index"], result["path"]) == (0, str(base))
    assert {key: result[key] for key in case.expected} == case.expected, printed
    # Its [CHART] line, when it has one, is the line its result makes.
    lines = [line for line in printed if line.startswith("[CHART]")]
    assert lines == ([chart_line(result)] if result["status"] in ("added", "updated", "unchanged") else []), printed
    # Its failure lines: each of them printed, those expected among them in this order.
    assert all(line in printed for line in result["errors"]), (result["errors"], printed)
    found = [next((i for i, line in enumerate(result["errors"]) if line.startswith(text.format(base=base))), None)
             for text in case.errors]
    assert None not in found and found == sorted(found), (case.errors, result["errors"])
    if not case.errors:
        assert result["errors"] == [], result["errors"]
    assert result["warnings"] == []
    # Its rows per layer, as the writers handed them over: the chart's rows in the tables (the only chart there;
    # one converted again without its edition hands over every row again, and the tables keep theirs).
    if case.written:
        assert {t: n for t, n in result["rows"].items() if n} == rows_per_table(target)
    else:
        assert result["rows"] == {}


def test_a_database_that_does_not_open_fails_every_chart_with_the_reason(tmp_path, capfd):
    results: list[dict] = []
    capfd.readouterr()
    _keelson_core.process_charts(str(tmp_path / "no-such-folder" / "charts.sqlite"),
                                 [str(cell_files("US5BOSCD")[0])] * 2, GDAL_DATA, on_result=results.append)
    printed = capfd.readouterr().out.splitlines()
    assert [(result["index"], result["status"]) for result in results] == [(0, "failed"), (1, "failed")]
    why = [line for line in printed if line.startswith("[ERROR] Cannot open database")]
    assert why and all(result["errors"] == why for result in results)


def test_an_exception_of_on_result_stops_the_run_before_the_next_chart(tmp_path, capfd):
    seen = []

    def on_result(result):
        seen.append(result["index"])
        raise RuntimeError("stop here")

    capfd.readouterr()
    with pytest.raises(RuntimeError, match="stop here"):
        _keelson_core.process_charts(str(tmp_path / "charts.sqlite"), [str(cell_files("US5BOSCD")[0])] * 3,
                                     GDAL_DATA, on_result=on_result)
    out, _ = capfd.readouterr()
    assert seen == [0]
    assert "[INTERRUPTED] Run stopped before chart (2/3)" in out
