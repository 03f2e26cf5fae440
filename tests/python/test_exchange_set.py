"""The NOAA exchange set exactly as distributed (tests/data/exchange-sets/US5BOSCD/ENC_ROOT): its CATALOG.031
lists every cell and update file with its CRC-32, and each file is checked against it before it is read."""

from __future__ import annotations

import shutil
import subprocess
import sys
import zlib
from pathlib import Path

import db_dump
from conftest import CELLS_DIR, GDAL_DATA

EXCHANGE_SET = CELLS_DIR / "exchange-sets" / "US5BOSCD" / "ENC_ROOT"
# The catalogue's CRCS of the cell and its update files, in chain order.
LISTED = ["B904F9BE", "5555AD03", "E447970A", "49388B10", "880C7AA5", "63FAF724"]


def copy_of_the_set(root: Path) -> Path:
    shutil.copytree(EXCHANGE_SET, root / "ENC_ROOT")
    return root / "ENC_ROOT"


def keelson(*args):
    return subprocess.run([sys.executable, "-m", "keelson", *map(str, args)], capture_output=True, text=True)


def chart_lines(result) -> list[str]:
    return [line for line in result.stdout.splitlines() if line.startswith(("[CHART]", "[ERROR]", "[WARNING]"))]


def test_the_set_converts_with_every_crc_checked(tmp_path):
    root = copy_of_the_set(tmp_path)
    base = root / "US5BOSCD" / "US5BOSCD.000"
    files = [base.with_suffix(f".{n:03d}") for n in range(6)]
    assert ["%08X" % zlib.crc32(path.read_bytes()) for path in files] == LISTED
    result = db_dump.convert(tmp_path / "whole.sqlite", [base], apply_updates=True)
    assert chart_lines(result) == [f"[CHART] added edition 4 update 5 applied 1-5 was absent: {base}"]
    with db_dump.connect(tmp_path / "whole.sqlite") as db:
        assert db.execute("SELECT FILE_CRCS, COMPLETE FROM CHART_EDITION").fetchall() == [("\n".join(LISTED), 1)]

    # One file at a time replaced by its bytes inverted, while the catalogue still lists the real file's CRC-32:
    # that file is refused before it is read. Inverted, no record of it reads, so a reader that looked at it
    # would report it by name, and nothing of it can reach the database.
    catalogue = root / "CATALOG.031"
    for index, (path, crc) in enumerate(zip(files, LISTED)):
        good = path.read_bytes()
        garbled = bytes(byte ^ 0xFF for byte in good)
        path.write_bytes(garbled)
        target = tmp_path / f"refused{index}.sqlite"
        result = db_dump.convert(target, [base], apply_updates=True)
        path.write_bytes(good)
        mismatch = f"[ERROR] CRC-32 mismatch: the file's is {zlib.crc32(garbled):08X}, {catalogue} lists {crc}; "
        if index == 0:
            mismatch += f"chart not converted: {base}"
            assert chart_lines(result) == [mismatch]
            assert db_dump.chart_names(target) == {}
        else:
            mismatch += f"the update chain ends before it: {path}"
            applied = f"1-{index - 1}" if index > 1 else "none"
            assert chart_lines(result) == [
                mismatch, f"[CHART] added edition 4 update {index - 1} applied {applied} was absent: {base}"]
            with db_dump.connect(target) as db:
                assert db.execute("SELECT FILES, UPDN FROM CHART_EDITION").fetchall() == [
                    ("\n".join(map(str, files[:index])), index - 1)]
        # Beside the run's own progress lines, only the mismatch names it: a reader that had opened it would have
        # reported the file it cannot read.
        naming = [line for line in (result.stdout + result.stderr).splitlines()
                  if str(path) in line and not line.startswith("[DEBUG]")]
        assert naming == [mismatch], result.stdout + result.stderr


def test_convert_checks_the_catalogue_unless_told_not_to_and_reads_a_repaired_file_again(tmp_path):
    root = copy_of_the_set(tmp_path)
    update = root / "US5BOSCD" / "US5BOSCD.003"
    good = update.read_bytes()
    # A coordinate byte of the point the update inserts: it still applies, only somewhere else.
    record = db_dump.iso8211_records(good)[3]
    position = next(position for tag, _, position in record.entries if tag == b"SG2D")
    damaged = bytearray(good)
    damaged[record.offset + record.field_area + position + 1] ^= 0x01
    update.write_bytes(bytes(damaged))
    db = tmp_path / "charts.sqlite"

    checked = keelson("convert", db, root, "--resources", GDAL_DATA)
    assert checked.returncode == 1, checked.stdout + checked.stderr
    assert "US5BOSCD.000 + updates 1\u20132  added, incomplete (edition 4, update 2)" in checked.stdout
    assert f"CRC-32 mismatch: the file's is {zlib.crc32(damaged):08X}, {root / 'CATALOG.031'} lists 49388B10" \
        in checked.stdout

    unchecked = keelson("convert", db, root, "--resources", GDAL_DATA, "--no-crc")
    assert unchecked.returncode == 0, unchecked.stdout + unchecked.stderr
    assert "US5BOSCD.000 + updates 1\u20135  updated from update 2 to 5" in unchecked.stdout

    update.write_bytes(good)
    repaired = keelson("convert", db, root, "--resources", GDAL_DATA)
    assert repaired.returncode == 0, repaired.stdout + repaired.stderr
    assert "US5BOSCD.000 + updates 1\u20135  updated (files changed)" in repaired.stdout
    again = keelson("convert", db, root, "--resources", GDAL_DATA)
    assert "US5BOSCD.000 + updates 1\u20135  unchanged (edition 4, update 5)" in again.stdout
    info = keelson("info", db)
    assert "edition 4, update 5 (updates 1\u20135 applied" in info.stdout and "incomplete" not in info.stdout


def test_a_catalogue_that_cannot_be_read_is_reported_once_and_passed_over(tmp_path):
    root = tmp_path / "ENC_ROOT"
    # Two cells (the second a copy of the first under another DSNM), each reading past the catalogue.
    for folder, dsnm in (("A", "US5BOSCD.000"), ("B", "US5BOSC2.000")):
        (root / folder).mkdir(parents=True)
        db_dump.another_cell(EXCHANGE_SET / "US5BOSCD" / "US5BOSCD.000", root / folder / "US5BOSCD.000", dsnm)
    (root / "CATALOG.031").write_bytes(EXCHANGE_SET.joinpath("CATALOG.031").read_bytes()[:700])
    result = keelson("convert", tmp_path / "charts.sqlite", root, "--resources", GDAL_DATA, "--no-updates")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Converted 2 of 2 charts" in result.stdout
    warnings = [line.strip() for line in result.stdout.splitlines() if "[WARNING]" in line]
    assert len(warnings) == 1, result.stdout
    assert warnings[0].startswith("[WARNING] Exchange-set catalogue not read (a record cannot be read")
    assert warnings[0].endswith(f"its CRCs not checked: {root / 'CATALOG.031'}")


def test_each_catalogue_entry_stands_alone_and_a_crc_may_drop_its_leading_zeros(tmp_path):
    """Official catalogues write a CRC without its leading zeros; an entry that cannot be read loses only its own
    check, with a warning naming its file, and the other entries still check."""
    root = copy_of_the_set(tmp_path)
    base = root / "US5BOSCD" / "US5BOSCD.000"
    # .002's CRCS cannot be read; .003's is written with seven digits and is not the file's: it is refused.
    crcs = LISTED[:2] + ["E447970Z", "9388B1", *LISTED[4:]]
    entries = [(f"US5BOSCD\\US5BOSCD.{n:03d}", "BIN", crc) for n, crc in enumerate(crcs)]
    (root / "CATALOG.031").write_bytes(db_dump.catalogue([("CATALOG.031", "ASC", ""), *entries]))
    result = db_dump.convert(tmp_path / "charts.sqlite", [base], apply_updates=True)
    assert chart_lines(result) == [
        f"[WARNING] Exchange-set catalogue entry not read (its CRCS \"E447970Z\" is not one to eight hexadecimal"
        f" digits), the CRC of US5BOSCD\\US5BOSCD.002 not checked: {root / 'CATALOG.031'}",
        f"[ERROR] CRC-32 mismatch: the file's is 49388B10, {root / 'CATALOG.031'} lists 009388B1; the update chain"
        f" ends before it: {root / 'US5BOSCD' / 'US5BOSCD.003'}",
        f"[CHART] added edition 4 update 2 applied 1-2 was absent: {base}"]
