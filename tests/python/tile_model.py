"""An independent reading of what a vector tile should hold, and of what one holds.

`Expected` works out, from a converted SpatiaLite database alone (its geometry as SpatiaLite's own WKB, AsBinary, read
by shapely, which also does the set operations), which charts a tile draws, where, and which rows of each layer belong in it. `raw_features` takes an
MVT apart at the command level (through the protobuf classes of mapbox-vector-tile) so that winding, closing and
degenerate rings can be checked as written, before any decoder tidies them.
"""

from __future__ import annotations

import json
import math
import sqlite3
from dataclasses import dataclass, field

import numpy as np
import shapely
from shapely.geometry import LineString, MultiLineString, MultiPoint, MultiPolygon, Point, Polygon, box

import gdal_reading

EXTENT, BUFFER = 4096, 64
LAYER_TABLES = [prefix + "10" for prefix in (
    "AREA_COMMON_A_", "AREA_COMMON_L_", "AREA_COMMON_M_", "LINE_COMMON_ML_", "POINT_COMMON_ICON_",
    "POINT_SOUNDG_", "AREA_DEPARE_", "AREA_LNDARE_", "AREA_DRGARE_", "AREA_OBSTRN_")]
# The LIGHTS class and the attributes of its features that its point rows carry in a tile, besides
# LIGHT_CHARACTERISTIC (made of them).
LIGHTS = 75
LIGHT_ATTRIBUTES = ("COLOUR", "LITVIS", "VALNMR")
NOMINAL = {1: 3_000_000, 2: 700_000, 3: 180_000, 4: 45_000, 5: 12_000, 6: 4_000}


def display_scale(z: int, lat: float) -> float:
    return 40075016.686 * math.cos(math.radians(lat)) / (512 * 2 ** z) / 0.00028


def tile_centre_lat(z: int, y: int) -> float:
    return math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * (y + 0.5) / 2 ** z))))


# A chart's content is drawn from the zoom where its coverage spans 16 px in its longer direction, and past its
# range (CSCL/32 to 4 CSCL) to at least zoom 18; tiles are baked to two zooms past its range.
FLOOR_PIXELS, SHOWN_TO_ZOOM, OVERSCALE_ZOOMS = 16, 18, 2


def mercator_fraction(lat: float) -> float:
    lat = max(min(lat, 85.0511287798066), -85.0511287798066)
    return (1 - math.log(math.tan(math.radians(lat)) + 1 / math.cos(math.radians(lat))) / math.pi) / 2


@dataclass
class Zooms:
    floor: int  # content from here; its outline alone below
    last: int  # content to here
    last_baked: int  # tiles listed for baking to here


def chart_zooms(scale: int, bounds) -> Zooms:
    west, south, east, north = bounds
    span = max((east - west) / 360, mercator_fraction(south) - mercator_fraction(north)) * 512
    floor = next((z for z in range(31) if span * 2 ** z >= FLOOR_PIXELS), 30)
    # The range's last zoom is where a pixel is largest: at the latitude nearest the equator.
    widest = 0.0 if south <= 0 <= north else min(abs(south), abs(north))
    in_range = [z for z in range(31) if display_scale(z, widest) >= scale / 32]
    range_end = max(in_range) if in_range else -1
    last_baked = min(max(range_end + OVERSCALE_ZOOMS, 0), 30)
    return Zooms(floor, max(last_baked, SHOWN_TO_ZOOM), last_baked)


def range_distance(scale: int, display: float) -> tuple[float, bool]:
    """How far (log of the ratio) the display scale lies outside the chart's range, and whether on the large side."""
    if display > 4 * scale:
        return math.log(display / (4 * scale)), False
    if display < scale / 32:
        return math.log(scale / 32 / display), True
    return 0.0, False


def tile_of(lon: float, lat: float, z: int) -> tuple[int, int]:
    n = 2 ** z
    merc = (1 - math.log(math.tan(math.radians(lat)) + 1 / math.cos(math.radians(lat))) / math.pi) / 2
    return int((lon + 180) / 360 * n), int(merc * n)


class Projection:
    """Degrees to the units of one tile (y down)."""

    def __init__(self, z: int, x: int, y: int) -> None:
        self.scale = 2 ** z * EXTENT
        self.x0, self.y0 = x * EXTENT, y * EXTENT

    def __call__(self, lon: float, lat: float) -> tuple[float, float]:
        lat = max(min(lat, 85.0511287798066), -85.0511287798066)
        merc = (1 - math.log(math.tan(math.radians(lat)) + 1 / math.cos(math.radians(lat))) / math.pi) / 2
        return (lon + 180) / 360 * self.scale - self.x0, merc * self.scale - self.y0

    def lonlat_box(self, margin: float) -> tuple[float, float, float, float]:
        def back(px: float, py: float) -> tuple[float, float]:
            lon = (px + self.x0) / self.scale * 360 - 180
            merc = (py + self.y0) / self.scale
            return lon, math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * merc))))

        west, north = back(-margin, -margin)
        east, south = back(EXTENT + margin, EXTENT + margin)
        return west, south, east, north


def to_shape(wkb_geometry):
    """A stored geometry (shapely, read from WKB) with a collection of one member taken as that member."""
    members = getattr(wkb_geometry, "geoms", None)
    return members[0] if members is not None and len(members) == 1 else wkb_geometry


def project(shape, projection: Projection):
    """A shape in degrees in the tile's units."""
    def transform(coords):
        lon, lat = coords[:, 0], np.clip(coords[:, 1], -85.0511287798066, 85.0511287798066)
        merc = (1 - np.log(np.tan(np.radians(lat)) + 1 / np.cos(np.radians(lat))) / np.pi) / 2
        return np.column_stack([(lon + 180) / 360 * projection.scale - projection.x0,
                                merc * projection.scale - projection.y0])

    return shapely.transform(shape, transform)


@dataclass
class Row:
    table: str
    chartid: int
    rcid: int
    scamin: int | None
    shape: object  # degrees
    props: dict


@dataclass
class Chart:
    chartid: int
    name: str
    scale: int | None
    coverage: object  # degrees


@dataclass
class Database:
    """Every row of every layer table and every chart with its coverage, read once."""

    charts: list[Chart]
    rows: list[Row] = field(default_factory=list)

    @classmethod
    def read(cls, path) -> "Database":
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
            charts = {}
            for uid, name, scale in db.execute("SELECT CHART_UID, CHART_NAME, CHART_SCALE FROM CHART_FILE_NAME"):
                charts[uid] = Chart(uid, name, scale if scale and scale > 0 else None, None)
            if "CHART_COVERAGE" in tables:
                coverage = {int(chartid): shapely.from_wkb(bytes.fromhex(wkb)) for chartid, wkb in
                            gdal_reading.spatialite_query(path, "SELECT CHARTID, hex(AsBinary(Geometry))"
                                                                " FROM CHART_COVERAGE WHERE Geometry IS NOT NULL")}
                for chartid, cscl, intu in db.execute("SELECT CHARTID, CSCL, INTU FROM CHART_COVERAGE"):
                    chart = charts[chartid]
                    chart.scale = cscl if cscl and cscl > 0 else NOMINAL.get(intu)
                    chart.coverage = to_shape(coverage[chartid]) if chartid in coverage else None
            # A light's point row carries these attributes of its feature, as the cell gives them.
            lights = {}
            if "FEATURE_ATTRIBUTES" in tables:
                for chartid, rcid, text in db.execute("SELECT CHARTID, RCID, ATTRIBUTES FROM FEATURE_ATTRIBUTES"
                                                      " WHERE OBJL = ?", (LIGHTS,)):
                    given = json.loads(text)
                    lights[chartid, rcid] = {k: given[k] for k in LIGHT_ATTRIBUTES if k in given}
            rows = []
            for table in LAYER_TABLES:
                if table not in tables:
                    continue
                shapes = gdal_reading.stored_geometries(path, table)
                columns = [r[1] for r in db.execute(f'PRAGMA table_info("{table}")')]
                names = [c for c in columns if c not in ("PK_UID", "Geometry")]
                query = f'SELECT PK_UID, {", ".join(names)} FROM "{table}" WHERE Geometry IS NOT NULL'
                for key, *values in db.execute(query):
                    props = {k: v for k, v in zip(names, values) if v is not None}
                    if table == "POINT_COMMON_ICON_10" and props.get("OBJL") == LIGHTS:
                        props.update(lights.get((props["CHARTID"], props["RCID"]), {}))
                    shape = to_shape(shapes[key])
                    rows.append(Row(table, props["CHARTID"], props["RCID"], props.get("SCAMIN"), shape, props))
        for chart in charts.values():
            if chart.coverage is None:
                # A database without CHART_COVERAGE: the extent of the chart's rows.
                shapes = [r.shape for r in rows if r.chartid == chart.chartid]
                if shapes:
                    chart.coverage = box(*shapely.GeometryCollection(shapes).bounds)
        return cls(sorted(charts.values(), key=lambda c: c.chartid), rows)


@dataclass
class Expected:
    """Which charts draw where in one tile, and which rows belong in it."""

    regions: dict  # chartid -> shapely region in tile units
    rows: dict  # table -> {(chartid, rcid): (Row, shape in tile units cut to its region)}
    shown: dict  # chartid -> ("content" or "outline", OVERSCALE)
    projection: Projection
    scale: float

    @classmethod
    def of(cls, database: Database, z: int, x: int, y: int) -> "Expected":
        projection = Projection(z, x, y)
        scale = display_scale(z, tile_centre_lat(z, y))
        frame = box(-BUFFER, -BUFFER, EXTENT + BUFFER, EXTENT + BUFFER)
        order, shown = [], {}
        for chart in database.charts:
            if not chart.scale or chart.coverage is None:
                continue
            zooms = chart_zooms(chart.scale, chart.coverage.bounds)
            if z > zooms.last:
                continue
            outline = z < zooms.floor
            distance, overscale = (0.0, False) if outline else range_distance(chart.scale, scale)
            order.append(((outline, distance, chart.scale, chart.chartid), chart))
            shown[chart.chartid] = ("outline" if outline else "content", int(overscale))
        regions, taken = {}, None
        for _, chart in sorted(order, key=lambda entry: entry[0]):
            mine = project(chart.coverage, projection).intersection(frame)
            if mine.is_empty:
                continue
            region = mine if taken is None else mine.difference(taken)
            taken = mine if taken is None else taken.union(mine)
            if region.area > 1e-6:
                regions[chart.chartid] = region
        west, south, east, north = projection.lonlat_box(BUFFER)
        reach = box(west, south, east, north)
        rows = {}
        for row in database.rows:
            region = regions.get(row.chartid)
            if region is None or shown[row.chartid][0] == "outline" or (row.scamin is not None and scale > row.scamin):
                continue
            if not row.shape.intersects(reach):
                continue
            cut = project(row.shape, projection).intersection(region)
            if not cut.is_empty:
                rows.setdefault(row.table, {})[(row.chartid, row.rcid)] = (row, cut)
        return cls(regions, rows, {c: shown[c] for c in regions}, projection, scale)


# MVT commands, taken apart as written.
MOVE_TO, LINE_TO, CLOSE_PATH = 1, 2, 7


def zigzag(value: int) -> int:
    return (value >> 1) ^ -(value & 1)


@dataclass
class RawFeature:
    layer: str
    type: int  # 1 point, 2 line, 3 polygon
    props: dict
    parts: list  # points: [(x, y)], lines and rings: lists of (x, y); rings without their closing point
    closed: list  # for polygons: whether each ring ended with ClosePath


def raw_features(data: bytes) -> list[RawFeature]:
    from mapbox_vector_tile.Mapbox import vector_tile_pb2

    tile = vector_tile_pb2.tile()
    tile.ParseFromString(data)
    features = []
    for layer in tile.layers:
        assert layer.version == 2 and layer.extent == EXTENT, layer.name
        values = [_value(value) for value in layer.values]
        for feature in layer.features:
            props = {layer.keys[k]: values[v] for k, v in zip(feature.tags[::2], feature.tags[1::2])}
            parts, closed, cursor, i, geometry = [], [], (0, 0), 0, list(feature.geometry)
            while i < len(geometry):
                command, count = geometry[i] & 7, geometry[i] >> 3
                i += 1
                if command == CLOSE_PATH:
                    assert count == 1
                    closed[-1] = True
                    continue
                assert command in (MOVE_TO, LINE_TO), command
                for _ in range(count):
                    cursor = (cursor[0] + zigzag(geometry[i]), cursor[1] + zigzag(geometry[i + 1]))
                    i += 2
                    if command == MOVE_TO and feature.type != 1:
                        parts.append([cursor])
                        closed.append(False)
                    elif command == MOVE_TO:
                        parts.append(cursor)
                    else:
                        parts[-1].append(cursor)
            features.append(RawFeature(layer.name, feature.type, props, parts, closed))
    return features


def _value(value):
    for name in ("string_value", "float_value", "double_value", "int_value", "uint_value", "sint_value",
                 "bool_value"):
        if value.HasField(name):
            return getattr(value, name)
    return None


def ring_area(ring) -> float:
    """Twice the surveyor's area in tile coordinates (positive: clockwise with y down)."""
    return sum(ring[i][0] * ring[(i + 1) % len(ring)][1] - ring[(i + 1) % len(ring)][0] * ring[i][1]
               for i in range(len(ring)))


def feature_shape(feature: RawFeature):
    """A written feature as a shapely geometry in tile units. Polygons are filled as a renderer fills them, by the
    even-odd rule over all the feature's rings: a ring clipped along the buffer's edge may run back and forth along
    it, which a simple-features reading would refuse."""
    if feature.type == 1:
        return MultiPoint(feature.parts)
    if feature.type == 2:
        return MultiLineString(feature.parts)
    rings = [np.array(ring + [ring[0]], dtype=float) for ring in feature.parts]
    faces = shapely.get_parts(shapely.polygonize(shapely.get_parts(
        shapely.union_all([LineString(ring) for ring in rings]))))
    filled = [face for face in faces if _odd(face.representative_point(), rings)]
    return shapely.union_all(filled) if filled else Polygon()


def _odd(point, rings) -> bool:
    """Even-odd: whether a ray from the point crosses the rings' edges an odd number of times."""
    x, y = point.x, point.y
    crossings = 0
    for ring in rings:
        x0, y0, x1, y1 = ring[:-1, 0], ring[:-1, 1], ring[1:, 0], ring[1:, 1]
        straddle = (y0 > y) != (y1 > y)
        at = x0 + (y - y0) * (x1 - x0) / np.where(y1 == y0, 1, y1 - y0)
        crossings += int(np.count_nonzero(straddle & (at > x)))
    return crossings % 2 == 1


def farthest_vertex(shape, other, within) -> float:
    """The largest distance from a vertex of `shape` inside `within` to `other`."""
    coords = shapely.get_coordinates(shape)
    points = [shapely.Point(c) for c in coords if within.covers(shapely.Point(c))]
    return max((other.distance(p) for p in points), default=0.0)


def off_by(drawn, want, visible) -> float:
    """How far the drawn shape strays from the wanted one inside the visible tile: for points and lines the
    farthest vertex of either from the other; for areas the widest part of their difference, measured as the
    distance from the wanted outline beyond which nothing of the difference remains."""
    if drawn.geom_type in ("Point", "MultiPoint", "LineString", "MultiLineString"):
        return max(farthest_vertex(drawn, want, visible), farthest_vertex(want, drawn, visible))
    difference = drawn.symmetric_difference(want).intersection(visible)
    outline = want.boundary
    for width in (0.5, 1, 2, 4, 8, 16, 64, 4096):
        if difference.difference(outline.buffer(width)).area < 0.5:
            return width
    return float("inf")
