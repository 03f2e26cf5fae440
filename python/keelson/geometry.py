"""Decoding of SpatiaLite geometry blobs into plain coordinate lists.

A SpatiaLite blob is: 0x00, byte order (0x01 little endian), SRID (int32),
MBR (4 doubles), 0x7C, class type (int32), the geometry body, 0xFE. Collections
list their members, each led by 0x69 and its own class type.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass, field

POINT, LINESTRING, POLYGON = 1, 2, 3
MULTIPOINT, MULTILINESTRING, MULTIPOLYGON, COLLECTION = 4, 5, 6, 7


@dataclass
class Geometry:
    """Parts of one geometry: points, lines and polygons (each a list of rings)."""

    points: list[tuple[float, ...]] = field(default_factory=list)
    lines: list[list[tuple[float, float]]] = field(default_factory=list)
    polygons: list[list[list[tuple[float, float]]]] = field(default_factory=list)


class BlobError(ValueError):
    pass


def _dims(class_type: int) -> int:
    # 1000s: XYZ, 2000s: XYM, 3000s: XYZM; compressed forms are not written by the converter.
    family = class_type // 1000
    if family not in (0, 1, 2, 3):
        raise BlobError(f"unsupported geometry class {class_type}")
    return {0: 2, 1: 3, 2: 3, 3: 4}[family]


class _Reader:
    def __init__(self, blob: bytes, endian: str) -> None:
        self.blob, self.endian, self.offset = blob, endian, 0

    def take(self, fmt: str):
        size = struct.calcsize(fmt)
        if self.offset + size > len(self.blob):
            raise BlobError("truncated SpatiaLite blob")
        values = struct.unpack_from(self.endian + fmt, self.blob, self.offset)
        self.offset += size
        return values

    def coords(self, count: int, dims: int) -> list[tuple[float, ...]]:
        flat = self.take(f"{count * dims}d")
        return [tuple(flat[i:i + dims]) for i in range(0, len(flat), dims)]


def _read_body(reader: _Reader, class_type: int, out: Geometry) -> None:
    base, dims = class_type % 1000, _dims(class_type)
    if base == POINT:
        out.points.append(reader.coords(1, dims)[0])
    elif base == LINESTRING:
        (count,) = reader.take("i")
        out.lines.append([c[:2] for c in reader.coords(count, dims)])
    elif base == POLYGON:
        (ring_count,) = reader.take("i")
        rings = []
        for _ in range(ring_count):
            (count,) = reader.take("i")
            rings.append([c[:2] for c in reader.coords(count, dims)])
        out.polygons.append(rings)
    elif base in (MULTIPOINT, MULTILINESTRING, MULTIPOLYGON, COLLECTION):
        (members,) = reader.take("i")
        for _ in range(members):
            (marker,) = reader.take("B")
            if marker != 0x69:
                raise BlobError("bad collection entity marker")
            (member_type,) = reader.take("i")
            _read_body(reader, member_type, out)
    else:
        raise BlobError(f"unsupported geometry class {class_type}")


def decode(blob: bytes | None) -> Geometry | None:
    """The geometry of a SpatiaLite blob; None for NULL."""
    if blob is None:
        return None
    if len(blob) < 44 or blob[0] != 0x00 or blob[38] != 0x7C or blob[-1] != 0xFE:
        raise BlobError("not a SpatiaLite geometry blob")
    endian = "<" if blob[1] == 0x01 else ">"
    reader = _Reader(blob, endian)
    reader.offset = 39
    (class_type,) = reader.take("i")
    out = Geometry()
    _read_body(reader, class_type, out)
    return out


def _read_wkb(reader: _Reader, out: Geometry) -> None:
    (order,) = reader.take("B")
    reader.endian = "<" if order == 0x01 else ">"
    (class_type,) = reader.take("I")
    base = class_type % 1000
    if base in (MULTIPOINT, MULTILINESTRING, MULTIPOLYGON, COLLECTION):
        # Every member carries its own byte order and type.
        (members,) = reader.take("i")
        for _ in range(members):
            _read_wkb(reader, out)
    else:
        _read_body(reader, class_type, out)


def decode_wkb(wkb: bytes | None) -> Geometry | None:
    """The geometry of ISO WKB (what PostGIS's ST_AsBinary gives); None for NULL."""
    if wkb is None:
        return None
    reader = _Reader(bytes(wkb), "<")
    out = Geometry()
    _read_wkb(reader, out)
    return out
