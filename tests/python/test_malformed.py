"""Malformed chart files through process_charts.

Each bad chart is given before a good one. The bad chart must produce its report, the run must go on
to the good chart, the database must pass PRAGMA integrity_check, and the good chart's rows must be
exactly those of a clean conversion. What the bad chart itself writes is checked too: nothing, or (for
a damaged real cell) only rows that the whole cell also writes.
"""

from __future__ import annotations

import random
import re
import struct
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest

import db_dump
from conftest import SAMPLE_CELL
from db_dump import data_record, ddr

GOOD = SAMPLE_CELL  # the good chart of every run; a damaged copy of it is the bad one where noted


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    return db_dump.template_database(tmp_path_factory.mktemp("template") / "template.sqlite")


@pytest.fixture(scope="module")
def clean(template, tmp_path_factory):
    """The rows of every chart a clean conversion of `path` writes, by table (cached per path)."""
    cache: dict[bytes, dict[str, list[tuple]]] = {}

    def rows(data: bytes) -> dict[str, list[tuple]]:
        if data not in cache:
            work = tmp_path_factory.mktemp("clean")
            cell = work / "CLEAN.000"
            cell.write_bytes(data)
            db = db_dump.copy_database(template, work / "clean.sqlite")
            result = db_dump.convert(db, [cell])
            assert result.returncode == 0, result.stderr
            cache[data] = db_dump.layer_rows(db).get(str(cell), {})
        return cache[data]

    return rows


def good_rows(clean):
    return clean(GOOD.read_bytes())


def u(value: int, size: int) -> bytes:
    return value.to_bytes(size, "little", signed=value < 0)


def patch(data: bytes, at: int, new: bytes) -> bytes:
    return data[:at] + new + data[at + len(new):]


# ---------------------------------------------------------------- bad charts, built from the good cell


def _record(data: bytes, index: int) -> db_dump.Iso8211Record:
    return db_dump.iso8211_records(data)[index]


def record_length_longer(data: bytes) -> bytes:
    record = _record(data, 10)
    return patch(data, record.offset, b"%05d" % (record.length + 7))


def record_length_shorter(data: bytes) -> bytes:
    record = _record(data, 10)
    return patch(data, record.offset, b"%05d" % (record.length - 7))


def _entry(data: bytes, index: int, field: int):
    record = _record(data, index)
    size_length, size_position, size_tag = record.sizes
    at = record.offset + record.entry_offsets[field]
    return record, at + size_tag, at + size_tag + size_length, size_length, size_position


def field_length_shorter(data: bytes) -> bytes:
    record, length_at, _, size_length, _ = _entry(data, 10, 1)
    return patch(data, length_at, b"%0*d" % (size_length, record.entries[1][1] - 3))


def field_length_longer(data: bytes) -> bytes:
    record, length_at, _, size_length, _ = _entry(data, 10, 1)
    return patch(data, length_at, b"%0*d" % (size_length, record.entries[1][1] + 40))


def field_outside_record(data: bytes) -> bytes:
    record, _, position_at, _, size_position = _entry(data, 10, 2)
    outside = 10 ** size_position - 1  # the largest position the entry can name
    assert outside > record.length - record.field_area
    return patch(data, position_at, b"%0*d" % (size_position, outside))


# ---------------------------------------------------------------- bad charts, built by hand


def catalogue_file() -> bytes:
    """An exchange set catalogue (CATALOG.031 layout): CATD records only."""
    return db_dump.catalogue([("CATALOG.031", "ASC", ""), ("US5TEST1/US5TEST1.000", "BIN", ""),
                              ("README.TXT", "TXT", "")])


def s101_like(dsid_fields: int) -> bytes:
    """An S-101 style data set: a DSID record with the S-100 subfields, then CRS, point and coordinates."""
    out = ddr([("0000", "00", "", "0001DSIDDSIDDSSIDSIDATCSPRIDC2IT", ""),
               ("0001", "05", "ISO/IEC 8211 Record Identifier", "", "(b12)"),
               ("DSID", "16", "Dataset Identification",
                "RCNM!RCID!ENSP!ENED!PRSP!PRED!PROF!DSNM!DSTL!DSRD!DSLG!DSAB!DSED\\\\*DSTC",
                "(b11,b14,7A,A(8),3A,(b11))"),
               ("DSSI", "16", "Dataset Structure Information",
                "DCOX!DCOY!DCOZ!CMFX!CMFY!CMFZ!NOIR!NOPN!NOMN!NOCN!NOXN!NOSN!NOFR!NOIN!NOCO!NOSR", "(3b48,13b14)"),
               ("ATCS", "26", "Attribute Codes", "*ATCD!ANCD", "(A,b12)"),
               ("CSID", "16", "Coordinate Reference System Header", "RCNM!RCID!NCRC", "(b11,b14,b11)"),
               ("PRID", "16", "Point Record Identifier", "RCNM!RCID!RVER!RUIN", "(b11,b14,b12,b11)"),
               ("C2IT", "16", "2-D Integer Coordinate Tuple", "YCOO!XCOO", "(2b24)")])
    dsid = (u(10, 1) + u(1, 4) + b"ENCODING\x1f5.0.0\x1fS-101\x1f1.0.0\x1f1\x1f101US00TEST\x1f"
            + b"Test\x1f20240101\x1fEN\x1f\x1f1\x1f" + u(1, 1))
    dssi = struct.pack("<3d13I", 0.0, 0.0, 0.0, 10000000, 10000000, 100, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0)
    fields = [("0001", u(1, 2)), ("DSID", dsid), ("DSSI", dssi)]
    if dsid_fields > 3:
        fields.append(("ATCS", b"OBJNAM\x1f" + u(1, 2)))
    out += data_record(fields)
    out += data_record([("0001", u(2, 2)), ("CSID", u(15, 1) + u(1, 4) + u(1, 1))])
    out += data_record([("0001", u(3, 2)), ("PRID", u(110, 1) + u(1, 4) + u(1, 2) + u(1, 1)),
                        ("C2IT", u(423000000, 4) + u(-710000000, 4))])
    return out


# ---------------------------------------------------------------- the table


@dataclass
class Case:
    name: str
    make: Callable[[Path], Path]  # builds the bad chart in the folder, returns its path
    stdout: list[str] = field(default_factory=list)  # patterns ({path} is the bad chart) that must match a line
    stderr: list[str] = field(default_factory=list)
    rows: str = "none"  # what the bad chart writes: "none", "part" (of the whole cell's rows) or "all"


def file_with(name: str, data: bytes | Callable[[], bytes]):
    def make(folder: Path) -> Path:
        path = folder / name
        path.write_bytes(data() if callable(data) else data)
        return path
    return make


def damaged_good_cell(change: Callable[[bytes], bytes]):
    return file_with("DAMAGED.000", lambda: change(GOOD.read_bytes()))


def directory(folder: Path) -> Path:
    path = folder / "FOLDER.000"
    path.mkdir()
    return path


def symlink_loop(folder: Path) -> Path:
    path = folder / "LOOP.000"
    path.symlink_to(path.name)
    return path


def non_ascii_path(folder: Path) -> Path:
    path = folder / "Seekarten Ærø" / "Boston Hafen – ü 東京.000"
    path.parent.mkdir()
    path.write_bytes(GOOD.read_bytes())
    return path


MISSING = r"\[ERROR\] Chart file does not exist: {path}$"
NOT_LOADED = r"^Chart::S57Load\(\): Failed loading file {path}$"
READ_ERROR = r"^Chart::S57Load\(\): Error reading record$"

CASES = [
    Case("zero-length file", file_with("EMPTY.000", b""),
         stderr=[r"Leader is short", NOT_LOADED]),
    Case("random bytes", file_with("RANDOM.000", random.Random(8211).randbytes(20000)),
         stderr=[r"does not appear to have", NOT_LOADED]),
    Case("record length too long", damaged_good_cell(record_length_longer),
         stderr=[r"record leader appears to be corrupt", READ_ERROR], rows="part"),
    # The reader still finds every field of these records: nothing is lost, nothing to report.
    Case("record length too short", damaged_good_cell(record_length_shorter), rows="all"),
    Case("field length too long", damaged_good_cell(field_length_longer), rows="all"),
    Case("field length too short", damaged_good_cell(field_length_shorter),
         stderr=[r"Attempt to extract int subfield RVER"], rows="part"),
    Case("field outside its record", damaged_good_cell(field_outside_record),
         stderr=[r"Not enough byte to initialize field", READ_ERROR], rows="part"),
    Case("exchange set catalogue", file_with("CATALOG.031", catalogue_file),
         stderr=[r"^Chart::S57Load\(\): DSID not loaded$"]),
    Case("S-101 data set", file_with("101US00TEST.000", lambda: s101_like(4)),
         stderr=[r"^DSID::LoadDSIDRecord\(\): bad field_count$", r"^Chart::S57Load\(\): error loading dsid record$"]),
    Case("S-101 data set, three DSID fields", file_with("101US00TES3.000", lambda: s101_like(3)),
         stderr=[r"^Chart::S57ReadDSIDRecord\(\): Error loading dsid record$"]),
    Case("directory", directory, stdout=[MISSING]),
    Case("symbolic link loop (a path fopen refuses)", symlink_loop, stdout=[MISSING]),
    Case("non-ASCII path", non_ascii_path, rows="all"),
]


def check_run(out, err, bad: Path, position: str = "2/2"):
    assert out[-1] == "[DEBUG] Closing database..."
    assert f"[DEBUG] Loading chart file ({position}): {GOOD}" in out
    assert not any(line.startswith("[EXCEPTION]") for line in out), out


def check_bad_rows(db, bad: Path, expected: str, whole: dict[str, list[tuple]]):
    rows = db_dump.layer_rows(db).get(str(bad), {})
    if expected == "none":
        assert rows == {}
    elif expected == "all":
        assert rows == whole
    else:
        for table, table_rows in rows.items():
            allowed = set(whole.get(table, []))
            assert [row for row in table_rows if row not in allowed] == [], table


def another_cell(data: bytes, dsnm: str) -> bytes:
    """A copy of the good cell's bytes named another cell in its DSID (a chart is its cell, and a run converts one
    file of a cell); bytes whose DSNM is damaged or cut away are left as they are."""
    old = GOOD.name.encode() + b"\x1f"
    assert len(dsnm) == len(GOOD.name)
    return data.replace(old, dsnm.encode() + b"\x1f", 1)


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_a_malformed_chart_is_reported_and_the_next_chart_is_converted(case, tmp_path, template, clean, run):
    bad = case.make(tmp_path)
    if bad.is_file():
        bad.write_bytes(another_cell(bad.read_bytes(), "XX5BOSCD.000"))
    db = db_dump.copy_database(template, tmp_path / "out.sqlite")
    out, err = run(db, [bad, GOOD])

    check_run(out, err, bad)
    for stream, patterns in (("stdout", case.stdout), ("stderr", case.stderr)):
        lines = out if stream == "stdout" else err
        for pattern in patterns:
            expression = re.compile(pattern.replace("{path}", re.escape(str(bad))))
            assert any(expression.search(line) for line in lines), (stream, pattern, lines)

    assert db_dump.integrity(db) == "ok"
    assert db_dump.layer_rows(db)[str(GOOD)] == good_rows(clean)
    check_bad_rows(db, bad, case.rows, good_rows(clean))


def test_a_non_ascii_database_path_holds_the_same_rows(tmp_path, template, clean, run):
    db = db_dump.copy_database(template, tmp_path / "Datenbank Ærø 東京.sqlite")
    out, _ = run(db, [GOOD])
    assert out[0] == f"[DEBUG] Preparing spatial database: {db}"
    assert db_dump.integrity(db) == "ok"
    assert db_dump.layer_rows(db) == {str(GOOD): good_rows(clean)}


CUT_PERCENTS = [0.5, 1] + list(range(4, 100, 4)) + [99.5]
# Reports of a cut cell after its DDR, one per cut: a record cut short, or the records ending early
# (at a record boundary; the DSSI totals tell), or no DSID at all.
CUT_REPORTS = ("Chart::S57Load(): Error reading record", "Chart::S57Load(): the cell ends early: ",
               "Chart::S57Load(): DSID not loaded")


def test_a_cell_cut_anywhere_writes_only_what_the_whole_cell_writes(tmp_path, template, clean, run):
    """The good cell cut at every few percent of its length and at record boundaries, all cuts in one
    run before the whole cell."""
    whole = GOOD.read_bytes()
    records = db_dump.iso8211_records(whole)
    ddr_end = records[0].length
    lengths = {f"{percent:05.1f}%": int(len(whole) * percent / 100) for percent in CUT_PERCENTS}
    for index in (0, 2, len(records) // 2, len(records) - 2):  # the DDR alone, DSID and DSPM, ...
        lengths[f"record {index}"] = records[index].offset + records[index].length
    cuts = []
    for number, (label, length) in enumerate(lengths.items()):
        path = tmp_path / f"CUT {label}.000"
        path.write_bytes(another_cell(whole, f"C{number:03d}BOSC.000")[:length])
        cuts.append(path)
    db = db_dump.copy_database(template, tmp_path / "out.sqlite")
    out, err = run(db, [*cuts, GOOD])

    count = len(cuts) + 1
    check_run(out, err, cuts[-1], position=f"{count}/{count}")
    loading = [line for line in out if line.startswith("[DEBUG] Loading chart file")]
    assert loading == [f"[DEBUG] Loading chart file ({i}/{count}): {path}"
                       for i, path in enumerate([*cuts, GOOD], 1)]
    # One report per cut: inside the DDR the cell does not open, after it one of CUT_REPORTS.
    in_ddr = [path for path in cuts if path.stat().st_size < ddr_end]
    assert sorted(line for line in err if line.startswith("Chart::S57Load(): Failed loading file")) == \
        sorted(f"Chart::S57Load(): Failed loading file {path}" for path in in_ddr)
    assert len([line for line in err if line.startswith(CUT_REPORTS)]) == len(cuts) - len(in_ddr), err
    assert sum(line.startswith(CUT_REPORTS[1]) for line in err) >= 3  # the record boundaries

    assert db_dump.integrity(db) == "ok"
    dump = db_dump.layer_rows(db)
    assert dump[str(GOOD)] == good_rows(clean)
    for path in cuts:
        check_bad_rows(db, path, "part", good_rows(clean))
    # A cut loses what follows it, not what precedes it.
    assert 0 < sum(len(rows) for rows in dump[str(cuts[-1])].values()) < \
        sum(len(rows) for rows in good_rows(clean).values())


@pytest.mark.skipif(not db_dump.permission_bits_apply(),
                    reason="file modes cannot be made to bind this process (root without a way to drop "
                           "CAP_DAC_OVERRIDE)")
def test_a_chart_without_read_permission_is_reported_as_missing(tmp_path, template, clean):
    """As root the conversion runs in a child without the capabilities that override file modes."""
    bad = tmp_path / "LOCKED.000"
    bad.write_bytes(GOOD.read_bytes())
    bad.chmod(0)
    db = db_dump.copy_database(template, tmp_path / "out.sqlite")
    result = db_dump.convert(db, [bad, GOOD], honour_permissions=True)
    out = result.stdout.splitlines()
    assert result.returncode == 0, result.stderr
    assert f"[ERROR] Chart file does not exist: {bad}" in out
    check_run(out, result.stderr.splitlines(), bad)
    assert db_dump.integrity(db) == "ok"
    assert db_dump.layer_rows(db) == {str(GOOD): good_rows(clean)}
