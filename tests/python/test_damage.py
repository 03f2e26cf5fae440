"""Chart files damaged as a disk or a download damages them, then repaired, into SpatiaLite and PostGIS.

Each case damages one file of the real US5BOSCD chain (base cell and five update files), converts with
update files applied as `keelson convert` does, checks what the run says, puts the good file back,
converts again, and compares the database with a fresh conversion of the good files: every layer row,
the registry and CHART_EDITION (file names without their folders). A database kept current never keeps
a broken chart: a damaged file is caught before it is read (a CRC-32 its exchange-set catalogue lists),
or the chart is recorded as incomplete, or its files' bytes are recorded so that the repaired file is read
again even where its edition and update numbers are the same.
"""

from __future__ import annotations

import contextlib
import shutil
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest

import db_dump
from conftest import CELLS_DIR, cell_files

EXCHANGE_SET = CELLS_DIR / "exchange-sets" / "US5BOSCD" / "ENC_ROOT"
TARGETS = ("spatialite", "postgis")


# ---------------------------------------------------------------- damage, byte by byte

def field_of(data: bytes, record: int, tag: bytes) -> int:
    """Where the field `tag` of data record `record` (0 is the DDR) starts in the file."""
    entry = db_dump.iso8211_records(data)[record]
    for name, _, position in entry.entries:
        if name == tag:
            return entry.offset + entry.field_area + position
    raise KeyError(tag)


def cut(length: int) -> Callable[[bytes], bytes]:
    return lambda data: data[:length]


def record_id_changed(record: int, tag: bytes, delta: int) -> Callable[[bytes], bytes]:
    """The RCID of a record name (RCNM, then RCID as 4 bytes) at the start of a field, moved by `delta`."""
    def damage(data: bytes) -> bytes:
        at = field_of(data, record, tag) + 1
        rcid = int.from_bytes(data[at:at + 4], "little") + delta
        return data[:at] + rcid.to_bytes(4, "little") + data[at + 4:]
    return damage


def byte_flipped(record: int, tag: bytes, offset: int) -> Callable[[bytes], bytes]:
    def damage(data: bytes) -> bytes:
        at = field_of(data, record, tag) + offset
        return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]
    return damage


def byte_changed(at: int) -> Callable[[bytes], bytes]:
    return lambda data: data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


def frid_byte_set(record: int, offset: int, value: bytes) -> Callable[[bytes], bytes]:
    """Bytes of a feature record's FRID (RCNM, RCID, PRIM, GRUP, OBJL, RVER, RUIN) set from `offset` on."""
    def damage(data: bytes) -> bytes:
        at = field_of(data, record, b"FRID") + offset
        return data[:at] + value + data[at + len(value):]
    return damage


def field_area_late(record: int) -> Callable[[bytes], bytes]:
    """One byte put in front of a record's field area, its length grown by it: every field is read one byte early."""
    def damage(data: bytes) -> bytes:
        entry = db_dump.iso8211_records(data)[record]
        at = entry.offset + entry.field_area
        leader = b"%05d" % (entry.length + 1) + data[entry.offset + 5:entry.offset + 24]
        return data[:entry.offset] + leader + data[entry.offset + 24:at] + b"\x00" + data[at:]
    return damage


def field_cut(record: int, tag: bytes, length: int) -> Callable[[bytes], bytes]:
    """A record written again with its field `tag` cut to `length` bytes and its terminator."""
    def damage(data: bytes) -> bytes:
        entry = db_dump.iso8211_records(data)[record]
        fields = []
        for name, size, position in entry.entries:
            at = entry.offset + entry.field_area + position
            body = data[at:at + size - 1]  # without its field terminator
            fields.append((name.decode(), body[:length] if name == tag else body))
        return data[:entry.offset] + db_dump.data_record(fields) + data[entry.offset + entry.length:]
    return damage


def dsid_text_changed(old: bytes, new: bytes) -> Callable[[bytes], bytes]:
    """The first `old` in the DSID field after its file name (DSNM) replaced by `new`, of the same length."""
    def damage(data: bytes) -> bytes:
        start = field_of(data, 1, b"DSID")
        at = data.index(old, data.index(b".00", start) + 4)
        return data[:at] + new + data[at + len(old):]
    return damage


# ---------------------------------------------------------------- the table

@dataclass
class Damage:
    name: str
    file: str                              # the file damaged
    damage: Callable[[bytes], bytes]
    # The [CHART] and [ERROR] lines of the run over the damaged files, in order; {base} is the base cell,
    # {file} the damaged file, {catalogue} CATALOG.031, {crc} the damaged file's CRC-32.
    damaged: list[str]
    repaired: list[str]                    # those of the run after the good file is back
    exchange_set: bool = False             # the files sit in the exchange set, with its catalogue
    converted_first: bool = False          # the good files were converted before: the database keeps them
    incomplete: bool = False               # recorded as incomplete by the damaged run
    stderr: list[str] = field(default_factory=list)  # texts the damaged run's stderr holds
    stored_rcid: int | None = None         # a feature RCID the damaged run stores, in its layer rows

ADDED = "[CHART] added edition 4 update 5 applied 1-5 was absent: {base}"
READ_AGAIN = "[CHART] updated edition 4 update 5 applied 1-5 was edition 4 update 5 files changed: {base}"
LEFT_OUT = "[CHART] added edition 4 update 5 applied 1-5 incomplete was absent: {base}"

# Feature records of the base cell that no update file names: 7702 and 7703 landmarks, 7664 an area, 7630 a
# sounding.
HIGH_RCID = 2**31 + 3446

CASES = [
    Damage("base cell cut short", "US5BOSCD.000", cut(300_000),
           ["[ERROR] Cell not read whole, its update files not applied: {base}",
            "[CHART] added edition 4 update 0 applied none incomplete was absent: {base}"],
           ["[CHART] updated edition 4 update 5 applied 1-5 was edition 4 update 0: {base}"],
           incomplete=True, stderr=["Chart::S57Load()"]),
    # Nothing to register it by: no registry row, so the repaired cell is registered once.
    Damage("base cell cut inside its DDR", "US5BOSCD.000", cut(1000),
           ["[ERROR] No DSID read, chart not registered: {base}"], [ADDED],
           stderr=["ReadCellEdition(): {base}: not readable as ISO 8211"]),
    Damage("base cell whose DSID does not read", "US5BOSCD.000", dsid_text_changed(b"4\x1f", b"X\x1f"),
           ["[ERROR] No DSID read, chart not registered: {base}"], [ADDED],
           stderr=['ReadCellEdition(): {base}: its EDTN "X" is not a number']),
    # Update files that still apply without a complaint: only their bytes tell.
    Damage("update with a changed record id", "US5BOSCD.003", record_id_changed(4, b"FRID", 7),
           [ADDED], [READ_AGAIN]),
    Damage("update with a changed pointer", "US5BOSCD.003", record_id_changed(5, b"FSPT", -1),
           [ADDED], [READ_AGAIN]),
    Damage("update with a flipped coordinate byte", "US5BOSCD.003", byte_flipped(3, b"SG2D", 1),
           [ADDED], [READ_AGAIN]),
    Damage("update with a garbled issue date", "US5BOSCD.005", dsid_text_changed(b"2026", b"|026"),
           [ADDED], [READ_AGAIN]),
    # Records the loader leaves out, each with a line naming the file, the record and why.
    Damage("feature record that is no insert in a base cell", "US5BOSCD.000", frid_byte_set(7703, 11, b"\x03"),
           [LEFT_OUT], [READ_AGAIN], incomplete=True,
           stderr=["{base}: record 7703 (FRID 100/759): RUIN 3 in a base cell, where every record is an insert (1);"
                   " record left out"]),
    # A point of such a class is still drawn (with no symbol); an area has no layer to go to.
    Damage("area feature of a class outside the catalogue", "US5BOSCD.000",
           frid_byte_set(7664, 7, (999).to_bytes(2, "little")), [LEFT_OUT], [READ_AGAIN], incomplete=True,
           stderr=["{base}: record 7664 (FRID 100/3480): object class 999 is not in the catalogue; its area features"
                   " are left out"]),
    Damage("feature record whose field area starts one byte late", "US5BOSCD.000", field_area_late(7702),
           [LEFT_OUT], [READ_AGAIN], incomplete=True, stderr=["{base}: record 7702 (FRID "]),
    Damage("sounding field cut to 11 bytes", "US5BOSCD.000", field_cut(4, b"SG3D", 10),
           [LEFT_OUT], [READ_AGAIN], incomplete=True,
           stderr=["{base}: record 4 (VRID 110/", "SG3D field of 11 bytes is cut inside a 12-byte coordinate"]),
    # Not damage: a record identifier of 2^31 and above is stored as its unsigned value, a sounding's
    # derived identifiers too.
    Damage("sounding feature of RCID 2^31 + 3446", "US5BOSCD.000", record_id_changed(7630, b"FRID", 2**31),
           [ADDED], [READ_AGAIN], stored_rcid=HIGH_RCID),
    # The exchange set's catalogue catches damage before anything of the file is read.
    Damage("base cell whose CRC-32 is not the catalogue's", "US5BOSCD.000", byte_changed(500_000),
           ["[ERROR] CRC-32 mismatch: the file's is {crc}, {catalogue} lists B904F9BE; chart not converted: {base}"],
           ["[CHART] unchanged edition 4 update 5 applied 1-5 was edition 4 update 5: {base}"],
           exchange_set=True, converted_first=True),
    Damage("one byte changed in the exchange set's .003", "US5BOSCD.003", byte_flipped(3, b"SG2D", 1),
           ["[ERROR] CRC-32 mismatch: the file's is {crc}, {catalogue} lists 49388B10; the update chain ends before"
            " it: {file}",
            "[CHART] added edition 4 update 2 applied 1-2 was absent: {base}"],
           ["[CHART] updated edition 4 update 5 applied 1-5 was edition 4 update 2: {base}"],
           exchange_set=True),
]


# ---------------------------------------------------------------- databases

def new_target(kind: str, tmp_path: Path, postgis, stem: str) -> str:
    if kind == "spatialite":
        return str(tmp_path / f"{stem}.sqlite")
    return postgis.uri_for(postgis.new_database(stem))


def convert(target: str, base: Path) -> tuple[list[str], str]:
    """The [CHART], [ERROR] and [WARNING] lines of a conversion with update files applied, and its stderr."""
    result = db_dump.convert(target, [base], apply_updates=True)
    assert "[EXCEPTION]" not in result.stdout, result.stdout
    lines = [line for line in result.stdout.splitlines() if line.startswith(("[CHART]", "[ERROR]", "[WARNING]"))]
    return lines, result.stderr


def file_name(path: str | None) -> str | None:
    return None if path is None else Path(path).name


def state(target: str) -> tuple:
    """What a database holds, its folders left out: layer rows, registry rows and CHART_EDITION rows."""
    if target.startswith("postgresql://"):
        import psycopg

        layers = db_dump.canonical_postgis(target)
        with psycopg.connect(target) as db:
            registry = db.execute('SELECT "CHART_NAME", "CHART_SCALE", "CHART_LEVEL" FROM "CHART_FILE_NAME"').fetchall()
            cursor = db.execute('SELECT * FROM "CHART_EDITION" JOIN "CHART_FILE_NAME" USING ("CHART_UID")')
            names = [column.name for column in cursor.description]
            editions = [dict(zip(names, row)) for row in cursor.fetchall()]
    else:
        layers = db_dump.canonical_spatialite(target)
        with db_dump.connect(target) as db:
            registry = db.execute("SELECT CHART_NAME, CHART_SCALE, CHART_LEVEL FROM CHART_FILE_NAME").fetchall()
            cursor = db.execute("SELECT * FROM CHART_EDITION JOIN CHART_FILE_NAME USING (CHART_UID)")
            names = [column[0] for column in cursor.description]
            editions = [dict(zip(names, row)) for row in cursor.fetchall()]
        db.close()
    layers = {table: sorted((file_name(row[0]), *row[1:]) for row in rows) for table, rows in layers.items()}
    registry = sorted((file_name(name), int(scale), int(level)) for name, scale, level in registry)
    recorded = []
    for row in editions:
        row.pop("CHART_UID", None)
        row["CHART_NAME"] = file_name(row["CHART_NAME"])
        row["FILES"] = [file_name(line) for line in row["FILES"].splitlines()]
        recorded.append({name: value if isinstance(value, (str, list)) or value is None else int(value)
                         for name, value in row.items() if name not in ("CHART_SCALE", "CHART_LEVEL")})
    return layers, registry, sorted(recorded, key=lambda row: row["CHART_NAME"])


def soundings_between(target: str, low: int, high: int) -> int:
    """How many sounding rows have an RCID from `low` up to `high`."""
    if target.startswith("postgresql://"):
        import psycopg

        with psycopg.connect(target) as db:
            return db.execute('SELECT count(*) FROM "POINT_SOUNDG_10" WHERE "RCID" >= %s AND "RCID" < %s',
                              (low, high)).fetchone()[0]
    with contextlib.closing(db_dump.connect(target)) as db:
        return db.execute("SELECT count(*) FROM POINT_SOUNDG_10 WHERE RCID >= ? AND RCID < ?", (low, high)).fetchone()[0]


def chart_folder(root: Path, exchange_set: bool) -> Path:
    """The good files in a folder of their own; the base cell."""
    if exchange_set:
        shutil.copytree(EXCHANGE_SET, root / "ENC_ROOT")
        return root / "ENC_ROOT" / "US5BOSCD" / "US5BOSCD.000"
    folder = root / "ENC_ROOT" / "US5BOSCD"
    folder.mkdir(parents=True)
    for source in cell_files("US5BOSCD"):
        shutil.copyfile(source, folder / source.name)
    return folder / "US5BOSCD.000"


@pytest.fixture(scope="module")
def fresh(tmp_path_factory, request):
    """A fresh conversion of the good chain into each target, once."""
    states = {}

    def get(kind: str, postgis) -> tuple:
        if kind not in states:
            root = tmp_path_factory.mktemp("fresh")
            target = new_target(kind, root, postgis, "fresh")
            lines, _ = convert(target, chart_folder(root, False))
            assert lines == [ADDED.format(base=root / "ENC_ROOT" / "US5BOSCD" / "US5BOSCD.000")]
            states[kind] = state(target)
        return states[kind]

    return get


@pytest.fixture
def server(request):
    """The PostGIS server for the PostGIS cases; none for SpatiaLite."""
    return request.getfixturevalue("postgis") if "postgis" in request.node.name else None


@pytest.mark.parametrize("kind", TARGETS)
@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_a_damaged_file_then_repaired_leaves_the_chart_as_a_fresh_conversion(case, kind, tmp_path, server, fresh):
    import keelson.database

    base = chart_folder(tmp_path, case.exchange_set)
    damaged = base.parent / case.file
    good = damaged.read_bytes()
    target = new_target(kind, tmp_path, server, "kept")
    if case.converted_first:
        convert(target, base)
        before = state(target)
    damaged.write_bytes(case.damage(good))
    assert damaged.read_bytes() != good
    names = {"base": base, "file": damaged, "catalogue": base.parents[1] / "CATALOG.031",
             "crc": "%08X" % zlib.crc32(damaged.read_bytes())}

    lines, stderr = convert(target, base)
    assert lines == [line.format(**names) for line in case.damaged]
    for text in case.stderr:
        assert text.format(**names) in stderr, stderr
    if case.converted_first:
        assert state(target) == before
    with contextlib.closing(keelson.database.connect(target)) as db:
        recorded = keelson.database.editions(db)
        registered = [entry.name for entry in keelson.database.charts(db)]
    assert [edition.complete for edition in recorded.values()] == ([] if not registered else [not case.incomplete])
    assert registered in ([], [str(base)])
    if case.stored_rcid is not None:
        # A sounding row's RCID is its feature's times 10000 plus the sounding's index.
        low, high = case.stored_rcid * 10000, (case.stored_rcid + 1) * 10000
        assert soundings_between(target, low, high) > 0

    damaged.write_bytes(good)
    lines, _ = convert(target, base)
    assert lines == [line.format(**names) for line in case.repaired]
    assert state(target) == fresh(kind, server)
