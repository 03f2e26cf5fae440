"""Exchange sets laid out as hydrographic offices ship them: the NOAA set's files moved into other folders, its
CATALOG.031 written anew to list them where they are. Whatever the layout, `keelson convert` over the set's root
finds the base cell's update files and the database equals one conversion of the flat set, in SpatiaLite and in
PostGIS."""

from __future__ import annotations

import shutil
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

import db_dump
from conftest import CELLS_DIR, GDAL_DATA

EXCHANGE_SET = CELLS_DIR / "exchange-sets" / "US5BOSCD" / "ENC_ROOT"
CELL = "US5BOSCD"

# Where each file of the chain (.000 to .005) goes below ENC_ROOT, per layout.
LAYOUTS = {
    # Edition/update folders: update N of edition E in CELL/E/N/, the base cell in CELL/E/0/.
    "edition and update folders": [f"US/{CELL}/4/{n}/{CELL}.{n:03d}" for n in range(6)],
    # Each week's update in a folder of its own, found through the catalogue alone.
    "weekly folders in the catalogue": [f"{CELL}/{CELL}.000"] + [f"WEEK{n}/{CELL}.{n:03d}" for n in range(1, 6)],
}


def keelson(*args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "keelson", *map(str, args)], capture_output=True, text=True)


def lay_out(root: Path, places: list[str]) -> Path:
    """The set's chain under ENC_ROOT at `places`, listed with their CRC-32s in a new CATALOG.031."""
    enc_root = root / "ENC_ROOT"
    entries = [("CATALOG.031", "ASC", "")]
    for n, place in enumerate(places):
        target = enc_root / place
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(EXCHANGE_SET / CELL / f"{CELL}.{n:03d}", target)
        entries.append((place.replace("/", "\\"), "BIN", "%08X" % zlib.crc32(target.read_bytes())))
    (enc_root / "CATALOG.031").write_bytes(db_dump.catalogue(entries))
    return enc_root


def by_cell(dump: dict[str, list[tuple]]) -> dict[str, list[tuple]]:
    """A canonical dump with each row's chart named by its cell file alone: the folders differ by layout."""
    return {table: [(Path(row[0]).name, *row[1:]) for row in rows] for table, rows in dump.items()}


@pytest.fixture(scope="module")
def flat(tmp_path_factory):
    """The set as NOAA ships it, converted into SpatiaLite: what every layout must give."""
    db = tmp_path_factory.mktemp("flat") / "flat.sqlite"
    result = keelson("convert", db, EXCHANGE_SET, "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    return by_cell(db_dump.canonical_spatialite(db))


@pytest.mark.parametrize("layout", LAYOUTS)
def test_every_layout_converts_the_whole_chain(tmp_path, flat, layout):
    enc_root = lay_out(tmp_path, LAYOUTS[layout])
    db = tmp_path / "charts.sqlite"
    result = keelson("convert", db, enc_root, "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"{CELL}.000 + updates 1\u20135  added (edition 4, update 5)" in result.stdout
    assert by_cell(db_dump.canonical_spatialite(db)) == flat
    below = {"edition and update folders": "US/US5BOSCD/4", "weekly folders in the catalogue": ""}[layout]
    info = keelson("info", db)
    assert f", read from 6 files in 6 folders below {enc_root / below}\n" in info.stdout, info.stdout


@pytest.mark.usefixtures("postgis")
def test_edition_and_update_folders_into_postgis(tmp_path, flat, postgis):
    enc_root = lay_out(tmp_path, LAYOUTS["edition and update folders"])
    uri = postgis.uri_for(postgis.new_database("layout"))
    result = keelson("convert", uri, enc_root, "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr
    assert by_cell(db_dump.canonical_postgis(uri)) == flat
