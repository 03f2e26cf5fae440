"""A regional set of distinct charts made from real cells, for the benchmarks.

Each copy is the cell's file with one field changed: the coordinate multiplication factor COMF of its
DSPM record. Every coordinate of a cell is stored as an integer divided by COMF, so a copy whose COMF is
larger by a factor r has every position divided by r: it is scaled towards (0, 0) and moves along the
ray from the origin through the cell. With r above 1 + extent / distance (the cell's extent against its
distance from the origin, in the axis where that is smallest) consecutive copies do not overlap, so the
copies of a cell lie side by side along their ray, and the copies of two cells along two rays, instead
of stacking on one spot. Each copy is also another cell: its DSID's DSNM (what a database knows a chart
by) is the cell's name with the copy's index in place of its last characters. Nothing else in the file
changes: the copies read as the cell does, with every record and attribute.

    python3.11 bench/regional_set.py OUT_DIR COUNT [CELL ...]
"""

from __future__ import annotations

import struct
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
CELLS_DIR = REPO / "tests" / "data"

# The step of COMF between copies of a cell: above 1 + extent / distance of the cell (measured from a
# conversion: US4MD81M 0.53 degrees of longitude at 76.3 W, US5BOSCD 0.075 at 71.0 W), with room to
# spare. US1AK90M (45 degrees wide at 156 W) would need a step of 1.4 and is left out.
COMF_STEPS = {"US4MD81M": 1.01, "US5BOSCD": 1.002}
# COMF's place in the DSPM field: RCNM b11, RCID b14, HDAT VDAT SDAT b11, CSCL b14, DUNI HUNI PUNI COUN
# b11, then COMF b14.
DSPM_FORMAT = b"(b11,b14,3b11,b14,4b11,2b14,A)"
COMF_OFFSET = 16


def _fields(data: bytes, offset: int):
    """(tag, start, length) of every field of the ISO 8211 record at `offset`, and the record's length."""
    leader = data[offset:offset + 24]
    length = int(leader[0:5])
    base = int(leader[12:17])
    size_length, size_position, size_tag = int(leader[20:21]), int(leader[21:22]), int(leader[23:24])
    entry = size_tag + size_length + size_position
    fields = []
    at = offset + 24
    while data[at] != 0x1E:
        tag = data[at:at + size_tag]
        field_length = int(data[at + size_tag:at + size_tag + size_length])
        position = int(data[at + size_tag + size_length:at + entry])
        fields.append((tag, offset + base + position, field_length))
        at += entry
    return fields, length


def comf_position(data: bytes) -> int:
    """Where the 4 bytes of COMF are in a cell file (binary DSPM as ENC cells write it)."""
    fields, offset = _fields(data, 0)  # the data descriptive record
    described = [data[start:start + length] for tag, start, length in fields if tag == b"DSPM"]
    if not described or DSPM_FORMAT not in described[0]:
        raise ValueError("DSPM is not described with the binary ENC format")
    while offset < len(data):
        fields, length = _fields(data, offset)
        for tag, start, _ in fields:
            if tag == b"DSPM":
                return start + COMF_OFFSET
        offset += length
    raise ValueError("no DSPM record")


def renamed_cell(data: bytes, name: str, new_stem: str) -> bytes:
    """The bytes of the cell or update file `name` (e.g. "US5BOSCD.001") as another cell's: its DSID's DSNM
    given the stem `new_stem` (same length), its extension kept."""
    stem, extension = name.split(".")
    assert len(new_stem) == len(stem)
    named = data.index(name.encode() + b"\x1f")
    return data[:named] + f"{new_stem}.{extension}".encode() + data[named + len(name):]


def make_regional_set(out_dir: Path, count: int, cells: list[str] | None = None) -> list[Path]:
    """`count` copies, the cells in turn, each in a folder of its own under its cell's name; returns
    their paths in order. Copy k of a cell has COMF = COMF0 * step ** (k + 1), rounded."""
    cells = cells or list(COMF_STEPS)
    originals = {}
    for name in cells:
        data = (CELLS_DIR / name / f"{name}.000").read_bytes()
        at = comf_position(data)
        originals[name] = (data, at, struct.unpack_from("<I", data, at)[0])
    paths = []
    for i in range(count):
        name = cells[i % len(cells)]
        data, at, comf = originals[name]
        copy_number = i // len(cells) + 1
        patched = bytearray(data)
        struct.pack_into("<I", patched, at, round(comf * COMF_STEPS[name] ** copy_number))
        folder = out_dir / f"{i:05d}"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"{name}.000"
        path.write_bytes(renamed_cell(bytes(patched), path.name, f"{name[:2]}{i:06d}"))
        paths.append(path)
    return paths


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    paths = make_regional_set(Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3:] or None)
    print(f"{len(paths)} charts under {sys.argv[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
