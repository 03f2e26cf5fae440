"""A stand-in for keelson._tiles with its API, over a made-up chart, for the baker's and the server's own tests.

Each tile that meets the chart holds one point feature whose properties name the tile (z, x, y); every
fifth tile along x + y has nothing drawn (b""), as a tile over a hole in the coverage would.
"""

from __future__ import annotations

import math
import os
import sys
import threading
import time

import mapbox_vector_tile
from keelson._tiles import is_postgres_target  # the module's own rule, kept when the stand-in takes its name

BOUNDS = (-71.10, 42.30, -70.90, 42.40)
ZOOMS = (8, 16)
LAYER = "POINT_COMMON_ICON_10"
# Seconds each tile takes, for tests that interrupt a bake.
DELAY = float(os.environ.get("KEELSON_STANDIN_DELAY", "0"))


def tile_of(z: int, lon: float, lat: float) -> tuple[int, int]:
    n = 1 << z
    x = int((lon + 180) / 360 * n)
    s = math.sin(math.radians(lat))
    y = int((0.5 - math.log((1 + s) / (1 - s)) / (4 * math.pi)) * n)
    return min(max(x, 0), n - 1), min(max(y, 0), n - 1)


def empty(x: int, y: int) -> bool:
    return (x + y) % 5 == 0


class TileSource:
    def __init__(self, db: str, connections: int = 8) -> None:
        if not os.path.exists(db):
            raise RuntimeError(f"cannot open {db}")
        self.db = db
        self.connections = connections
        self.calls = 0
        self._lock = threading.Lock()
        self._watch = None

    def change_token(self):
        """As the module answers for a SQLite file: PRAGMA data_version on a connection of its own."""
        import sqlite3

        with self._lock:
            if self._watch is None:
                self._watch = sqlite3.connect(self.db, check_same_thread=False)
            return self._watch.execute("PRAGMA data_version").fetchone()[0]

    def _range(self, z, bbox=None):
        west, south, east, north = BOUNDS
        if bbox is not None:
            west, south = max(west, bbox[0]), max(south, bbox[1])
            east, north = min(east, bbox[2]), min(north, bbox[3])
            if west > east or south > north:
                return None
        x0, y0 = tile_of(z, west, north)
        x1, y1 = tile_of(z, east, south)
        return x0, y0, x1, y1

    def tile(self, z: int, x: int, y: int) -> bytes:
        if not (0 <= z <= 30 and 0 <= x < (1 << z) and 0 <= y < (1 << z)):
            raise ValueError(f"tile {z}/{x}/{y} out of range")
        with self._lock:
            self.calls += 1
        if DELAY:
            time.sleep(DELAY)
        x0, y0, x1, y1 = self._range(z)
        if not (ZOOMS[0] <= z <= ZOOMS[1] and x0 <= x <= x1 and y0 <= y <= y1) or empty(x, y):
            return b""
        layer = {"name": LAYER, "features": [
            {"geometry": "POINT(2048 2048)", "properties": {"z": z, "x": x, "y": y, "NAME": "centre"}}]}
        return mapbox_vector_tile.encode([layer], default_options={"y_coord_down": True})

    def vector_layers(self) -> list[dict]:
        return [{"id": LAYER, "fields": {"z": "Number", "x": "Number", "y": "Number", "NAME": "String"},
                 "minzoom": ZOOMS[0], "maxzoom": ZOOMS[1]},
                {"id": "CHART_COVERAGE", "fields": {"CHARTID": "Number"}, "minzoom": ZOOMS[0], "maxzoom": ZOOMS[1]}]

    def bounds(self):
        return BOUNDS

    def zoom_range(self):
        return ZOOMS

    def charts(self) -> list[dict]:
        return [{"CHARTID": 1, "CHART_NAME": "STANDIN.000", "CSCL": 12000, "INTU": 5, "EDTN": 1, "UPDN": None,
                 "bounds": list(BOUNDS), "minzoom": ZOOMS[0], "maxzoom": ZOOMS[1]}]

    def tiles_meeting_coverage(self, z: int, bbox=None) -> list[tuple[int, int]]:
        if not ZOOMS[0] <= z <= ZOOMS[1]:
            return []
        found = self._range(z, bbox)
        if found is None:
            return []
        x0, y0, x1, y1 = found
        return [(x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)]

    def close(self) -> None:
        pass


def install() -> None:
    """Makes `keelson._tiles` this module in this process."""
    import keelson

    module = sys.modules[__name__]
    sys.modules["keelson._tiles"] = module
    keelson._tiles = module


def fixture():
    """A pytest fixture body: the stand-in as keelson._tiles for one test, and no TileSource cached before or
    after it."""
    import pytest

    @pytest.fixture
    def standin(monkeypatch):
        import keelson
        from keelson import tiles

        monkeypatch.setitem(sys.modules, "keelson._tiles", sys.modules[__name__])
        monkeypatch.setattr(keelson, "_tiles", sys.modules[__name__], raising=False)
        monkeypatch.setattr(tiles, "_sources", {})
        return sys.modules[__name__]

    return standin


if __name__ == "__main__":
    # The keelson command with the stand-in: python tile_standin.py tiles DB OUT ...
    install()
    from keelson.cli import entry

    sys.argv[0] = "keelson"
    entry()


def expected_tiles(min_zoom: int, max_zoom: int, bbox=None) -> set[tuple[int, int, int]]:
    """z/x/y of the tiles with something drawn, as a baker should write them."""
    source = TileSource(__file__)
    return {(z, x, y) for z in range(min_zoom, max_zoom + 1) for x, y in source.tiles_meeting_coverage(z, bbox)
            if not empty(x, y)}
