"""A chart service over HTTP: vector tiles, their TileJSON, the charts, and a viewer page.

`create_app(db, cors=...)` is a WSGI application; `keelson serve` runs it in waitress with the limits of
SERVER_LIMITS, and any WSGI server runs it as well (the README gives the command lines with the same limits).

Routes:
    /tiles/{z}/{x}/{y}.pbf   an MVT tile (gzip when the client takes it; 204 where nothing is drawn)
    /tilejson.json           TileJSON 3.0.0 of the tiles
    /charts.json             the charts with their scales, editions and zoom ranges
    /feature/{CHARTID}/{RCID}.json   a feature's class and every attribute as the cell gives it
    /, /style.json, /assets/<name>   the viewer (keelson.web)

Nothing of a request but the three tile numbers, each parsed as an integer first, reaches the tile source, and
no path of the request is ever opened. The database is opened read-only. A request with a body is refused (413:
nothing this server answers takes one, so any body is larger than the zero bytes it accepts). A page of another
origin may read the answers only when its origin is given (`cors`), or "*" for any.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import sys
import threading
import time
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Callable, Iterable
from urllib.parse import quote, urlsplit

from keelson import database, tiles, web

TILE_PATH = re.compile(r"/tiles/(\d{1,3})/(\d{1,10})/(\d{1,10})\.pbf")
FEATURE_PATH = re.compile(r"/feature/(\d{1,18})/(\d{1,18})\.json")
ASSET_PATH = re.compile(r"/assets/([A-Za-z0-9][A-Za-z0-9._@-]{0,127})")  # "@2x": high-density sprites
# A Host header as a browser sends it: a name or an IPv4 address, or an IPv6 address in brackets, and a port.
HOST_HEADER = re.compile(r"(?:[A-Za-z0-9.-]{1,253}|\[[0-9A-Fa-f:.]{2,45}\])(?::\d{1,5})?")
TILE_CACHE_CONTROL = "public, max-age=300"
DOCUMENT_CACHE_CONTROL = "no-cache"
MVT_TYPE = "application/vnd.mapbox-vector-tile"
JSON_TYPE = "application/json"

StartResponse = Callable[..., object]

# waitress's limits for `keelson serve` (and the README's waitress-serve line). Idle and half-sent requests hold
# no thread, only a connection: many are allowed, each closed after channel_timeout seconds of silence.
SERVER_LIMITS = {
    "connection_limit": 1000,          # open connections; beyond it new ones wait in the listen backlog
    "backlog": 1024,
    "channel_timeout": 30,             # seconds a connection may stay silent
    "cleanup_interval": 10,            # seconds between looks for silent connections
    "max_request_header_size": 32768,  # the request line and headers (a browser's cookies for the host included)
    "max_request_body_size": 0,        # no route takes a body: waitress answers 413 without reading it
    "asyncore_use_poll": True,         # select() stops at descriptor 1024
}
FILES_KEPT_FREE = 64  # descriptors left for the database connections, the font and the log

# Recent tiles kept for HEAD, If-None-Match and repeated requests: at most this many, and this many bytes.
RECENT_TILES = 512
RECENT_TILE_BYTES = 32 << 20
# Where the database gives no change token (a PostgreSQL database no converter of this version has written) a kept
# tile serves for this long only.
RECENT_TILE_SECONDS = 5.0
# Database connections the tile source holds at most; more requests at once wait for one.
TILE_CONNECTIONS = 8
TILE_CONNECTIONS_VARIABLE = "KEELSON_TILE_CONNECTIONS"


def accepts_gzip(header: str | None) -> bool:
    """Whether an Accept-Encoding header lets the response be gzip: "gzip" (or "x-gzip", or "*" when gzip is not
    named) with a quality above 0."""
    if not header:
        return False
    qualities: dict[str, float] = {}
    for item in header.split(","):
        parts = [p.strip() for p in item.split(";")]
        coding = parts[0].lower()
        if not coding:
            continue
        quality = 1.0
        for parameter in parts[1:]:
            name, _, value = parameter.partition("=")
            if name.strip().lower() == "q":
                try:
                    quality = float(value)
                except ValueError:
                    quality = 0.0
        qualities[coding] = quality
    for coding in ("gzip", "x-gzip"):
        if coding in qualities:
            return qualities[coding] > 0
    return qualities.get("*", 0.0) > 0


def matches_etag(header: str | None, etags: Iterable[str]) -> bool:
    """Whether If-None-Match names one of `etags` (weak comparison, as for GET) or is "*"."""
    if not header:
        return False
    if header.strip() == "*":
        return True
    wanted = set()
    for tag in header.split(","):
        tag = tag.strip()
        if tag.startswith("W/"):
            tag = tag[2:]
        wanted.add(tag)
    return any(etag in wanted for etag in etags)


class App:
    """The WSGI application of one database."""

    def __init__(self, db: str | os.PathLike, cors: Iterable[str] = (), connections: int | None = None) -> None:
        text = os.fspath(db)
        postgres = database.is_postgres_target(text)
        if not postgres and not os.path.isfile(text):
            raise FileNotFoundError(f"no such database: {text}")
        self.db = text
        self.name = database.printable_target(text) if postgres else os.path.basename(text)
        self.cors = frozenset(cors_origin(origin) for origin in cors)
        self.connections = tile_connections(connections)
        self._lock = threading.Lock()
        self._source = None
        self._recent = RecentTiles(self.change_token)
        self._empty: tuple[int, set[str]] | None = None

    # -- the tile source, opened on first use
    def source(self):
        if self._source is None:
            with self._lock:
                if self._source is None:
                    self._source = tiles.tile_source(self.db, self.connections)
        return self._source

    def change_token(self) -> int | None:
        """The database's change token, as the tile source reads it; None when the database cannot tell."""
        return self.source().change_token()

    def __call__(self, environ: dict, start_response: StartResponse) -> Iterable[bytes]:
        method = environ.get("REQUEST_METHOD", "GET")
        path = environ.get("PATH_INFO", "") or "/"
        if method not in ("GET", "HEAD"):
            status, headers, body = "405 Method Not Allowed", [("Allow", "GET, HEAD")], b"only GET and HEAD\n"
            headers.append(("Content-Type", "text/plain; charset=utf-8"))
        elif has_body(environ):
            status, headers, body = self.text("413 Content Too Large", "GET and HEAD take no request body\n")
        else:
            try:
                status, headers, body = self.route(environ, path)
            except Exception as error:  # a failing database: said once in the log, the client gets a 500
                print(f"keelson serve: {method} {path}: {type(error).__name__}: {error}",
                      file=environ.get("wsgi.errors", sys.stderr))
                status, headers, body = self.text("500 Internal Server Error", "the tile source failed\n")
        headers = self.with_cors(environ, headers)
        if not status.startswith(("204", "304")):  # these have no body, and say no length
            headers.append(("Content-Length", str(len(body))))
        start_response(status, headers)
        return [b""] if method == "HEAD" else [body]

    def with_cors(self, environ: dict, headers: list) -> list:
        """`headers` with Access-Control-Allow-Origin for an origin allowed to read the answer: "*" when any is,
        else the request's own Origin (and Vary: Origin, as the answer then depends on it)."""
        if not self.cors:
            return headers
        if "*" in self.cors:
            return [*headers, ("Access-Control-Allow-Origin", "*")]
        kept = [(name, value) for name, value in headers if name.lower() != "vary"]
        vary = [value for name, value in headers if name.lower() == "vary"]
        kept.append(("Vary", ", ".join([*vary, "Origin"])))
        origin = environ.get("HTTP_ORIGIN", "")
        if origin in self.cors:
            kept.append(("Access-Control-Allow-Origin", origin))
        return kept

    @staticmethod
    def text(status: str, message: str) -> tuple[str, list, bytes]:
        return status, [("Content-Type", "text/plain; charset=utf-8")], message.encode("utf-8")

    @staticmethod
    def json_document(document, cache_control: str = DOCUMENT_CACHE_CONTROL) -> tuple[str, list, bytes]:
        body = json.dumps(document, separators=(",", ":")).encode("utf-8")
        return "200 OK", [("Content-Type", JSON_TYPE), ("Cache-Control", cache_control)], body

    def route(self, environ: dict, path: str) -> tuple[str, list, bytes]:
        if path.startswith("/tiles/"):
            match = TILE_PATH.fullmatch(path)
            if match is None:
                return self.text("404 Not Found", "tiles are at /tiles/{z}/{x}/{y}.pbf\n")
            return self.tile(environ, *(int(n) for n in match.groups()))
        if path == "/tilejson.json":
            return self.json_document(self.tilejson(base_url(environ)))
        if path == "/charts.json":
            return self.json_document(self.source().charts())
        if path.startswith("/feature/"):
            return self.feature(path)
        if path == "/style.json":
            return self.json_document(web.style(base_url(environ), self.drawn_tilejson(base_url(environ))))
        if path in ("/", "/index.html"):
            return "200 OK", [("Content-Type", "text/html; charset=utf-8"),
                              ("Cache-Control", DOCUMENT_CACHE_CONTROL)], web.index_html()
        if path.startswith("/assets/"):
            match = ASSET_PATH.fullmatch(path)
            found = web.asset(match.group(1)) if match else None
            if found is None:
                return self.text("404 Not Found", "no such asset\n")
            content_type, body = found
            return "200 OK", [("Content-Type", content_type), ("Cache-Control", "public, max-age=86400")], body
        return self.text("404 Not Found", "not found\n")

    def tile(self, environ: dict, z: int, x: int, y: int) -> tuple[str, list, bytes]:
        if not tiles.tile_in_range(z, x, y):
            return self.text("400 Bad Request", f"no tile {z}/{x}/{y}: x and y run from 0 to 2^z - 1, "
                                                f"z from 0 to {tiles.MAX_ZOOM}\n")
        source = self.source()
        try:
            tile = self._recent.tile((z, x, y), lambda: source.tile(z, x, y))
        except ValueError as error:
            return self.text("400 Bad Request", f"no tile {z}/{x}/{y}: {error}\n")
        common = [("Cache-Control", TILE_CACHE_CONTROL), ("Vary", "Accept-Encoding")]
        plain_etag, gzip_etag = f'"{tile.digest}"', f'"{tile.digest}-gz"'
        use_gzip = bool(tile.data) and accepts_gzip(environ.get("HTTP_ACCEPT_ENCODING"))
        etag = gzip_etag if use_gzip else plain_etag
        if matches_etag(environ.get("HTTP_IF_NONE_MATCH"), (plain_etag, gzip_etag)):
            return "304 Not Modified", [("ETag", etag), *common], b""
        if not tile.data:
            return "204 No Content", [("ETag", etag), *common], b""
        headers = [("Content-Type", MVT_TYPE), ("ETag", etag), *common]
        if use_gzip:
            headers.append(("Content-Encoding", "gzip"))
            return "200 OK", headers, tile.gzipped()
        return "200 OK", headers, tile.data

    def feature(self, path: str) -> tuple[str, list, bytes]:
        """A feature's FEATURE_ATTRIBUTES row as {"class", "rcid", "attributes", "collections"}, each collection it
        belongs to (FEATURE_COLLECTION) as {"class", "name", "members"} (the members' class acronyms, null for one
        the chart lacks); only the two integers reach the database."""
        match = FEATURE_PATH.fullmatch(path)
        if match is None:
            return self.text("404 Not Found", "features are at /feature/{CHARTID}/{RCID}.json\n")
        found = self.source().feature(*(int(n) for n in match.groups()))
        if found is None:
            return self.text("404 Not Found", "no such feature\n")
        rcid, _objl, acronym, attributes, collections = found
        return self.json_document({
            "class": acronym, "rcid": rcid, "attributes": json.loads(attributes),
            "collections": [{"class": collection, "name": name, "members": [member or None for member in members]}
                            for collection, name, members in collections]})

    def drawn_tilejson(self, base: str) -> dict:
        """The TileJSON without the layers whose tables hold no row, for the style: a style layer over a table no
        tile holds would be parsed and kept by the page for nothing."""
        tilejson = self.tilejson(base)
        empty = self.empty_tables()
        tilejson["vector_layers"] = [layer for layer in tilejson["vector_layers"] if layer["id"] not in empty]
        return tilejson

    def empty_tables(self) -> set[str]:
        """The layer tables without rows: asked again when the SQLite file changed, or after a few seconds."""
        key = self.change_token()
        with self._lock:
            if key is not None and self._empty is not None and self._empty[0] == key:
                return self._empty[1]
        try:
            db = database.connect(self.db)
            try:
                empty = database.empty_layer_tables(db)
            finally:
                db.close()
        except Exception:  # the tile source answers for the database; without this list the style is only larger
            return set()
        if key is not None:
            with self._lock:
                self._empty = (key, empty)
        return empty

    def tilejson(self, base: str) -> dict:
        source = self.source()
        min_zoom, max_zoom = source.zoom_range() or (0, 0)  # no chart: one empty tile at zoom 0
        bounds = tiles.clipped_bounds(source.bounds(), None) or [-180.0, -85.0511287798, 180.0, 85.0511287798]
        return {
            "tilejson": "3.0.0",
            "name": self.name,
            "description": f"Nautical chart layers of {self.name}",
            "scheme": "xyz",
            "tiles": [base + "/tiles/{z}/{x}/{y}.pbf"],
            "vector_layers": tiles.vector_layers_within(source.vector_layers(), min_zoom, max_zoom),
            "minzoom": min_zoom,
            "maxzoom": max_zoom,
            "bounds": [round(v, 7) for v in bounds],
            "center": tiles.center_of(bounds, min_zoom, max_zoom),
        }


def has_body(environ: dict) -> bool:
    """Whether the request says it carries a body: a Content-Length other than 0, or a Transfer-Encoding."""
    return environ.get("CONTENT_LENGTH", "").strip() not in ("", "0") or "HTTP_TRANSFER_ENCODING" in environ


def cors_origin(text: str) -> str:
    """An origin pages may read the answers from, as browsers send it in Origin: scheme://host[:port] in lower case,
    without a default port; or "*" for any. ValueError for anything else."""
    if text == "*":
        return text
    parts = urlsplit(text)
    try:
        port = parts.port
    except ValueError:
        port = -1
    if (parts.scheme not in ("http", "https") or not parts.hostname or parts.path not in ("", "/") or parts.query
            or parts.fragment or "@" in parts.netloc or port == -1 or text != text.strip()):
        raise ValueError(f"not an origin (scheme://host[:port], or *): {text!r}")
    host = parts.hostname if ":" not in parts.hostname else f"[{parts.hostname}]"
    default = {"http": 80, "https": 443}[parts.scheme]
    return f"{parts.scheme}://{host}" + (f":{port}" if port is not None and port != default else "")


@dataclass
class RecentTile:
    data: bytes
    generation: int | None
    made: float
    digest: str = field(init=False)
    _gzipped: bytes | None = None

    def __post_init__(self) -> None:
        self.digest = hashlib.blake2b(self.data, digest_size=12).hexdigest()

    def gzipped(self) -> bytes:
        if self._gzipped is None:
            self._gzipped = tiles.gzipped(self.data)
        return self._gzipped

    def size(self) -> int:
        return len(self.data) * 2  # room for its gzip bytes too


class RecentTiles:
    """The tiles served last, by z/x/y, while the database has not changed since they were made (`changes`, its
    change token) or, where it gives none, for RECENT_TILE_SECONDS: a HEAD, an If-None-Match or the same tile
    asked again does not encode it again. Bounded by RECENT_TILES and RECENT_TILE_BYTES."""

    def __init__(self, changes: Callable[[], int | None] | None) -> None:
        self.changes = changes
        self._lock = threading.Lock()
        self._tiles: OrderedDict[tuple[int, int, int], RecentTile] = OrderedDict()
        self._bytes = 0

    def tile(self, key: tuple[int, int, int], make: Callable[[], bytes]) -> RecentTile:
        generation = self.changes() if self.changes is not None else None  # read before the tile is made
        now = time.monotonic()
        with self._lock:
            found = self._tiles.get(key)
            if found is not None and self._current(found, generation, now):
                self._tiles.move_to_end(key)
                return found
        tile = RecentTile(make(), generation, now)
        with self._lock:
            previous = self._tiles.pop(key, None)
            if previous is not None:
                self._bytes -= previous.size()
            self._tiles[key] = tile
            self._bytes += tile.size()
            while len(self._tiles) > RECENT_TILES or self._bytes > RECENT_TILE_BYTES:
                self._bytes -= self._tiles.popitem(last=False)[1].size()
        return tile

    def _current(self, tile: RecentTile, generation: int | None, now: float) -> bool:
        if generation is None or tile.generation is None:
            return now - tile.made < RECENT_TILE_SECONDS
        return tile.generation == generation


def base_url(environ: dict) -> str:
    """scheme://host[:port] the client reached: its Host header when it is a plain host name, else the server's
    own name and port."""
    scheme = environ.get("wsgi.url_scheme", "http")
    host = environ.get("HTTP_HOST", "")
    if not HOST_HEADER.fullmatch(host):
        host = environ.get("SERVER_NAME", "localhost")
        port = environ.get("SERVER_PORT", "")
        if ":" in host and not host.startswith("["):
            host = f"[{host}]"
        if port and port != {"http": "80", "https": "443"}.get(scheme):
            host = f"{host}:{port}"
    return f"{scheme}://{quote(host, safe='[]:.-')}"


def create_app(db: str | os.PathLike, cors: Iterable[str] = (), connections: int | None = None) -> App:
    """The WSGI application serving `db` (a SpatiaLite file or a PostgreSQL connection string); pages of the
    origins in `cors` ("*": any) may read its answers; its tiles are read over at most `connections` database
    connections (default: KEELSON_TILE_CONNECTIONS, else TILE_CONNECTIONS). ValueError for a malformed origin or
    a number of connections below 1."""
    return App(db, cors, connections)


def tile_connections(given: int | None = None) -> int:
    """The cap on the tile source's connections: `given`, else KEELSON_TILE_CONNECTIONS, else TILE_CONNECTIONS."""
    if given is None:
        text = os.environ.get(TILE_CONNECTIONS_VARIABLE, "").strip()
        if not text:
            return TILE_CONNECTIONS
        try:
            given = int(text)
        except ValueError:
            raise ValueError(f"{TILE_CONNECTIONS_VARIABLE} must be a whole number, not {text!r}") from None
    if given < 1:
        raise ValueError(f"at least one tile connection is needed, not {given}")
    return given


def app_from_environment() -> App:
    """The application of the database named by KEELSON_DB, readable by the origins listed (separated by spaces)
    in KEELSON_CORS, for servers that call a factory without arguments; KEELSON_TILE_CONNECTIONS caps its
    database connections."""
    db = os.environ.get("KEELSON_DB")
    if not db:
        raise RuntimeError("set KEELSON_DB to the database to serve")
    return App(db, os.environ.get("KEELSON_CORS", "").split())


def display_host(host: str) -> str:
    return f"[{host}]" if ":" in host and not host.startswith("[") else host


def connection_limit() -> int:
    """SERVER_LIMITS' connection_limit, with the descriptors it needs: the soft limit of open files is raised
    toward the hard one where it is lower, and the connections held below what remains."""
    import resource

    wanted = SERVER_LIMITS["connection_limit"] + FILES_KEPT_FREE
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        raised = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (raised, hard))
            soft = raised
        except (ValueError, OSError):
            pass
    if soft == resource.RLIM_INFINITY:
        return SERVER_LIMITS["connection_limit"]
    return max(16, min(SERVER_LIMITS["connection_limit"], soft - FILES_KEPT_FREE))


def run(app: App, host: str, port: int, threads: int = 8, announce: Callable[[str], None] = print) -> None:
    """Serves `app` with waitress on host:port until Ctrl-C (which raises KeyboardInterrupt here)."""
    import logging
    import signal

    from waitress.server import create_server

    # Waiting requests are what 8 threads under many clients have; not worth a line each.
    logging.getLogger("waitress.queue").setLevel(logging.ERROR)

    server = create_server(app, host=host, port=port, threads=threads, ident="keelson",
                           clear_untrusted_proxy_headers=True,
                           **{**SERVER_LIMITS, "connection_limit": connection_limit()})
    interrupted = []

    def on_interrupt(signum, frame):
        interrupted.append(signum)
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, on_interrupt)
    try:
        announce(f"http://{display_host(host)}:{server.effective_port}/")
        server.run()  # waitress ends its loop on KeyboardInterrupt and closes its sockets
    finally:
        signal.signal(signal.SIGINT, previous)
        server.close()
    if interrupted:
        raise KeyboardInterrupt
