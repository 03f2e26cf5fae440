"""A database kept current from deliveries as a chart service receives them: a first exchange set, then sets that
hold update files alone (with the odd re-issue or cancellation), applied as an ECDIS applies them. Made from the
NOAA exchange set (US5BOSCD with updates 1 to 5): after every sequence of deliveries the chart's rows equal one
fresh conversion of its base cell with the updates it should hold, in SpatiaLite and in PostGIS."""

from __future__ import annotations

import shutil
import subprocess
import sys
import zlib
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import db_dump
from conftest import CELLS_DIR, GDAL_DATA

SET = CELLS_DIR / "exchange-sets" / "US5BOSCD" / "ENC_ROOT" / "US5BOSCD"
CELL = "US5BOSCD"


def keelson(*args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "keelson", *map(str, args)], capture_output=True, text=True)


# The files a delivery may hold: the real chain by number, and variants made from it.
def chain_file(name: str, folder: Path) -> Path:
    variants = {
        # A re-issue by its DSID alone; update 3 applies to it as to the real state at update 2.
        "reissue2": lambda: db_dump.with_dsid(SET / f"{CELL}.000", folder / f"{CELL}.000", update="2"),
        "reissue1": lambda: db_dump.with_dsid(SET / f"{CELL}.000", folder / f"{CELL}.000", update="1"),
        "cancel3": lambda: db_dump.with_dsid(SET / f"{CELL}.003", folder / f"{CELL}.003", edition="0"),
        "edition3": lambda: db_dump.with_dsid(SET / f"{CELL}.004", folder / f"{CELL}.004", edition="3"),
    }
    folder.mkdir(parents=True, exist_ok=True)
    if name in variants:
        return variants[name]()
    target = folder / f"{CELL}.{int(name):03d}"
    shutil.copyfile(SET / target.name, target)
    return target


def delivery(root: Path, files: list[str]) -> Path:
    """An exchange set holding `files`, listed with their CRC-32s in its CATALOG.031."""
    enc_root = root / "ENC_ROOT"
    entries = [("CATALOG.031", "ASC", "")]
    for name in files:
        path = chain_file(name, enc_root / CELL)
        entries.append((f"{CELL}\\{path.name}", "BIN", "%08X" % zlib.crc32(path.read_bytes())))
    (enc_root / "CATALOG.031").write_bytes(db_dump.catalogue(entries))
    return enc_root


@dataclass
class Case:
    deliveries: list[list[str]]
    outcomes: list[str]  # what the summary says of the last delivery's entries, in order
    expected: list[str] = field(default_factory=list)  # the chain one fresh conversion is made of; none: removed
    status: int = 0


CASES = {
    "one delivery per update": Case(
        [["0"], ["1"], ["2"], ["3"], ["4"], ["5"]], ["updated from update 4 to 5"], ["0", "1", "2", "3", "4", "5"]),
    "several updates in one delivery": Case(
        [["0", "1"], ["2", "3", "4"]],
        ["updated from update 1 to 2", "updated from update 2 to 3", "updated from update 3 to 4"],
        ["0", "1", "2", "3", "4"]),
    "a gap is refused and the chart stays": Case(
        [["0", "1"], ["3"]], ["failed"], ["0", "1"], status=1),
    "the missing update then applies both": Case(
        [["0", "1"], ["3"], ["2", "3"]], ["updated from update 1 to 2", "updated from update 2 to 3"],
        ["0", "1", "2", "3"]),
    "an update the chart has is skipped": Case(
        [["0", "1", "2", "3"], ["2"]], ["skipped: the chart has this update already"], ["0", "1", "2", "3"]),
    "an update of an older edition is skipped": Case(
        [["0", "1", "2", "3"], ["edition3"]], ["skipped: an update of an edition the chart has left"],
        ["0", "1", "2", "3"]),
    "a re-issue replaces the chart and the next update follows it": Case(
        [["0", "1"], ["reissue2"], ["3"]], ["updated from update 2 to 3"], ["reissue2", "3"]),
    "a re-issue at or below the chart's update is skipped": Case(
        [["0", "1", "2"], ["reissue1"]], ["skipped: the chart is at this re-issue's update or later"], ["0", "1", "2"]),
    "a cancellation removes the chart": Case(
        [["0", "1"], ["cancel3"]], ["cancelled, removed from the database"], []),
    "an update without its base cell anywhere": Case(
        [["2"]], ["failed"], [], status=1),
}


def fresh(tmp_path: Path, chain: list[str]) -> dict:
    """One conversion of `chain` in one folder, as a SpatiaLite dump with charts named by cell."""
    folder = tmp_path / "fresh" / CELL
    for name in chain:
        chain_file(name, folder)
    db = tmp_path / "fresh.sqlite"
    result = keelson("convert", db, folder.parent, "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    return by_cell(db_dump.canonical_spatialite(db))


def by_cell(dump: dict[str, list[tuple]]) -> dict[str, list[tuple]]:
    return {table: [(Path(row[0]).name, *row[1:]) for row in rows] for table, rows in dump.items()}


def outcomes(result) -> list[str]:
    """What the summary says of each entry, in order."""
    lines = result.stdout.split(" charts into ", 1)[1].splitlines()[1:]
    said = []
    for line in lines:
        if not line.startswith("  ") or line.startswith("   "):
            break
        said.append(line.strip().split("  ", 1)[1].strip())
    return said


@pytest.fixture(params=["spatialite", "postgis"])
def target(request, tmp_path):
    if request.param == "spatialite":
        db = tmp_path / "kept.sqlite"
        return db, lambda: by_cell(db_dump.canonical_spatialite(db))
    postgis = request.getfixturevalue("postgis")
    uri = postgis.uri_for(postgis.new_database("deliveries"))
    return uri, lambda: by_cell(db_dump.canonical_postgis(uri))


@pytest.mark.parametrize("name", CASES)
def test_deliveries_keep_the_chart_as_one_fresh_conversion_gives_it(tmp_path, target, name):
    case = CASES[name]
    db, dump = target
    for n, files in enumerate(case.deliveries):
        result = keelson("convert", db, delivery(tmp_path / f"delivery{n}", files), "--resources", GDAL_DATA)
    assert outcomes(result) == case.outcomes, result.stdout + result.stderr
    assert result.returncode == case.status, result.stdout + result.stderr
    if case.expected:
        assert dump() == fresh(tmp_path, case.expected)
    else:
        assert not any(dump().values())


def test_every_file_not_applied_says_why(tmp_path):
    db = tmp_path / "kept.sqlite"
    assert keelson("convert", db, delivery(tmp_path / "first", ["0", "1", "2"]), "--resources", GDAL_DATA).returncode == 0
    week = delivery(tmp_path / "week", ["1", "edition3", "5"])
    result = keelson("convert", db, week, "--resources", GDAL_DATA)
    assert result.returncode == 1, result.stdout + result.stderr
    update = week / CELL
    assert (f"[WARNING] update 1 of edition 4 already applied (the chart is at edition 4 update 2), skipped:"
            f" {update / 'US5BOSCD.001'}") in result.stdout
    assert (f"[WARNING] update 4 of edition 3 is of an older edition (the chart is at edition 4 update 2), skipped:"
            f" {update / 'US5BOSCD.004'}") in result.stdout
    assert (f"update 3 is missing (the chart is at edition 4 update 2), update 5 of edition 4 not applied; the chart"
            f" stays as it is: {update / 'US5BOSCD.005'}") in result.stdout
    assert ": 2 skipped, 1 failed" in result.stdout


def test_volumes_of_one_media_are_one_delivery(tmp_path):
    """The base cell on the first volume, its updates on the second, each volume an exchange set of its own."""
    media = tmp_path / "MEDIA"
    delivery(media / "V01X01", ["0"])
    delivery(media / "V01X02", ["1", "2", "3", "4", "5"])
    db = tmp_path / "charts.sqlite"
    result = keelson("convert", db, media / "V01X01", media / "V01X02", "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    assert outcomes(result) == ["added (edition 4, update 0)"] + [
        f"updated from update {n - 1} to {n}" for n in range(1, 6)]
    assert by_cell(db_dump.canonical_spatialite(db)) == fresh(tmp_path, ["0", "1", "2", "3", "4", "5"])
    again = keelson("convert", db, media, "--resources", GDAL_DATA)
    assert again.returncode == 0, again.stdout + again.stderr
    assert outcomes(again) == ["unchanged (edition 4, update 5)"] + ["skipped: the chart has this update already"] * 5
