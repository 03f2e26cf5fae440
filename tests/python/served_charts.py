"""Databases of real charts for the tile baker's and the server's tests, and a reading of their tiles."""

from __future__ import annotations

import shutil
import sqlite3
import subprocess
import sys
from pathlib import Path

from conftest import GDAL_DATA, cell_path

# A harbour chart (1:12,000) at Boston and an approach chart (1:80,000) of Chesapeake Bay.
CELLS = ("US5BOSCD", "US4MD81M")
# Tiles inside the Boston harbour chart, and inside the approach chart south of Annapolis.
BOSTON = (-71.03, 42.31, -70.96, 42.37)
CHESAPEAKE = (-76.45, 38.80, -76.35, 38.90)


def keelson(*args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "keelson", *map(str, args)], capture_output=True, text=True)


def cell_folder(folder: Path, names=CELLS) -> Path:
    """The base cells alone, each in a folder of its own (no update files beside them)."""
    for name in names:
        (folder / name).mkdir(parents=True, exist_ok=True)
        shutil.copyfile(cell_path(name), folder / name / f"{name}.000")
    return folder


def convert(db: Path, *inputs) -> None:
    result = keelson("convert", db, *inputs, "--resources", GDAL_DATA)
    assert result.returncode == 0, result.stdout + result.stderr


def layer_tables(db: Path) -> list[str]:
    with sqlite3.connect(db) as connection:
        names = [name for (name,) in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB '*_10' ORDER BY name")]
    connection.close()
    return names


def as_written_before_coverage(db: Path) -> None:
    """Makes `db` a database as the converter wrote it before SCAMIN and CHART_COVERAGE: without the table, its
    spatial index and registration, and without the column (plain SQL: SpatiaLite's own functions are not needed)."""
    connection = sqlite3.connect(db)
    try:
        tables = {name for (name,) in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        if "CHART_COVERAGE" in tables:
            connection.execute("DROP TABLE idx_CHART_COVERAGE_Geometry")
            connection.execute("DROP TABLE CHART_COVERAGE")
            for registry in ("geometry_columns", "geometry_columns_auth", "geometry_columns_statistics",
                             "geometry_columns_field_infos", "geometry_columns_time"):
                if registry in tables:
                    connection.execute(f"DELETE FROM {registry} WHERE lower(f_table_name) = 'chart_coverage'")
        for table in layer_tables(db):
            columns = [row[1] for row in connection.execute(f'PRAGMA table_info("{table}")')]
            if "SCAMIN" in columns:
                connection.execute(f'ALTER TABLE "{table}" DROP COLUMN "SCAMIN"')
        connection.commit()
    finally:
        connection.close()


def drawn_tiles(db: Path, min_zoom: int, max_zoom: int, bbox) -> dict[tuple[int, int, int], bytes]:
    """Every tile of the zooms meeting `bbox` and a chart's coverage where something is drawn, from a TileSource
    of its own."""
    from keelson._tiles import TileSource

    source = TileSource(str(db))
    try:
        found = {}
        for z in range(min_zoom, max_zoom + 1):
            for x, y in source.tiles_meeting_coverage(z, bbox):
                data = source.tile(z, x, y)
                if data:
                    found[(z, x, y)] = data
        return found
    finally:
        source.close()


def tiles_over(z: int, bbox) -> list[tuple[int, int, int]]:
    """The tiles of zoom z over `bbox` (W, S, E, N degrees), whatever is drawn there."""
    import math

    def tile_of(lon, lat):
        n = 1 << z
        s = math.sin(math.radians(lat))
        return int((lon + 180) / 360 * n), int((0.5 - math.log((1 + s) / (1 - s)) / (4 * math.pi)) * n)

    (x0, y0), (x1, y1) = tile_of(bbox[0], bbox[3]), tile_of(bbox[2], bbox[1])
    return [(z, x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)]
