"""A chart service over HTTP: vector tiles, their TileJSON, the charts, and a viewer page.

`create_app(db)` is a WSGI application; `keelson serve` runs it in waitress, and any WSGI server runs it as well:

    waitress-serve --threads 8 --call 'keelson.serve:app_from_environment'      # KEELSON_DB=charts.sqlite
    gunicorn -w 2 --threads 8 'keelson.serve:create_app("charts.sqlite")'

Routes:
    /tiles/{z}/{x}/{y}.pbf   an MVT tile (gzip when the client takes it; 204 where nothing is drawn)
    /tilejson.json           TileJSON 3.0.0 of the tiles
    /charts.json             the charts with their scales, editions and zoom ranges
    /feature/{CHARTID}/{RCID}.json   a feature's class and every attribute as the cell gives it
    /, /style.json, /assets/<name>   the viewer (keelson.web)

Nothing of a request but the three tile numbers, each parsed as an integer first, reaches the tile source, and
no path of the request is ever opened. The database is opened read-only.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import sys
import threading
from typing import Callable, Iterable
from urllib.parse import quote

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


class TileModuleMissing(Exception):
    pass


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

    def __init__(self, db: str | os.PathLike) -> None:
        text = os.fspath(db)
        if not database.is_postgres_target(text) and not os.path.isfile(text):
            raise FileNotFoundError(f"no such database: {text}")
        self.db = text
        self.name = database.printable_target(text) if database.is_postgres_target(text) else os.path.basename(text)
        self._lock = threading.Lock()
        self._source = None

    # -- the tile source, opened on first use
    def source(self):
        if self._source is None:
            with self._lock:
                if self._source is None:
                    try:
                        tiles.tile_source_type()
                    except ImportError as error:
                        raise TileModuleMissing(str(error)) from None
                    self._source = tiles.tile_source(self.db)
        return self._source

    def __call__(self, environ: dict, start_response: StartResponse) -> Iterable[bytes]:
        method = environ.get("REQUEST_METHOD", "GET")
        path = environ.get("PATH_INFO", "") or "/"
        if method not in ("GET", "HEAD"):
            status, headers, body = "405 Method Not Allowed", [("Allow", "GET, HEAD")], b"only GET and HEAD\n"
            headers.append(("Content-Type", "text/plain; charset=utf-8"))
        else:
            try:
                status, headers, body = self.route(environ, path)
            except TileModuleMissing as error:
                status, headers, body = self.text("503 Service Unavailable",
                                                  "vector tiles are not available: the tile module keelson._tiles "
                                                  f"is not built into this installation ({error})\n")
            except Exception as error:  # a failing database: said once in the log, the client gets a 500
                print(f"keelson serve: {method} {path}: {type(error).__name__}: {error}",
                      file=environ.get("wsgi.errors", sys.stderr))
                status, headers, body = self.text("500 Internal Server Error", "the tile source failed\n")
        if not status.startswith(("204", "304")):  # these have no body, and say no length
            headers.append(("Content-Length", str(len(body))))
        start_response(status, headers)
        return [b""] if method == "HEAD" else [body]

    @staticmethod
    def text(status: str, message: str) -> tuple[str, list, bytes]:
        return status, [("Content-Type", "text/plain; charset=utf-8")], message.encode("utf-8")

    @staticmethod
    def json_document(document, cache_control: str = DOCUMENT_CACHE_CONTROL) -> tuple[str, list, bytes]:
        body = json.dumps(document, separators=(",", ":")).encode("utf-8")
        return "200 OK", [("Content-Type", JSON_TYPE), ("Cache-Control", cache_control),
                          ("Access-Control-Allow-Origin", "*")], body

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
            return self.json_document(web.style(base_url(environ), self.tilejson(base_url(environ))))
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
            data = source.tile(z, x, y)
        except ValueError as error:
            return self.text("400 Bad Request", f"no tile {z}/{x}/{y}: {error}\n")
        common = [("Cache-Control", TILE_CACHE_CONTROL), ("Access-Control-Allow-Origin", "*"),
                  ("Vary", "Accept-Encoding")]
        digest = hashlib.blake2b(data, digest_size=12).hexdigest()
        plain_etag, gzip_etag = f'"{digest}"', f'"{digest}-gz"'
        use_gzip = bool(data) and accepts_gzip(environ.get("HTTP_ACCEPT_ENCODING"))
        etag = gzip_etag if use_gzip else plain_etag
        if matches_etag(environ.get("HTTP_IF_NONE_MATCH"), (plain_etag, gzip_etag)):
            return "304 Not Modified", [("ETag", etag), *common], b""
        if not data:
            return "204 No Content", [("ETag", etag), *common], b""
        headers = [("Content-Type", MVT_TYPE), ("ETag", etag), *common]
        if use_gzip:
            headers.append(("Content-Encoding", "gzip"))
            return "200 OK", headers, tiles.gzipped(data)
        return "200 OK", headers, data

    def feature(self, path: str) -> tuple[str, list, bytes]:
        """A feature's FEATURE_ATTRIBUTES row as {"class", "attributes"}; only the two integers reach the database."""
        match = FEATURE_PATH.fullmatch(path)
        if match is None:
            return self.text("404 Not Found", "features are at /feature/{CHARTID}/{RCID}.json\n")
        found = self.source().feature(*(int(n) for n in match.groups()))
        if found is None:
            return self.text("404 Not Found", "no such feature\n")
        rcid, _objl, acronym, attributes = found
        return self.json_document({"class": acronym, "rcid": rcid, "attributes": json.loads(attributes)})

    def tilejson(self, base: str) -> dict:
        source = self.source()
        min_zoom, max_zoom = source.zoom_range()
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


def create_app(db: str | os.PathLike) -> App:
    """The WSGI application serving `db` (a SpatiaLite file or a PostgreSQL connection string)."""
    return App(db)


def app_from_environment() -> App:
    """The application of the database named by KEELSON_DB (for servers that call a factory without arguments)."""
    db = os.environ.get("KEELSON_DB")
    if not db:
        raise RuntimeError("set KEELSON_DB to the database to serve")
    return App(db)


def display_host(host: str) -> str:
    return f"[{host}]" if ":" in host and not host.startswith("[") else host


def run(app: App, host: str, port: int, threads: int = 8, announce: Callable[[str], None] = print) -> None:
    """Serves `app` with waitress on host:port until Ctrl-C (which raises KeyboardInterrupt here)."""
    import logging
    import signal

    from waitress.server import create_server

    # Waiting requests are what 8 threads under many clients have; not worth a line each.
    logging.getLogger("waitress.queue").setLevel(logging.ERROR)

    server = create_server(app, host=host, port=port, threads=threads, ident="keelson",
                           clear_untrusted_proxy_headers=True)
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
