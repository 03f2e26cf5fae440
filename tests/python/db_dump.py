"""Reading a converted database the way the reliability tests compare them, and taking ISO 8211 files apart.

`layer_rows` is the canonical dump: every layer table's rows per chart name, ordered by RCID, PK_UID and
CHARTID left out (they depend on the order things were written, not on what), geometry blobs as hex.
`template_database` makes a database with spatial metadata and the layer tables once, so a test copies
it instead of waiting for the table creation.
"""

from __future__ import annotations

import ctypes
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

GDAL_DATA = "/usr/share/gdal/"
LAYER_TABLES = [prefix + "10" for prefix in (
    "AREA_COMMON_A_", "AREA_COMMON_L_", "AREA_COMMON_M_", "LINE_COMMON_ML_", "POINT_COMMON_ICON_",
    "POINT_SOUNDG_", "AREA_DEPARE_", "AREA_LNDARE_", "AREA_DRGARE_", "AREA_OBSTRN_")]


def connect(db_path) -> sqlite3.Connection:
    # Read-only, so that a check never creates or changes what it looks at.
    return sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)


def integrity(db_path) -> str:
    with connect(db_path) as db:
        return "\n".join(row[0] for row in db.execute("PRAGMA integrity_check"))


def existing_tables(db: sqlite3.Connection) -> set[str]:
    return {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}


def spatial_indexes_valid(db) -> bool:
    """SpatiaLite's own check of every R*Tree against its table (CheckSpatialIndex() answering 1), through the
    sqlite3 shell. A shell or extension that fails is a failed check, never a pass; without the shell the test
    skips."""
    if shutil.which("sqlite3") is None:
        import pytest

        pytest.skip("sqlite3 shell not installed")
    result = subprocess.run(["sqlite3", str(db), ".load mod_spatialite", "SELECT CheckSpatialIndex()"],
                            capture_output=True, text=True)
    lines = result.stdout.strip().splitlines()
    assert result.returncode == 0 and lines, f"CheckSpatialIndex() did not run ({result.returncode}): {result.stderr}"
    return lines[-1] == "1"


def chart_names(db_path) -> dict[int, str]:
    with connect(db_path) as db:
        if "CHART_FILE_NAME" not in existing_tables(db):
            return {}
        return dict(db.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME"))


def _value(value):
    return value.hex() if isinstance(value, bytes) else value


def layer_rows(db_path) -> dict[str, dict[str, list[tuple]]]:
    """chart name -> table -> rows (without PK_UID and CHARTID) ordered by RCID; empty layers left out."""
    dump: dict[str, dict[str, list[tuple]]] = {}
    names = chart_names(db_path)
    with connect(db_path) as db:
        present = existing_tables(db)
        for table in LAYER_TABLES:
            if table not in present:
                continue
            columns = [row[1] for row in db.execute(f"PRAGMA table_info({table})")]
            kept = [c for c in columns if c not in ("PK_UID", "CHARTID")]
            query = f"SELECT CHARTID, {', '.join(kept)} FROM {table} ORDER BY CHARTID, RCID, PK_UID"
            for chart_id, *values in db.execute(query):
                name = names.get(chart_id, f"<no registry row {chart_id}>")
                dump.setdefault(name, {}).setdefault(table, []).append(tuple(_value(v) for v in values))
    return dump


def row_counts(db_path) -> dict[tuple[str, str], int]:
    """(chart name, table) -> number of rows."""
    return {(chart, table): len(rows)
            for chart, tables in layer_rows(db_path).items() for table, rows in tables.items()}


def recover_and_check(db) -> None:
    """Opens the database as the next user would (a hot journal is rolled back) and checks its structure."""
    with sqlite3.connect(db) as connection:
        assert connection.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        tables = existing_tables(connection)
        if "geometry_columns" not in tables:
            return
        for table in set(LAYER_TABLES) & tables:
            registered = connection.execute(
                "SELECT count(*) FROM geometry_columns WHERE f_table_name = lower(?)", (table,)).fetchone()[0]
            assert registered == 1, table
            assert f"idx_{table}_Geometry" in tables, table
    connection.close()
    # The boxes are written in the chart's transaction: no row is left without one.
    assert spatial_indexes_valid(db)


CONVERT_CODE = ("import sys, _keelson_core; _keelson_core.process_charts(sys.argv[1], sys.argv[5:], sys.argv[2],"
                " apply_updates=sys.argv[3] == 'updates', jobs=int(sys.argv[4]))")


def convert_command(db_path, charts, resources=GDAL_DATA, apply_updates=False, jobs=2) -> list[str]:
    return [sys.executable, "-c", CONVERT_CODE, str(db_path), resources, "updates" if apply_updates else "base",
            str(jobs), *map(str, charts)]


def convert(db_path, charts, resources=GDAL_DATA, timeout=600,
            honour_permissions=False, apply_updates=False, jobs=2) -> subprocess.CompletedProcess:
    """process_charts in a child interpreter: its output, and a crash that cannot take the tests along.

    honour_permissions: when run as root, the child gives up the capabilities that let root read and
    write files regardless of their mode bits (see `permission_bits_apply`)."""
    preexec = _drop_permission_override if honour_permissions and os.geteuid() == 0 else None
    return subprocess.run(convert_command(db_path, charts, resources, apply_updates, jobs), capture_output=True,
                          text=True, timeout=timeout, preexec_fn=preexec)


# Linux capabilities CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, and prctl's PR_CAPBSET_DROP.
_PERMISSION_OVERRIDES = (1, 2)
_PR_CAPBSET_DROP = 24


def _drop_permission_override():
    libc = ctypes.CDLL(None, use_errno=True)
    for capability in _PERMISSION_OVERRIDES:
        if libc.prctl(_PR_CAPBSET_DROP, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def permission_bits_apply() -> bool:
    """Whether a child started by convert(honour_permissions=True) is refused a file of mode 000.

    Root normally is not; dropping the two capabilities from the bounding set before exec makes the
    child a root that file modes bind, without needing another user who can reach the module."""
    if os.geteuid() != 0:
        return True
    fd, probe = tempfile.mkstemp(prefix="keelson_probe_")
    os.close(fd)
    try:
        os.chmod(probe, 0)
        result = subprocess.run([sys.executable, "-c", "import sys; open(sys.argv[1], 'rb')", probe],
                                capture_output=True, preexec_fn=_drop_permission_override)
        return result.returncode != 0
    except (OSError, subprocess.SubprocessError):
        return False
    finally:
        os.unlink(probe)


def another_cell(source: Path, target: Path, dsnm: str) -> Path:
    """`source` copied to `target` as another cell: its DSID's DSNM (the cell's name, what the registry
    knows a chart by) made `dsnm`, of the same length; everything else as it was."""
    data = source.read_bytes()
    old = source.name.encode() + b"\x1f"
    assert len(dsnm) == len(source.name)
    at = data.index(old)
    target.write_bytes(data[:at] + dsnm.encode() + data[at + len(source.name):])
    return target


def with_dsid(source: Path, target: Path, edition: str | None = None, update: str | None = None) -> Path:
    """A copy of `source` whose DSID says another EDTN or UPDN (of the same length); everything else as it was."""
    data = bytearray(source.read_bytes())
    record = iso8211_records(bytes(data))[1]
    _, _, position = next(entry for entry in record.entries if entry[0] == b"DSID")
    start = record.offset + record.field_area + position
    # RCNM, RCID (4 bytes), EXPP, INTU, then DSNM, EDTN and UPDN, each ended by a unit terminator.
    dsnm_end = data.index(0x1F, start + 7)
    edtn_end = data.index(0x1F, dsnm_end + 1)
    updn_end = data.index(0x1F, edtn_end + 1)
    for value, begin, end in ((update, edtn_end + 1, updn_end), (edition, dsnm_end + 1, edtn_end)):
        if value is not None:
            assert len(value) == end - begin
            data[begin:end] = value.encode()
    target.write_bytes(bytes(data))
    return target


def template_database(path: Path) -> Path:
    """A database with spatial metadata and the level-10 layer tables, and no chart in the registry."""
    # A chart of its DSID and DSPM records alone (the sample cell cut after them) is registered and gets the
    # tables prepared; its registry row then goes.
    sample = Path(__file__).resolve().parents[1] / "data" / "US5BOSCD" / "US5BOSCD.000"
    data = sample.read_bytes()
    dspm = iso8211_records(data)[2]
    scratch = path.parent / (path.name + ".empty.000")
    scratch.write_bytes(data[:dspm.offset + dspm.length])
    result = convert(path, [scratch])
    scratch.unlink()
    assert result.returncode == 0, result.stdout + result.stderr
    with sqlite3.connect(path) as db:
        db.execute("DELETE FROM CHART_FILE_NAME")
        db.execute("DELETE FROM sqlite_sequence WHERE name = 'CHART_FILE_NAME'")
    with connect(path) as db:
        assert set(LAYER_TABLES) <= existing_tables(db)
        assert db.execute("SELECT count(*) FROM CHART_FILE_NAME").fetchone()[0] == 0
    return path


def copy_database(template: Path, target: Path) -> Path:
    shutil.copyfile(template, target)
    return target


@dataclass
class Iso8211Record:
    """Where one record of an ISO 8211 file lies, and its directory: (tag, length, position) per field."""

    offset: int
    length: int
    field_area: int  # offset of the field area inside the record
    entries: list[tuple[bytes, int, int]]
    entry_offsets: list[int]  # offset of each directory entry inside the record
    sizes: tuple[int, int, int]  # field length, field position and tag sizes


def iso8211_records(data: bytes) -> list[Iso8211Record]:
    """The DDR and the data records of a well-formed file with full leaders (leader identifier 'L' or 'D')."""
    records = []
    offset = 0
    while offset + 24 <= len(data):
        leader = data[offset:offset + 24]
        length = int(leader[0:5])
        field_area = int(leader[12:17])
        size_length, size_position, size_tag = int(leader[20:21]), int(leader[21:22]), int(leader[23:24])
        entry_size = size_tag + size_length + size_position
        entries, entry_offsets = [], []
        at = 24
        while data[offset + at] != 0x1E:
            entry = data[offset + at:offset + at + entry_size]
            tag = entry[:size_tag]
            field_length = int(entry[size_tag:size_tag + size_length])
            position = int(entry[size_tag + size_length:])
            entries.append((tag, field_length, position))
            entry_offsets.append(at)
            at += entry_size
        records.append(Iso8211Record(offset, length, field_area, entries, entry_offsets,
                                     (size_length, size_position, size_tag)))
        offset += length
    return records


def ddr(fields: list[tuple[str, str, str, str, str]]) -> bytes:
    """A data descriptive record: (tag, data structure and type code, name, array descriptor, formats) per
    field, e.g. ("DSID", "16", "Data set identification field", "RCNM!RCID", "(b11,b14)")."""
    bodies = []
    for tag, codes, name, descriptor, formats in fields:
        text = codes + "00;&   " + name + "\x1f" + descriptor + "\x1f" + formats + "\x1e"
        bodies.append((tag, text.encode("latin-1")))
    directory, area = _layout(bodies)
    base = 24 + len(directory)
    leader = b"%05d3LE1 09%05d ! 4504" % (base + len(area), base)
    return leader + directory + area


def catalogue(entries: list[tuple[str, str, str]]) -> bytes:
    """An exchange-set catalogue (CATALOG.031): a CATD record per (FILE, IMPL, CRCS) entry, in order."""
    out = ddr([("0000", "00", "", "0001CATD", ""),
               ("0001", "05", "ISO/IEC 8211 Record Identifier", "", "(b12)"),
               ("CATD", "16", "Catalogue directory field",
                "RCNM!RCID!FILE!LFIL!VOLM!IMPL!SLAT!WLON!NLAT!ELON!CRCS!COMT", "(A(2),I(10),3A,A(3),4R,2A)")])
    for rcid, (name, impl, crc) in enumerate(entries, 1):
        out += data_record([("0001", rcid.to_bytes(2, "little")),
                            ("CATD", b"CD%010d" % rcid + name.encode() + b"\x1f\x1fV01X01\x1f" + impl.encode()
                             + b"42.3\x1f-71.1\x1f42.4\x1f-70.9\x1f" + crc.encode() + b"\x1f\x1f")])
    return out


def data_record(fields: list[tuple[str, bytes]]) -> bytes:
    """A data record with a full leader; each field's bytes get their field terminator."""
    directory, area = _layout([(tag, body + b"\x1e") for tag, body in fields])
    base = 24 + len(directory)
    leader = b"%05d D     %05d   4504" % (base + len(area), base)
    return leader + directory + area


def _layout(fields: list[tuple[str, bytes]]) -> tuple[bytes, bytes]:
    directory = b""
    area = b""
    for tag, body in fields:
        directory += tag.encode() + b"%04d%05d" % (len(body), len(area))
        area += body
    return directory + b"\x1e", area


def spatialite_blob_to_wkb(blob: bytes | None) -> bytes | None:
    """A SpatiaLite geometry blob as little-endian ISO WKB (what PostGIS's ST_AsBinary(g, 'NDR') gives).

    The blob is: 0x00, byte order, SRID, MBR (4 doubles), 0x7C, class type, body, 0xFE. Its body is WKB's,
    except that each member of a collection starts with 0x69 instead of a byte order mark."""
    if blob is None:
        return None
    if blob[0] != 0x00 or blob[38] != 0x7C or blob[-1] != 0xFE or blob[1] != 0x01:
        raise ValueError("not a little-endian SpatiaLite geometry blob")
    kind = int.from_bytes(blob[39:43], "little")
    body = bytearray(blob[43:-1])
    if kind % 1000 in (4, 5, 6, 7):  # the collections: members marked 0x69
        at = 4
        count = int.from_bytes(body[0:4], "little")
        for _ in range(count):
            assert body[at] == 0x69
            body[at] = 0x01
            at += 1 + _member_size(body, at + 1)
    return b"\x01" + kind.to_bytes(4, "little") + bytes(body)


def _member_size(body: bytearray, at: int) -> int:
    """Bytes of one collection member's type and body (after its 0x69 mark)."""
    kind = int.from_bytes(body[at:at + 4], "little")
    dims = 3 if kind // 1000 in (1, 2) else 4 if kind // 1000 == 3 else 2
    point = 8 * dims
    base = kind % 1000
    if base == 1:
        return 4 + point
    if base == 2:
        return 8 + point * int.from_bytes(body[at + 4:at + 8], "little")
    if base == 3:
        rings = int.from_bytes(body[at + 4:at + 8], "little")
        size = 8
        for _ in range(rings):
            size += 4 + point * int.from_bytes(body[at + size:at + size + 4], "little")
        return size
    raise ValueError(f"collection member of type {kind}")


def _canonical_columns(columns: list[str]) -> list[str]:
    """RCID first, then the others by name: rows compare by column name, wherever a table has a column (a column
    added to an older table follows its Geometry)."""
    return ["RCID"] + sorted(c for c in columns if c != "RCID")


def canonical_spatialite(db_path) -> dict[str, list[tuple]]:
    """table -> rows of every layer table: chart name, RCID, then every other column but PK_UID and CHARTID by
    name, geometry as ISO WKB hex; ordered by chart name, RCID and the order written. CHART_COVERAGE: chart name,
    CSCL, INTU, SOURCE and the geometry, by chart name."""
    names = chart_names(db_path)
    dump = {}
    with connect(db_path) as db:
        present = existing_tables(db)
        for table in LAYER_TABLES:
            if table not in present:
                continue
            columns = _canonical_columns([row[1] for row in db.execute(f"PRAGMA table_info({table})")
                                          if row[1] not in ("PK_UID", "CHARTID")])
            rows = []
            for chart_id, *values in db.execute(f"SELECT CHARTID, {', '.join(columns)} FROM {table} ORDER BY PK_UID"):
                geometry = values[columns.index("Geometry")]
                values[columns.index("Geometry")] = None if geometry is None else spatialite_blob_to_wkb(geometry).hex()
                rows.append((names.get(chart_id), *values))
            dump[table] = sorted(rows, key=lambda row: (row[0], row[1]))
        if "CHART_COVERAGE" in present:
            dump["CHART_COVERAGE"] = sorted(
                (names.get(chart_id), cscl, intu, source, None if blob is None else spatialite_blob_to_wkb(blob).hex())
                for chart_id, cscl, intu, source, blob in
                db.execute("SELECT CHARTID, CSCL, INTU, SOURCE, Geometry FROM CHART_COVERAGE"))
    return dump


def canonical_postgis(connection_string) -> dict[str, list[tuple]]:
    """canonical_spatialite's dump of a PostGIS database."""
    import psycopg

    dump = {}
    with psycopg.connect(connection_string) as db:
        names = dict(db.execute('SELECT "CHART_UID", "CHART_NAME" FROM "CHART_FILE_NAME"').fetchall())
        for table in LAYER_TABLES:
            present = db.execute("SELECT to_regclass(%s)", (f'"{table}"',)).fetchone()[0]
            if present is None:
                continue
            columns = _canonical_columns([row[0] for row in db.execute(
                "SELECT column_name FROM information_schema.columns WHERE table_name = %s ORDER BY ordinal_position",
                (table,)) if row[0] not in ("PK_UID", "CHARTID")])
            selected = ", ".join("encode(ST_AsBinary(\"Geometry\", 'NDR'), 'hex')" if c == "Geometry" else f'"{c}"'
                                 for c in columns)
            rows = [(names.get(chart_id), *values) for chart_id, *values in
                    db.execute(f'SELECT "CHARTID", {selected} FROM "{table}" ORDER BY "PK_UID"')]
            dump[table] = sorted(rows, key=lambda row: (row[0], row[1]))
        if db.execute("SELECT to_regclass('\"CHART_COVERAGE\"')").fetchone()[0] is not None:
            dump["CHART_COVERAGE"] = sorted(
                (names.get(chart_id), *values) for chart_id, *values in db.execute(
                    'SELECT "CHARTID", "CSCL", "INTU", "SOURCE", encode(ST_AsBinary("Geometry", \'NDR\'), \'hex\')'
                    ' FROM "CHART_COVERAGE"'))
    return dump


def coverage_rows(db_path) -> dict[str, tuple]:
    """chart name -> its CHART_COVERAGE row (CSCL, INTU, SOURCE, geometry as ISO WKB hex)."""
    return {row[0]: row[1:] for row in canonical_spatialite(db_path).get("CHART_COVERAGE", [])}
