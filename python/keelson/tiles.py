"""Mapbox Vector Tiles of a converted database: one tile as bytes, and tiles baked into an MBTiles or PMTiles file.

The tiles come from `keelson._tiles.TileSource` (XYZ scheme, Web Mercator, MVT 2.1). A source is opened once per
database and process and shared by every thread: it holds a read-only connection per thread and releases the GIL
while it encodes, so that threads encode tiles side by side.
"""

from __future__ import annotations

import concurrent.futures
import contextlib
import gzip
import math
import os
import secrets
import signal
import sqlite3
import threading
import time
from collections import deque
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, Sequence

from keelson import database

FORMATS = {".mbtiles": "mbtiles", ".pmtiles": "pmtiles"}
# Beyond this zoom tile numbers outgrow what MVT readers and the formats' indexes take.
MAX_ZOOM = 30
GZIP_LEVEL = 6

_sources: dict[str, object] = {}
_sources_lock = threading.Lock()


def source_key(db: str | os.PathLike) -> str:
    """One name per database: a PostgreSQL connection string as given, a SpatiaLite file by its absolute path."""
    text = os.fspath(db)
    if database.is_postgres_target(text):
        return text
    return str(Path(text).resolve())


def tile_source(db: str | os.PathLike, connections: int | None = None):
    """The TileSource of `db`, opened on first use and then shared by every thread of this process; it holds at
    most `connections` database connections (default: one per core, at least 8), as the call that opened it said."""
    from keelson._tiles import TileSource

    key = source_key(db)
    with _sources_lock:
        source = _sources.get(key)
        if source is None:
            source = TileSource(key, connections or max(8, os.cpu_count() or 1))
            _sources[key] = source
        return source


def vector_tile(db: str | os.PathLike, z: int, x: int, y: int) -> bytes:
    """Tile z/x/y of `db` as an uncompressed MVT, b"" where nothing is drawn; ValueError when z/x/y is out of range."""
    return tile_source(db).tile(z, x, y)


def gzipped(data: bytes) -> bytes:
    # mtime 0: the same tile always gives the same bytes (and ETag).
    return gzip.compress(data, compresslevel=GZIP_LEVEL, mtime=0)


# ---------------------------------------------------------------------------------------------
# Tileset metadata, shared by the baked files and the server's TileJSON.

def tile_in_range(z: int, x: int, y: int) -> bool:
    return 0 <= z <= MAX_ZOOM and 0 <= x < (1 << z) and 0 <= y < (1 << z)


def _mercator_y(lat: float) -> float:
    """Latitude as a fraction of the Web Mercator world's height from the top (0 north, 1 south)."""
    lat = max(-85.0511287798, min(85.0511287798, lat))
    s = math.sin(math.radians(lat))
    return 0.5 - math.log((1 + s) / (1 - s)) / (4 * math.pi)


def center_of(bounds: Sequence[float], min_zoom: int, max_zoom: int) -> list:
    """[lon, lat, zoom]: the middle of `bounds` at the zoom that shows them whole in about 1024 pixels
    (512-pixel tiles), held to min_zoom..max_zoom."""
    west, south, east, north = bounds
    width = max((east - west) / 360.0, 1e-9)
    height = max(_mercator_y(south) - _mercator_y(north), 1e-9)
    fit = math.floor(math.log2(2.0 / max(width, height)))
    zoom = max(min_zoom, min(max_zoom, fit))
    return [round((west + east) / 2, 7), round((south + north) / 2, 7), zoom]


def clipped_bounds(bounds: Sequence[float] | None, bbox: Sequence[float] | None) -> list[float] | None:
    """The database's bounds, within `bbox` when one is given; None when they do not meet."""
    if bounds is None:
        return list(bbox) if bbox is not None else None
    if bbox is None:
        return [float(v) for v in bounds]
    west, south = max(bounds[0], bbox[0]), max(bounds[1], bbox[1])
    east, north = min(bounds[2], bbox[2]), min(bounds[3], bbox[3])
    if west > east or south > north:
        return None
    return [west, south, east, north]


def vector_layers_within(layers: Iterable[dict], min_zoom: int, max_zoom: int) -> list[dict]:
    """The TileJSON vector_layers of the source drawn between min_zoom and max_zoom, their zooms held to that range."""
    kept = []
    for layer in layers:
        low = max(int(layer.get("minzoom", min_zoom)), min_zoom)
        high = min(int(layer.get("maxzoom", max_zoom)), max_zoom)
        if low <= high:
            kept.append({**layer, "minzoom": low, "maxzoom": high})
    return kept


# ---------------------------------------------------------------------------------------------
# Baking

class InterruptedBake(KeyboardInterrupt):
    """Ctrl-C during a bake, after `done` of `total` tiles; nothing was left under the output's name."""

    def __init__(self, done: int, total: int) -> None:
        super().__init__(done, total)
        self.done, self.total = done, total


@dataclass
class BakeSummary:
    path: Path
    tiles: int          # tiles that meet a chart's coverage
    written: int        # of those, the tiles with something drawn
    size: int           # bytes of the file written
    seconds: float


def _temporary_beside(final: Path) -> Path:
    """A new empty file in `final`'s folder under a hidden name of its own (made with the usual file mode)."""
    while True:
        path = final.with_name(f".{final.name}.{secrets.token_hex(4)}.part")
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            return path
        except FileExistsError:
            continue


def _sync_and_rename(temporary: Path, final: Path) -> None:
    fd = os.open(temporary, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(temporary, final)


class MBTilesWriter:
    """MBTiles 1.3 (SQLite): gzip tiles, TMS rows, written under a temporary name and renamed when finished."""

    def __init__(self, final: Path) -> None:
        self.final = final
        self.temporary = _temporary_beside(final)
        self.db = sqlite3.connect(self.temporary, isolation_level=None)
        # The file is not the output until it is renamed: no journal, no syncs until then.
        self.db.execute("PRAGMA journal_mode = OFF")
        self.db.execute("PRAGMA synchronous = OFF")
        self.db.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
        self.db.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)")
        self.db.execute("BEGIN")
        self._rows: list[tuple] = []

    def add(self, z: int, x: int, y: int, data: bytes) -> None:
        self._rows.append((z, x, (1 << z) - 1 - y, data))
        if len(self._rows) >= 256:
            self._flush()

    def _flush(self) -> None:
        self.db.executemany("INSERT INTO tiles VALUES (?, ?, ?, ?)", self._rows)
        self._rows.clear()

    def finish(self, metadata: dict) -> None:
        self._flush()
        self.db.execute("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)")
        rows = [(name, value if isinstance(value, str) else _metadata_text(name, value))
                for name, value in metadata.items()]
        self.db.executemany("INSERT INTO metadata VALUES (?, ?)", rows)
        self.db.execute("COMMIT")
        self.db.close()
        _sync_and_rename(self.temporary, self.final)

    def abort(self) -> None:
        self.db.close()
        self.temporary.unlink(missing_ok=True)


def _metadata_text(name: str, value) -> str:
    import json

    if name in ("bounds", "center"):
        return ",".join(str(v) for v in value)
    if isinstance(value, (dict, list)):
        return json.dumps(value, separators=(",", ":"))
    return str(value)


class PMTilesWriter:
    """PMTiles v3 through the `pmtiles` package: gzip MVT tiles in tile-id order, under a temporary name until
    finished."""

    def __init__(self, final: Path) -> None:
        from pmtiles.writer import Writer

        self.final = final
        self.temporary = _temporary_beside(final)
        self.file = open(self.temporary, "wb")
        self.writer = Writer(self.file)

    def add(self, z: int, x: int, y: int, data: bytes) -> None:
        from pmtiles.tile import zxy_to_tileid

        self.writer.write_tile(zxy_to_tileid(z, x, y), data)

    def finish(self, metadata: dict) -> None:
        from pmtiles.tile import Compression, TileType

        west, south, east, north = metadata["bounds"]
        lon, lat, zoom = metadata["center"]
        header = {
            "tile_type": TileType.MVT, "tile_compression": Compression.GZIP,
            "min_zoom": metadata["minzoom"], "max_zoom": metadata["maxzoom"],
            "min_lon_e7": round(west * 1e7), "min_lat_e7": round(south * 1e7),
            "max_lon_e7": round(east * 1e7), "max_lat_e7": round(north * 1e7),
            "center_zoom": zoom, "center_lon_e7": round(lon * 1e7), "center_lat_e7": round(lat * 1e7),
        }
        document = {key: value for key, value in metadata.items() if key not in ("json",)}
        document["vector_layers"] = metadata["json"]["vector_layers"]
        self.writer.finalize(header, document)
        self.file.close()
        _sync_and_rename(self.temporary, self.final)

    def abort(self) -> None:
        self.file.close()
        self.temporary.unlink(missing_ok=True)


def output_format(out: Path) -> str:
    """"mbtiles" or "pmtiles" from the file name; ValueError for any other."""
    found = FORMATS.get(out.suffix.lower())
    if found is None:
        raise ValueError(f"{out}: the output must end in .mbtiles or .pmtiles")
    return found


def tiles_to_bake(source, min_zoom: int, max_zoom: int, bbox: Sequence[float] | None) -> list[tuple[int, int, int]]:
    """z/x/y of every tile that meets a chart drawn at its zoom, in PMTiles tile-id order (zoom by zoom, along the
    Hilbert curve: neighbours stay together, which also keeps the source's reads local)."""
    from pmtiles.tile import zxy_to_tileid

    found = []
    for z in range(min_zoom, max_zoom + 1):
        xy = source.tiles_meeting_coverage(z, tuple(bbox) if bbox is not None else None)
        found += sorted(((z, x, y) for x, y in xy), key=lambda t: zxy_to_tileid(*t))
    return found


def _database_name(db) -> str:
    text = os.fspath(db)
    return database.printable_target(text) if database.is_postgres_target(text) else Path(text).name


def _encode_chunk(source, chunk: Sequence[tuple[int, int, int]], stop: threading.Event) -> list[bytes | None]:
    """The gzip bytes of each tile of `chunk`, None where nothing is drawn."""
    encoded: list[bytes | None] = []
    for z, x, y in chunk:
        if stop.is_set():
            break
        data = source.tile(z, x, y)
        encoded.append(gzipped(data) if data else None)
    return encoded


@contextlib.contextmanager
def _ctrl_c_sets(flag: threading.Event):
    """Ctrl-C sets `flag` instead of raising KeyboardInterrupt wherever the main thread is: raised inside a
    future's wait, it can leave the wait's lock released twice and surface as a RuntimeError. A caller's own
    SIGINT handler, or a bake off the main thread, is left alone."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
        yield
        return
    previous = signal.signal(signal.SIGINT, lambda *_: flag.set())
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def tileset_metadata(source, name: str, description: str, zooms: tuple[int, int],
                     bbox: Sequence[float] | None) -> dict:
    """The metadata both formats carry: `zooms` are those of the tiles written."""
    min_zoom, max_zoom = zooms
    bounds = clipped_bounds(source.bounds(), bbox) or list(bbox or (-180.0, -85.0511287798, 180.0, 85.0511287798))
    return {
        "name": name,
        "format": "pbf",
        "type": "overlay",
        "version": "1",
        "description": description,
        "minzoom": min_zoom,
        "maxzoom": max_zoom,
        "bounds": [round(v, 7) for v in bounds],
        "center": center_of(bounds, min_zoom, max_zoom),
        "json": {"vector_layers": vector_layers_within(source.vector_layers(), min_zoom, max_zoom)},
    }


def bake(db: str | os.PathLike, out: str | os.PathLike, min_zoom: int, max_zoom: int,
         bbox: Sequence[float] | None = None, *, workers: int | None = None,
         on_progress: Callable[[int, int, int], None] | None = None) -> BakeSummary:
    """Writes the tiles of zooms min_zoom..max_zoom that meet a chart's coverage (within `bbox`, W,S,E,N degrees,
    when given) into `out`, an .mbtiles or .pmtiles file, replacing it only when every tile is written.

    Tiles are encoded on `workers` threads (default: one per core); `on_progress(done, total, z)` is called as they
    are written. Ctrl-C raises InterruptedBake and leaves `out` as it was."""
    start = time.monotonic()
    out = Path(out)
    kind = output_format(out)
    if not 0 <= min_zoom <= max_zoom <= MAX_ZOOM:
        raise ValueError(f"zooms must satisfy 0 <= min-zoom <= max-zoom <= {MAX_ZOOM}")
    source = tile_source(db)
    coordinates = tiles_to_bake(source, min_zoom, max_zoom, bbox)
    total = len(coordinates)
    workers = workers or os.cpu_count() or 1
    chunk_size = 8
    chunks = [coordinates[i:i + chunk_size] for i in range(0, total, chunk_size)]
    stop = threading.Event()  # set by Ctrl-C, or by a failure once the loop has left
    done = written = 0
    low, high = MAX_ZOOM + 1, -1  # the zooms of the tiles written
    writer = None
    executor = concurrent.futures.ThreadPoolExecutor(max_workers=workers, thread_name_prefix="keelson-bake")
    with _ctrl_c_sets(stop):
        try:
            writer = MBTilesWriter(out) if kind == "mbtiles" else PMTilesWriter(out)
            # Chunks are written in order (the formats want tile-id order), a bounded number of them ahead.
            pending: deque = deque()
            next_chunk = 0
            while next_chunk < len(chunks) or pending:
                while next_chunk < len(chunks) and len(pending) < 4 * workers:
                    pending.append((chunks[next_chunk],
                                    executor.submit(_encode_chunk, source, chunks[next_chunk], stop)))
                    next_chunk += 1
                chunk, future = pending.popleft()
                encoded = future.result()
                if stop.is_set():  # Ctrl-C: a chunk cut short is never written
                    raise KeyboardInterrupt
                for (z, x, y), data in zip(chunk, encoded):
                    if data is not None:
                        writer.add(z, x, y, data)
                        written += 1
                        low, high = min(low, z), max(high, z)
                done += len(chunk)
                if on_progress is not None:
                    on_progress(done, total, chunk[-1][0])
            if stop.is_set():
                raise KeyboardInterrupt
            zooms = (low, high) if written else (min_zoom, max_zoom)
            description = f"Nautical chart layers of {_database_name(db)}"
            writer.finish(tileset_metadata(source, out.stem, description, zooms, bbox))
        except BaseException as error:
            stop.set()
            executor.shutdown(wait=True, cancel_futures=True)
            if writer is not None:
                writer.abort()
            if isinstance(error, KeyboardInterrupt):
                raise InterruptedBake(done, total) from None
            raise
    executor.shutdown(wait=True)
    return BakeSummary(out, total, written, out.stat().st_size, time.monotonic() - start)
