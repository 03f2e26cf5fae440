"""Mapbox Vector Tiles of a converted database: one tile as bytes, and tiles baked into an MBTiles or PMTiles file.

The tiles come from `keelson._tiles.TileSource` (XYZ scheme, Web Mercator, MVT 2.1). A source is opened once per
database and process and shared by every thread: it holds a read-only connection per thread and releases the GIL
while it encodes, so that threads encode tiles side by side.

`bake` encodes on this process's threads, or on the workers of a Dask cluster (`scheduler=`): each worker opens
the source with its own per-process TileSource and sends back a chunk's gzip tiles, and this process writes them in
the order a one-machine bake does, so that both give the same file. Every tile crosses the network once, into one
process that lists the pyramid and writes it: writing takes a small share of a tile's cost (tens of thousands of
tiles a second), so this scales to some tens of workers. A worldwide bake on many more would be bounded by that one
process's link and disk and by its list of tiles (all of them, in memory): there the workers would write part files
of their blocks onto shared storage and the client merge them in tile-id order.
"""

from __future__ import annotations

import concurrent.futures
import contextlib
import ctypes
import gzip
import itertools
import math
import os
import secrets
import sqlite3
import threading
import time
from collections import deque
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, Sequence

from keelson import database
from keelson.cluster import ClusterError, client_for
from keelson.interruption import ctrl_c_sets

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


# On a Dask worker: each database's TileSource with the bake it was opened for.
_bake_sources: dict[str, tuple[str, object]] = {}


def encode_on_worker(db: str, bake: str, chunk: Sequence[tuple[int, int, int]]) -> list[bytes | None]:
    """A Dask task: `chunk` encoded by this worker process's TileSource of `db`. Workers outlive bakes: the source
    is opened anew for each bake (`bake` names it), so that a database replaced since the last one is read as the
    bake's own process reads it, and the one before is closed once its last task lets go of it."""
    from keelson._tiles import TileSource

    _keep_freed_heap()
    with _sources_lock:
        held = _bake_sources.get(db)
        if held is None or held[0] != bake:
            held = _bake_sources[db] = (bake, TileSource(db))
    return _encode_chunk(held[1], chunk, threading.Event())


_M_TRIM_THRESHOLD = -1  # glibc's mallopt parameter
_heap_checked = False


def _keep_freed_heap() -> None:
    """Dask's nanny starts its workers with MALLOC_TRIM_THRESHOLD_=65536: glibc then gives freed memory back to the
    system after nearly every tile and takes it again for the next, and a worker encodes some 40% slower than a
    thread of the one-machine bake. A worker that bakes keeps up to 64 MiB of freed heap instead (glibc's own
    ceiling for that threshold)."""
    global _heap_checked
    if _heap_checked:
        return
    _heap_checked = True
    if "MALLOC_TRIM_THRESHOLD_" not in os.environ:
        return
    try:
        ctypes.CDLL(None).mallopt(_M_TRIM_THRESHOLD, 64 << 20)
    except (OSError, AttributeError):  # not glibc
        pass


class _ThreadEncoder:
    """Chunks of tiles encoded on this process's threads."""

    def __init__(self, source, workers: int, stop: threading.Event) -> None:
        self.source, self.stop = source, stop
        self.ahead = 4 * workers
        self.executor = concurrent.futures.ThreadPoolExecutor(max_workers=workers, thread_name_prefix="keelson-bake")

    def chunk_tiles(self, total: int) -> int:
        return 8

    def submit(self, chunk):
        return self.executor.submit(_encode_chunk, self.source, chunk, self.stop)

    def result(self, future) -> list[bytes | None]:
        return future.result()  # Ctrl-C sets `stop`, which cuts the encoding short

    def close(self, cancel: bool) -> None:
        self.executor.shutdown(wait=True, cancel_futures=cancel)


class _ClusterEncoder:
    """Chunks of tiles encoded as tasks on a Dask cluster's workers. A worker lost mid-run has its tasks run again
    elsewhere (the scheduler knows what each task needs), and a task that fails is tried again before the bake
    fails."""

    retries = 2

    def __init__(self, scheduler, db: str, stop: threading.Event) -> None:
        self.db, self.stop = db, stop
        if isinstance(scheduler, str):
            self.client, self.own_client = client_for(scheduler, "baking on a Dask cluster"), True
        else:  # a distributed.Client of the caller's
            self.client, self.own_client = scheduler, False
        self.threads = max(1, sum(self.client.nthreads().values()))
        self.ahead = max(8, 4 * self.threads)
        self.prefix = f"keelson-tiles-{secrets.token_hex(6)}"  # keys of this bake alone on a shared scheduler
        self.count = 0
        self.futures: set = set()
        self.finished = threading.Condition()  # notified as each task finishes

    def chunk_tiles(self, total: int) -> int:
        # Up to about a second of a worker's work (a tile takes a millisecond or a few), so that the scheduler's
        # cost per task stays small beside it; a small bake still gets some eight tasks per worker thread, so that
        # none waits on another's last task for long.
        return min(1024, max(16, -(-total // (8 * self.threads))))

    def submit(self, chunk):
        self.count += 1
        future = self.client.submit(encode_on_worker, self.db, self.prefix, list(chunk),
                                    key=f"{self.prefix}-{self.count}",
                                    retries=self.retries, pure=False)
        future.add_done_callback(self._notify)
        self.futures.add(future)
        return future

    def result(self, future) -> list[bytes | None]:
        with self.finished:
            while not future.done() and not self.stop.is_set():
                self.finished.wait(0.1)  # Ctrl-C only sets `stop`: it is seen within this wait
        if self.stop.is_set():  # the chunk is not waited for
            return []
        self.futures.discard(future)
        return future.result()

    def _notify(self, _future) -> None:
        with self.finished:
            self.finished.notify_all()

    def close(self, cancel: bool) -> None:
        try:
            if cancel and self.futures:
                self.client.cancel(list(self.futures))
        finally:
            self.futures.clear()
            if self.own_client:
                self.client.close()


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
         on_progress: Callable[[int, int, int], None] | None = None, scheduler=None,
         chunk_tiles: int | None = None) -> BakeSummary:
    """Writes the tiles of zooms min_zoom..max_zoom that meet a chart's coverage (within `bbox`, W,S,E,N degrees,
    when given) into `out`, an .mbtiles or .pmtiles file, replacing it only when every tile is written.

    Tiles are encoded on `workers` threads (default: one per core), or with `scheduler` (a Dask scheduler's
    address, tcp://HOST:8786, or a distributed.Client) on that cluster's workers, which need the keelson package
    and `db` under the same name; the file is the same either way. `chunk_tiles` is the number of tiles encoded
    together. `on_progress(done, total, z)` is called as they are written. Ctrl-C raises InterruptedBake and
    leaves `out` as it was; ClusterError when the cluster cannot be used."""
    start = time.monotonic()
    out = Path(out)
    kind = output_format(out)
    if not 0 <= min_zoom <= max_zoom <= MAX_ZOOM:
        raise ValueError(f"zooms must satisfy 0 <= min-zoom <= max-zoom <= {MAX_ZOOM}")
    source = tile_source(db)
    coordinates = tiles_to_bake(source, min_zoom, max_zoom, bbox)
    total = len(coordinates)
    stop = threading.Event()  # set by Ctrl-C, or by a failure once the loop has left
    if scheduler is None:
        encoder = _ThreadEncoder(source, workers or os.cpu_count() or 1, stop)
    else:
        encoder = _ClusterEncoder(scheduler, source_key(db), stop)
    chunk_size = chunk_tiles or encoder.chunk_tiles(total)
    chunks = []  # runs of one zoom along the tile-id order: compact blocks of tiles, which read nearby rows
    for _, run in itertools.groupby(coordinates, key=lambda t: t[0]):
        run = list(run)
        chunks += [run[i:i + chunk_size] for i in range(0, len(run), chunk_size)]
    done = written = 0
    low, high = MAX_ZOOM + 1, -1  # the zooms of the tiles written
    writer = None
    with ctrl_c_sets(stop):
        try:
            writer = MBTilesWriter(out) if kind == "mbtiles" else PMTilesWriter(out)
            # Chunks are written in order (the formats want tile-id order), a bounded number of them ahead.
            pending: deque = deque()
            next_chunk = 0
            while next_chunk < len(chunks) or pending:
                while next_chunk < len(chunks) and len(pending) < encoder.ahead:
                    pending.append((chunks[next_chunk], encoder.submit(chunks[next_chunk])))
                    next_chunk += 1
                chunk, future = pending.popleft()
                encoded = encoder.result(future)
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
            encoder.close(cancel=True)
            if writer is not None:
                writer.abort()
            if isinstance(error, KeyboardInterrupt):
                raise InterruptedBake(done, total) from None
            raise
    encoder.close(cancel=False)
    return BakeSummary(out, total, written, out.stat().st_size, time.monotonic() - start)
