"""GDAL's own reading of an S-57 cell and of a converted database, through its command-line tools.

`read_cell` runs ogr2ogr once per cell into a plain SQLite file (geometry as OGC WKB) and returns
every feature with its record identifier, primitive, object class and attributes. The cell is read
as a base cell alone (UPDATES=IGNORE), or with the update files beside it applied (UPDATES=APPLY),
with multi-point soundings split into one feature per sounding carrying its DEPTH, and list
attributes as their S-57 text ("1,3").
"""

from __future__ import annotations

import re
import shutil
import sqlite3
import struct
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

OPEN_OPTIONS = ["SPLIT_MULTIPOINT=ON", "ADD_SOUNDG_DEPTH=ON", "LIST_AS_STRING=ON"]
# Columns every S-57 layer of GDAL carries besides the class's attributes.
RECORD_COLUMNS = {"ogc_fid", "GEOMETRY", "rcid", "prim", "grup", "objl", "rver", "agen", "fidn", "fids",
                  "lnam", "lnam_refs", "ffpt_rind", "depth"}

PRIM_POINT, PRIM_LINE, PRIM_AREA = 1, 2, 3


def tools_available() -> bool:
    return shutil.which("ogr2ogr") is not None and shutil.which("ogrinfo") is not None


@dataclass
class Shape:
    """Parts of a WKB geometry: points (with z when present), lines, polygons as lists of rings."""

    kind: str = ""
    points: list[tuple[float, ...]] = field(default_factory=list)
    lines: list[list[tuple[float, float]]] = field(default_factory=list)
    polygons: list[list[list[tuple[float, float]]]] = field(default_factory=list)


@dataclass
class GdalFeature:
    layer: str          # the class acronym GDAL names the layer after
    rcid: int
    prim: int
    objl: int
    attributes: dict    # attribute acronym (upper case) -> value as GDAL types it; absent ones left out
    shape: Shape | None
    # Every attribute column of its layer (upper case): the attributes GDAL's catalogue gives the class.
    fields: frozenset = frozenset()


_KINDS = {1: "Point", 2: "LineString", 3: "Polygon", 4: "MultiPoint", 5: "MultiLineString",
          6: "MultiPolygon", 7: "GeometryCollection"}


class _Wkb:
    def __init__(self, data: bytes) -> None:
        self.data, self.offset = data, 0

    def take(self, endian: str, fmt: str):
        values = struct.unpack_from(endian + fmt, self.data, self.offset)
        self.offset += struct.calcsize(fmt)
        return values

    def geometry(self, out: Shape, top: bool) -> None:
        endian = "<" if self.data[self.offset] == 1 else ">"
        self.offset += 1
        (code,) = self.take(endian, "I")
        has_z = bool(code & 0x80000000) or 1000 <= (code & 0xFFFF) < 2000 or (code & 0xFFFF) >= 3000
        base = (code & 0xFFFF) % 1000
        dims = 3 if has_z else 2
        if (code & 0xFFFF) >= 2000 and (code & 0xFFFF) < 3000:
            dims = 3  # XYM
        elif (code & 0xFFFF) >= 3000:
            dims = 4
        if top:
            out.kind = _KINDS[base]

        def coords(count):
            flat = self.take(endian, f"{count * dims}d")
            return [tuple(flat[i:i + dims]) for i in range(0, len(flat), dims)]

        if base == 1:
            out.points.append(coords(1)[0])
        elif base == 2:
            (count,) = self.take(endian, "I")
            out.lines.append([c[:2] for c in coords(count)])
        elif base == 3:
            (rings,) = self.take(endian, "I")
            polygon = []
            for _ in range(rings):
                (count,) = self.take(endian, "I")
                polygon.append([c[:2] for c in coords(count)])
            out.polygons.append(polygon)
        elif base in (4, 5, 6, 7):
            (members,) = self.take(endian, "I")
            for _ in range(members):
                self.geometry(out, False)
        else:
            raise ValueError(f"unsupported WKB type {code}")


def parse_wkb(data: bytes | None) -> Shape | None:
    if data is None:
        return None
    out = Shape()
    _Wkb(bytes(data)).geometry(out, True)
    return out


def read_cell(cell: Path, work_dir: Path, gdal_data: str = "/usr/share/gdal/",
              apply_updates: bool = False) -> list[GdalFeature]:
    """Every feature of the base cell (with its update files applied) as GDAL's S-57 driver reads it."""
    target = work_dir / f"{cell.stem}.gdal.sqlite"
    if target.exists():
        target.unlink()
    command = ["ogr2ogr", "-f", "SQLite", str(target), str(cell), "--config", "S57_CSV", gdal_data]
    options = ["UPDATES=" + ("APPLY" if apply_updates else "IGNORE"), *OPEN_OPTIONS]
    for option in options:
        command += ["-oo", option]
    subprocess.run(command, check=True, capture_output=True)
    features = []
    with sqlite3.connect(target) as db:
        layers = [row[0] for row in db.execute("SELECT f_table_name FROM geometry_columns")]
        for layer in layers:
            cursor = db.execute(f'SELECT * FROM "{layer}"')
            names = [d[0] for d in cursor.description]
            if "rcid" not in names or "objl" not in names:
                continue  # DSID and other layers that are not feature records
            fields = frozenset(name.upper() for name in names if name not in RECORD_COLUMNS)
            for row in cursor:
                values = dict(zip(names, row))
                attributes = {name.upper(): value for name, value in values.items()
                              if name not in RECORD_COLUMNS and value is not None}
                if values.get("depth") is not None:
                    attributes["DEPTH"] = values["depth"]
                features.append(GdalFeature(layer.upper(), values["rcid"], values["prim"], values["objl"],
                                            attributes, parse_wkb(values["GEOMETRY"]), fields))
    return features


@dataclass
class LayerSummary:
    geometry: str
    epsg: int | None


def database_layers(db_path: Path) -> dict[str, LayerSummary]:
    """The layers `ogrinfo -ro -so -al` lists for a database, with geometry type and EPSG code."""
    text = subprocess.run(["ogrinfo", "-ro", "-so", "-al", str(db_path)], check=True, capture_output=True,
                          text=True).stdout
    layers = {}
    for block in re.split(r"\n(?=Layer name: )", text)[1:]:
        name = re.search(r"^Layer name: (.+)$", block, re.M).group(1).strip()
        geometry = re.search(r"^Geometry: (.+)$", block, re.M)
        # The CRS's own identifier is the last one of its WKT.
        codes = re.findall(r'ID\["EPSG",(\d+)\]', block.split("Data axis")[0])
        layers[name] = LayerSummary(geometry.group(1).strip() if geometry else "",
                                    int(codes[-1]) if codes else None)
    return layers


def read_dsid(cell: Path) -> dict[str, str]:
    """The cell's DSID feature as `ogrinfo` lists it: field name (DSID_INTU, DSPM_CSCL, ...) -> value text."""
    text = subprocess.run(["ogrinfo", "-ro", "-q", str(cell), "DSID"], check=True, capture_output=True,
                          text=True).stdout
    return {match[1]: match[2].strip() for match in re.finditer(r"^\s+(\w+) \([^)]*\) = (.*)$", text, re.M)}


def spatialite_query(db_path: Path, sql: str) -> list[list[str]]:
    """One statement run by the sqlite3 shell with SpatiaLite loaded, the database opened read-only: its rows,
    values as text ("" for NULL) split at "|". The statement goes through standard input, so it may be long."""
    script = f".load mod_spatialite\n.mode list\n.separator |\n{sql};\n"
    result = subprocess.run(["sqlite3", "-readonly", str(db_path)], input=script, check=True,
                            capture_output=True, text=True)
    assert result.stderr == "", result.stderr
    return [line.split("|") for line in result.stdout.splitlines()]


def stored_geometries(db_path: Path, table: str, where: str = "1") -> dict[int, object]:
    """PK_UID -> a row's geometry as shapely reads SpatiaLite's own WKB of it (AsBinary), for the rows of `table`
    that `where` selects and that have one: the stored blobs read apart from keelson's decoder."""
    import shapely

    rows = spatialite_query(db_path, f'SELECT PK_UID, hex(AsBinary(Geometry)) FROM "{table}"'
                                     f" WHERE Geometry IS NOT NULL AND ({where})")
    return {int(key): shapely.from_wkb(bytes.fromhex(wkb)) for key, wkb in rows}


def shape_parts(geometry) -> Shape:
    """A shapely geometry as the Shape lists parse_wkb gives (points with z when present, rings in stored order)."""
    out = Shape(kind=geometry.geom_type)
    for part in getattr(geometry, "geoms", [geometry]):
        if part.geom_type == "Point":
            out.points.append(tuple(part.coords[0]))
        elif part.geom_type == "LineString":
            out.lines.append([c[:2] for c in part.coords])
        elif part.geom_type == "Polygon":
            out.polygons.append([[c[:2] for c in ring.coords] for ring in (part.exterior, *part.interiors)])
        else:
            raise ValueError(f"unexpected member {part.geom_type}")
    return out
