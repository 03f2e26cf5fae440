"""Record identifiers are unsigned 32-bit numbers (RCID, b14): the sample cell with a sounding feature,
a depth area and the isolated nodes under a buoy and under the soundings renumbered to 2^31 + 5 and
2^32 - 1 converts, in SpatiaLite and in PostGIS, to the rows of the cell as it is, with those features'
RCIDs (and the soundings' RCID x 10000 + index) as their unsigned values."""

from __future__ import annotations

import struct

import pytest

import db_dump
from conftest import SAMPLE_CELL

LOW = 2**31 + 5
HIGH = 2**32 - 1
FEATURE, ISOLATED_NODE = 100, 110
SOUNDG, DEPARE, BOYLAT = 129, 42, 17


def _fields(data: bytes, record: db_dump.Iso8211Record):
    """(tag, offset of the field's bytes in the file, length) per field of a record."""
    base = record.offset + record.field_area
    return [(tag.decode(), base + position, length) for tag, length, position in record.entries]


def renumbered(data: bytes) -> tuple[bytes, dict[int, int], dict[tuple[int, int], int]]:
    """The cell with the first SOUNDG feature's RCID set to HIGH, the first DEPARE's to LOW, the node of the
    first BOYLAT to HIGH and the node of the soundings to LOW (every pointer to a node along with it); the
    feature RCIDs changed, and the node RCIDs changed by (RCNM, RCID)."""
    out = bytearray(data)
    records = db_dump.iso8211_records(data)[1:]
    features: dict[int, int] = {}
    nodes: dict[tuple[int, int], int] = {}
    for record in records:
        fields = _fields(data, record)
        if fields[1][0] != "FRID":
            continue
        frid = fields[1][1]
        rcid, objl = struct.unpack_from("<I", data, frid + 1)[0], struct.unpack_from("<H", data, frid + 7)[0]
        fspt = next((at for tag, at, _ in fields if tag == "FSPT"), None)
        if objl == SOUNDG and HIGH not in features.values():
            features[rcid] = HIGH
            nodes[(data[fspt], struct.unpack_from("<I", data, fspt + 1)[0])] = LOW
        elif objl == DEPARE and LOW not in features.values():
            features[rcid] = LOW
        elif objl == BOYLAT and HIGH not in nodes.values():
            nodes[(data[fspt], struct.unpack_from("<I", data, fspt + 1)[0])] = HIGH
    assert len(features) == 2 and len(nodes) == 2 and all(rcnm == ISOLATED_NODE for rcnm, _ in nodes)

    for record in records:
        fields = _fields(data, record)
        tag, at, _ = fields[1]
        rcid = struct.unpack_from("<I", data, at + 1)[0]
        if tag == "FRID" and rcid in features:
            struct.pack_into("<I", out, at + 1, features[rcid])
        if tag == "VRID" and (data[at], rcid) in nodes:
            struct.pack_into("<I", out, at + 1, nodes[(data[at], rcid)])
        for tag, at, length in fields:
            if tag != "FSPT":
                continue
            for entry in range(at, at + length - 1, 8):  # NAME (RCNM, RCID), ORNT, USAG, MASK
                key = (data[entry], struct.unpack_from("<I", data, entry + 1)[0])
                if key in nodes:
                    struct.pack_into("<I", out, entry + 1, nodes[key])
    return bytes(out), features, nodes


def expected_rows(rows: dict[str, list[tuple]], features: dict[int, int]) -> dict[str, list[tuple]]:
    """`rows` with the renumbered features' RCIDs (a sounding's RCID x 10000 + index) changed."""
    out = {}
    for table, table_rows in rows.items():
        changed = []
        for name, rcid, *rest in table_rows:
            if table == "POINT_SOUNDG_10" and rcid // 10000 in features:
                rcid = features[rcid // 10000] * 10000 + rcid % 10000
            elif table != "POINT_SOUNDG_10" and rcid in features:
                rcid = features[rcid]
            changed.append((name, rcid, *rest))
        out[table] = sorted(changed, key=lambda row: (row[0], row[1]))
    return out


def chart_named(rows: dict[str, list[tuple]], name: str) -> dict[str, list[tuple]]:
    return {table: [(name, *row[1:]) for row in table_rows] for table, table_rows in rows.items()}


@pytest.fixture(scope="module")
def cells(tmp_path_factory):
    folder = tmp_path_factory.mktemp("ids")
    data, features, nodes = renumbered(SAMPLE_CELL.read_bytes())
    (folder / "as-is").mkdir()
    (folder / "renumbered").mkdir()
    original = folder / "as-is" / SAMPLE_CELL.name
    changed = folder / "renumbered" / SAMPLE_CELL.name
    original.write_bytes(SAMPLE_CELL.read_bytes())
    changed.write_bytes(data)
    sqlite_path = folder / "as-is.sqlite"
    result = db_dump.convert(sqlite_path, [original])
    assert result.returncode == 0, result.stdout + result.stderr
    expected = expected_rows(chart_named(db_dump.canonical_spatialite(sqlite_path), "cell"), features)
    return folder, changed, features, expected


def test_spatialite_stores_the_unsigned_values(cells):
    folder, changed, features, expected = cells
    db = folder / "renumbered.sqlite"
    result = db_dump.convert(db, [changed])
    assert result.returncode == 0, result.stdout + result.stderr
    assert [line for line in result.stderr.splitlines() if line] == []
    got = chart_named(db_dump.canonical_spatialite(db), "cell")
    assert got == expected
    rcids = {row[1] for rows in got.values() for row in rows}
    assert {LOW, HIGH * 10000, HIGH * 10000 + 1} <= rcids


def test_postgis_stores_the_unsigned_values(cells, postgis):
    folder, changed, features, expected = cells
    target = postgis.uri_for(postgis.new_database("ids"))
    result = db_dump.convert(target, [changed])
    assert result.returncode == 0, result.stdout + result.stderr
    assert chart_named(db_dump.canonical_postgis(target), "cell") == expected
