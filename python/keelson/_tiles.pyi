"""Mapbox Vector Tiles from a keelson SpatiaLite or PostGIS database (the C++ module keelson._tiles)."""

from typing import Any

__version__: str

def is_postgres_target(target: str) -> bool:
    """True when `target` names a PostgreSQL database (a postgresql:// or postgres:// URI, or libpq keywords)."""

def conninfo(target: str) -> list[tuple[str, str]] | None:
    """The (keyword, value) pairs libpq reads from a connection string (URI or keywords); None when it cannot."""

class TileSource:
    """A database opened read-only for tiles; one source serves many threads at once (a connection each)."""

    def __init__(self, db: str) -> None:
        """`db`: a SpatiaLite file or a PostgreSQL connection string. RuntimeError when it cannot be read."""
    def tile(self, z: int, x: int, y: int) -> bytes:
        """Tile z/x/y (XYZ, Web Mercator) as uncompressed MVT 2.1; b"" when nothing is drawn there.
        ValueError when z/x/y is outside the grid (zoom 0-30)."""
    def vector_layers(self) -> list[dict[str, Any]]:
        """TileJSON vector_layers: {"id", "fields": {column: "Number" | "String"}, "minzoom", "maxzoom"}."""
    def bounds(self) -> tuple[float, float, float, float] | None:
        """West, south, east, north of all charts' coverage; None without charts."""
    def zoom_range(self) -> tuple[int, int] | None:
        """The lowest and highest zoom at which any chart is drawn; None without charts."""
    def charts(self) -> list[dict[str, Any]]:
        """Each chart: CHARTID, CHART_NAME, CSCL, INTU, EDTN, UPDN (None when not recorded), bounds, minzoom, maxzoom."""
    def tiles_meeting_coverage(
        self, z: int, bbox: tuple[float, float, float, float] | None = None
    ) -> list[tuple[int, int]]:
        """The (x, y) of zoom z (within bbox: west, south, east, north) that meet a chart drawn at z."""
    def feature(
        self, chart: int, rcid: int
    ) -> tuple[int, int, str, str, list[tuple[str, str, list[str]]]] | None:
        """(rcid, OBJL, class acronym, attributes as a JSON object text, collections) of the chart's feature record
        `rcid` (FEATURE_ATTRIBUTES), or where there is none the SOUNDG feature of a sounding row's id; None when
        absent. Each collection the feature belongs to (FEATURE_COLLECTION; none in a database without it) is
        (class acronym, OBJNAM or "", its members' class acronyms in FFPT order, "" for one the chart lacks)."""
    def close(self) -> None:
        """Closes the idle connections; calls after it raise RuntimeError."""
