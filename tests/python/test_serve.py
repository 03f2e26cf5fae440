"""The chart server: its routes as a WSGI application, and `keelson serve` as a process over real charts, under
concurrent clients, beside a conversion writing into its database, and under Ctrl-C.

The routes' own rules (paths, encodings, ETags) are checked over the stand-in of tile_standin.py, a tile source
that counts its calls; what is served, over real charts.
"""

from __future__ import annotations

import concurrent.futures
import gzip
import http.client
import io
import json
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import served_charts
import tile_standin
from keelson import serve, tiles

standin = tile_standin.fixture()
STANDIN = Path(tile_standin.__file__)


@pytest.fixture
def db(tmp_path):
    path = tmp_path / "charts.sqlite"
    path.write_bytes(b"")
    return path


def drawn_tile(z=14) -> tuple[int, int, int]:
    return min(key for key in tile_standin.expected_tiles(z, z))


def empty_tile(z=14) -> tuple[int, int, int]:
    source = tile_standin.TileSource(tile_standin.__file__)
    return next((z, x, y) for x, y in sorted(source.tiles_meeting_coverage(z)) if tile_standin.empty(x, y))


def call(app, path: str, method: str = "GET", **headers) -> tuple[int, dict, bytes]:
    """One request straight to the WSGI application: status, headers, body."""
    environ = {"REQUEST_METHOD": method, "PATH_INFO": path, "QUERY_STRING": "", "SERVER_NAME": "charts.example",
               "SERVER_PORT": "8080", "wsgi.url_scheme": "http", "wsgi.errors": io.StringIO(),
               "wsgi.input": io.BytesIO()}
    # Content-Length and Content-Type come without the HTTP_ prefix, as WSGI puts them.
    environ.update({(name.upper() if name in ("content_length", "content_type") else "HTTP_" + name.upper()): value
                    for name, value in headers.items()})
    answer = {}

    def start_response(status, response_headers, exc_info=None):
        answer["status"] = int(status.split()[0])
        answer["headers"] = dict(response_headers)

    body = b"".join(app(environ, start_response))
    return answer["status"], answer["headers"], body


# Paths that must not reach the tile source, and what each gets.
BAD_PATHS = {
    "/tiles/a/b/c.pbf": 404,
    "/tiles/-1/0/0.pbf": 404,
    "/tiles/1.5/0/0.pbf": 404,
    "/tiles/1/0/0": 404,
    "/tiles/1/0/0.png": 404,
    "/tiles/1/0/0.pbf/extra": 404,
    "/tiles/1/0/0.pbf;x": 404,
    "/tiles/1/0/0 OR 1=1.pbf": 404,
    "/tiles/1/0/0'); DROP TABLE x;--.pbf": 404,
    "/tiles/1/0/0.pbf\x00": 404,
    "/tiles/0/1/0.pbf": 400,             # x beyond 2^z - 1
    "/tiles/3/0/8.pbf": 400,             # y beyond 2^z - 1
    "/tiles/31/0/0.pbf": 400,            # deeper than any zoom
    "/tiles/999/0/0.pbf": 400,
    "/tiles/2/99999999999/0.pbf": 404,   # more digits than any tile number has
    "/assets/../cli.py": 404,
    "/assets/..%2fcli.py": 404,
    "/assets//etc/passwd": 404,
    "/assets/.hidden": 404,
    "/assets/": 404,
    "/../pyproject.toml": 404,
    "/keelson/cli.py": 404,
    "/etc/passwd": 404,
    "/charts.sqlite": 404,
}


@pytest.mark.parametrize("path", list(BAD_PATHS))
def test_bad_paths_are_refused_before_the_tile_source(standin, db, path):
    app = serve.create_app(db)
    status, headers, body = call(app, path)
    assert status == BAD_PATHS[path], body
    assert headers["Content-Type"].startswith("text/plain")
    assert tiles.tile_source(db).calls == 0


@pytest.mark.parametrize("method,status", [("POST", 405), ("PUT", 405), ("DELETE", 405), ("HEAD", 200)])
def test_only_get_and_head_are_answered(standin, db, method, status):
    z, x, y = drawn_tile()
    answer, headers, body = call(serve.create_app(db), f"/tiles/{z}/{x}/{y}.pbf", method)
    assert answer == status
    if method == "HEAD":
        assert body == b"" and int(headers["Content-Length"]) > 0
    else:
        assert headers["Allow"] == "GET, HEAD"


# Accept-Encoding -> whether the tile comes gzip.
ACCEPT_ENCODING = {
    None: False,
    "": False,
    "gzip": True,
    "GZIP": True,
    "deflate, gzip, br": True,
    "gzip;q=0.5": True,
    "gzip;q=0": False,
    "gzip; q=0.0, identity": False,
    "*": True,
    "*;q=0": False,
    "br, *": True,
    "*, gzip;q=0": False,
    "x-gzip": True,
    "identity": False,
    "br": False,
    "gzip;q=nonsense": False,
}


@pytest.mark.parametrize("accept", list(ACCEPT_ENCODING))
def test_tiles_come_gzip_when_the_client_takes_it(standin, db, accept):
    z, x, y = drawn_tile()
    headers = {} if accept is None else {"accept_encoding": accept}
    status, answer, body = call(serve.create_app(db), f"/tiles/{z}/{x}/{y}.pbf", **headers)
    assert status == 200
    assert answer["Content-Type"] == "application/vnd.mapbox-vector-tile"
    assert answer["Vary"] == "Accept-Encoding"
    plain = tiles.vector_tile(db, z, x, y)
    if ACCEPT_ENCODING[accept]:
        assert answer["Content-Encoding"] == "gzip"
        assert gzip.decompress(body) == plain
    else:
        assert "Content-Encoding" not in answer
        assert body == plain
    assert int(answer["Content-Length"]) == len(body)


def test_etags_name_the_bytes_and_if_none_match_answers_304(standin, db):
    app = serve.create_app(db)
    z, x, y = drawn_tile()
    path = f"/tiles/{z}/{x}/{y}.pbf"
    _, plain, _ = call(app, path)
    _, zipped, _ = call(app, path, accept_encoding="gzip")
    _, other, _ = call(app, f"/tiles/{z}/{x + 1}/{y}.pbf")
    assert plain["ETag"] != zipped["ETag"] and plain["ETag"] != other["ETag"]
    assert plain["ETag"].startswith('"') and plain["ETag"].endswith('"')
    assert "max-age" in plain["Cache-Control"]
    cases = [
        (plain["ETag"], {}, 304),
        (zipped["ETag"], {"accept_encoding": "gzip"}, 304),
        ("W/" + plain["ETag"], {}, 304),
        (f'"nothing", {zipped["ETag"]}', {}, 304),
        ("*", {}, 304),
        (other["ETag"], {}, 200),
        ('"stale"', {"accept_encoding": "gzip"}, 200),
    ]
    for tag, more, expected in cases:
        status, headers, body = call(app, path, if_none_match=tag, **more)
        assert status == expected, tag
        if status == 304:
            assert body == b"" and "Content-Length" not in headers and "ETag" in headers


def test_an_empty_tile_is_204_without_a_body(standin, db):
    z, x, y = empty_tile()
    for headers in ({}, {"accept_encoding": "gzip"}):
        status, answer, body = call(serve.create_app(db), f"/tiles/{z}/{x}/{y}.pbf", **headers)
        assert (status, body) == (204, b"")
        assert "Content-Encoding" not in answer and "Content-Length" not in answer
        assert "ETag" in answer and "Cache-Control" in answer


@pytest.mark.parametrize("host,base", [
    ("tiles.example:9000", "http://tiles.example:9000"),
    ("127.0.0.1:8080", "http://127.0.0.1:8080"),
    ("[::1]:8080", "http://[::1]:8080"),
    (None, "http://charts.example:8080"),
    ('evil.example/"><script>', "http://charts.example:8080"),
    ("a b", "http://charts.example:8080"),
])
def test_tilejson_points_at_the_host_the_client_used(standin, db, host, base):
    headers = {} if host is None else {"host": host}
    status, answer, body = call(serve.create_app(db), "/tilejson.json", **headers)
    assert status == 200 and answer["Content-Type"] == "application/json"
    document = json.loads(body)
    assert document["tiles"] == [base + "/tiles/{z}/{x}/{y}.pbf"]
    assert document["tilejson"] == "3.0.0"
    assert (document["minzoom"], document["maxzoom"]) == tile_standin.ZOOMS
    assert document["bounds"] == pytest.approx(tile_standin.BOUNDS)
    lon, lat, zoom = document["center"]
    west, south, east, north = tile_standin.BOUNDS
    assert west < lon < east and south < lat < north and tile_standin.ZOOMS[0] <= zoom <= tile_standin.ZOOMS[1]
    assert [layer["id"] for layer in document["vector_layers"]] == [tile_standin.LAYER, "CHART_COVERAGE"]


def test_charts_style_and_page(standin, db):
    app = serve.create_app(db)
    status, _, body = call(app, "/charts.json")
    assert status == 200 and json.loads(body)[0]["CHART_NAME"] == "STANDIN.000"
    status, _, body = call(app, "/style.json", host="127.0.0.1:8080")
    style = json.loads(body)
    assert status == 200 and style["version"] == 8
    assert json.dumps(style).count("http://127.0.0.1:8080/tilejson.json") == 1
    source_layers = {layer.get("source-layer") for layer in style["layers"]} - {None}
    assert source_layers == {tile_standin.LAYER, "CHART_COVERAGE"}
    status, headers, body = call(app, "/")
    assert status == 200 and headers["Content-Type"].startswith("text/html") and b"/style.json" in body


# A request with a body (headers as WSGI gives them) -> the status; no route takes a body.
BODIES = [
    ("GET", {"content_length": "20000000"}, 413),
    ("GET", {"content_length": "1"}, 413),
    ("HEAD", {"transfer_encoding": "chunked"}, 413),
    ("GET", {"content_length": "0"}, 200),
    ("GET", {"content_length": ""}, 200),
    ("POST", {"content_length": "5"}, 405),
]


@pytest.mark.parametrize("method,headers,status", BODIES)
def test_a_request_with_a_body_is_refused_before_the_tile_source(standin, db, method, headers, status):
    z, x, y = drawn_tile()
    answer, _, _ = call(serve.create_app(db), f"/tiles/{z}/{x}/{y}.pbf", method, **headers)
    assert answer == status
    assert tiles.tile_source(db).calls == (1 if status == 200 else 0)


def test_head_and_if_none_match_do_not_make_the_tile_again(standin, db):
    app = serve.create_app(db)
    source = tiles.tile_source(db)
    z, x, y = drawn_tile()
    path = f"/tiles/{z}/{x}/{y}.pbf"
    status, first, _ = call(app, path, "HEAD")
    assert status == 200 and source.calls == 1
    asked = [call(app, path), call(app, path, accept_encoding="gzip"),
             call(app, path, if_none_match=first["ETag"]), call(app, path, "HEAD", accept_encoding="gzip")]
    assert [answer[0] for answer in asked] == [200, 200, 304, 200]
    assert source.calls == 1
    # A commit into the database, from any connection, makes it anew.
    with sqlite3.connect(db) as other:
        other.execute("CREATE TABLE written_since (x)")
    other.close()
    assert call(app, path, if_none_match=first["ETag"])[0] == 304 and source.calls == 2


def test_recent_tiles_are_bounded(standin, db, monkeypatch):
    monkeypatch.setattr(serve, "RECENT_TILES", 4)
    app = serve.create_app(db)
    source = tiles.tile_source(db)
    z, x, y = drawn_tile()
    paths = [f"/tiles/{z}/{x + i}/{y}.pbf" for i in range(6)]
    for path in paths:
        call(app, path)
    assert source.calls == 6
    for path in reversed(paths[-4:]):  # the last four are kept
        call(app, path)
    assert source.calls == 6
    call(app, paths[0])  # the first is not
    assert source.calls == 7


def test_without_a_change_counter_a_kept_tile_serves_for_a_few_seconds(monkeypatch):
    now = [1000.0]
    monkeypatch.setattr(serve.time, "monotonic", lambda: now[0])
    made = []
    recent = serve.RecentTiles(None)  # a PostgreSQL source
    for elapsed, count in [(0, 1), (serve.RECENT_TILE_SECONDS - 1, 1), (serve.RECENT_TILE_SECONDS + 1, 2)]:
        now[0] = 1000.0 + elapsed
        recent.tile((1, 0, 0), lambda: made.append(1) or b"tile")
        assert len(made) == count, elapsed


class NoCharts(tile_standin.TileSource):
    """A source over a database without charts, as keelson._tiles answers for one."""

    def bounds(self):
        return None

    def zoom_range(self):
        return None

    def charts(self):
        return []

    def tiles_meeting_coverage(self, z, bbox=None):
        return []

    def vector_layers(self):
        return []


def test_a_database_without_charts_serves_its_page_tilejson_and_style(standin, db, monkeypatch):
    monkeypatch.setattr(standin, "TileSource", NoCharts)
    app = serve.create_app(db)
    for path in ("/", "/tilejson.json", "/style.json", "/charts.json"):
        status, _, body = call(app, path)
        assert status == 200, (path, body)
    tilejson = json.loads(call(app, "/tilejson.json")[2])
    assert (tilejson["minzoom"], tilejson["maxzoom"], tilejson["vector_layers"]) == (0, 0, [])
    assert call(app, "/tiles/0/0/0.pbf")[0] == 204


def test_a_real_database_without_charts_is_served_without_a_server_error(tmp_path):
    import _keelson_core
    from conftest import GDAL_DATA

    db = tmp_path / "none.sqlite"
    _keelson_core.process_charts(str(db), [], GDAL_DATA)
    app = serve.create_app(db)
    for path in ("/", "/tilejson.json", "/style.json", "/charts.json", "/tiles/0/0/0.pbf", "/tiles/14/0/0.pbf"):
        status, _, body = call(app, path)
        assert status < 500, (path, body)


# --- CORS: which origin may read the answers

STYLE_URLS = ["/style.json", "/tilejson.json", "/charts.json", "/assets/sprite-day.json", "/assets/sprite-day.png",
              "/assets/sprite-day@2x.png", "/assets/glyphs-keelson-sans-0-255.pbf", "/tiles/14/{x}/{y}.pbf"]
PAGE = "http://127.0.0.1:9000"
# --cors values, the Origin a page sends -> Access-Control-Allow-Origin (None: none), and whether Vary names Origin.
CORS = [
    ((), PAGE, None, False),
    ((), None, None, False),
    (("*",), PAGE, "*", False),
    (("*",), None, "*", False),
    ((PAGE,), PAGE, PAGE, True),
    ((PAGE,), "http://127.0.0.1:9001", None, True),
    ((PAGE,), None, None, True),
    (("http://a.example", PAGE + "/"), PAGE, PAGE, True),
    (("HTTP://A.example:80",), "http://a.example", "http://a.example", True),
]


@pytest.mark.parametrize("cors,origin,allowed,vary", CORS)
def test_cors_only_for_the_origins_given_on_every_url_of_the_style(standin, db, cors, origin, allowed, vary):
    app = serve.create_app(db, cors=cors)
    z, x, y = drawn_tile()
    for path in [*STYLE_URLS, "/", "/no-such-path"]:
        headers = {} if origin is None else {"origin": origin}
        status, answer, _ = call(app, path.format(x=x, y=y), **headers)
        assert status == (404 if path == "/no-such-path" else 200), path
        assert answer.get("Access-Control-Allow-Origin") == allowed, path
        assert ("Origin" in answer.get("Vary", "").split(", ")) == vary, path
        if path.startswith("/tiles/"):
            assert "Accept-Encoding" in answer["Vary"]


@pytest.mark.parametrize("text,origin", [
    ("*", "*"),
    ("http://localhost:8000", "http://localhost:8000"),
    ("https://Charts.Example/", "https://charts.example"),
    ("https://charts.example:443", "https://charts.example"),
    ("http://[::1]:8000", "http://[::1]:8000"),
    ("charts.example", None),
    ("ftp://charts.example", None),
    ("http://charts.example/page.html", None),
    ("http://charts.example:99999", None),
    ("http://user@charts.example", None),
    ("http://charts.example?x", None),
    (" http://charts.example", None),
    ("", None),
])
def test_cors_origins_are_origins(text, origin):
    if origin is None:
        with pytest.raises(ValueError):
            serve.cors_origin(text)
    else:
        assert serve.cors_origin(text) == origin


def test_a_database_that_does_not_exist_is_refused_at_once(tmp_path):
    with pytest.raises(FileNotFoundError):
        serve.create_app(tmp_path / "missing.sqlite")


# ---------------------------------------------------------------------------------------------
# `keelson serve` as a process

def start_server(db, *args, standin=False):
    program = [str(STANDIN)] if standin else ["-m", "keelson"]
    child = subprocess.Popen([sys.executable, *program, "serve", str(db), "--port", "0", *map(str, args)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = child.stdout.readline()
    assert line.startswith(f"Serving {db} at http://127.0.0.1:") and line.rstrip().endswith("(Ctrl-C stops)"), \
        (line, child.stderr.read() if child.poll() is not None else "")
    port = int(line.split("http://127.0.0.1:")[1].split("/")[0])
    return child, port


def stop_server(child) -> str:
    child.send_signal(signal.SIGINT)
    try:
        _, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == -signal.SIGINT, err
    assert err.strip() == "keelson: interrupted, server stopped"
    return err


def fetch(port: int, tiles_wanted, gzip_ok=True) -> list[tuple[tuple[int, int, int], int, bytes]]:
    """Each tile over one keep-alive connection: (z/x/y, status, the tile unzipped)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    got = []
    try:
        for z, x, y in tiles_wanted:
            connection.request("GET", f"/tiles/{z}/{x}/{y}.pbf", headers={"Accept-Encoding": "gzip"} if gzip_ok else {})
            response = connection.getresponse()
            body = response.read()
            if response.getheader("Content-Encoding") == "gzip":
                body = gzip.decompress(body)
            got.append(((z, x, y), response.status, body))
    finally:
        connection.close()
    return got


def served_as_drawn(answers, drawn: dict) -> None:
    for key, status, body in answers:
        assert (status, body) == ((200, drawn[key]) if key in drawn else (204, b"")), key


OUTSIDE = [(12, 0, 0), (14, 100, 200), (16, 9000, 9000)]  # far from any chart: nothing drawn


def test_served_tiles_are_the_tiles_of_the_database_under_concurrent_clients(charts_db):
    drawn = {**served_charts.drawn_tiles(charts_db, 13, 14, served_charts.BOSTON),
             **served_charts.drawn_tiles(charts_db, 11, 13, served_charts.CHESAPEAKE)}
    wanted = sorted(drawn) + OUTSIDE
    child, port = start_server(charts_db)
    try:
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            shares = [pool.submit(fetch, port, wanted[i::8], gzip_ok=i % 2 == 0) for i in range(8)]
            answers = [answer for share in shares for answer in share.result()]
        assert len(answers) == len(wanted) and len(drawn) > 30
        served_as_drawn(answers, drawn)
        # The Python face gives the same bytes.
        assert all(tiles.vector_tile(charts_db, *key) == drawn[key] for key in sorted(drawn)[::5])
    finally:
        stop_server(child)


def keep_fetching(port: int, wanted, until: threading.Event, answers: list) -> None:
    while not until.is_set():
        for answer in fetch(port, wanted):
            answers.append((time.monotonic(), *answer))


def test_serve_keeps_answering_while_a_conversion_writes_into_the_database(tmp_path):
    db = tmp_path / "charts.sqlite"
    served_charts.convert(db, served_charts.cell_folder(tmp_path / "first", ["US5BOSCD"]))
    boston = served_charts.drawn_tiles(db, 13, 14, served_charts.BOSTON)
    chesapeake_area = served_charts.tiles_over(12, served_charts.CHESAPEAKE)
    child, port = start_server(db)
    answers: list = []
    done = threading.Event()
    clients = [threading.Thread(target=keep_fetching, args=(port, sorted(boston) + chesapeake_area, done, answers))
               for _ in range(4)]
    try:
        for client in clients:
            client.start()
        began = time.monotonic()
        served_charts.convert(db, served_charts.cell_folder(tmp_path / "more", ["US4MD81M", "US1AK90M"]))
        ended = time.monotonic()
        done.set()
        for client in clients:
            client.join(timeout=120)
        during = [answer for answer in answers if began <= answer[0] <= ended]
        assert len(during) >= 20, f"only {len(during)} answers while the conversion ran"
        assert {status for _, _, status, _ in answers} <= {200, 204}
        # The Boston tiles never change; the others show the database before or after the new charts.
        served_as_drawn([answer[1:] for answer in answers if answer[1] in boston], boston)
        after = served_charts.drawn_tiles(db, 12, 12, served_charts.CHESAPEAKE)
        assert after, "the approach chart draws nothing at zoom 12 south of Annapolis"
        served_as_drawn(fetch(port, sorted(after)), after)
    finally:
        done.set()
        stop_server(child)


def test_a_database_written_before_coverage_is_served_and_converting_into_it_again_upgrades_it(tmp_path):
    db = tmp_path / "charts.sqlite"
    cells = served_charts.cell_folder(tmp_path / "cells")
    served_charts.convert(db, cells)
    served_charts.as_written_before_coverage(db)
    child, port = start_server(db)
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        for path in ("/tilejson.json", "/charts.json", "/style.json"):
            connection.request("GET", path)
            response = connection.getresponse()
            document = json.loads(response.read())
            assert response.status == 200, path
            if path == "/tilejson.json":
                assert {"AREA_DEPARE_10", "CHART_COVERAGE"} <= {layer["id"] for layer in document["vector_layers"]}
            if path == "/charts.json":
                assert sorted(Path(chart["CHART_NAME"]).name for chart in document) == \
                    sorted(f"{name}.000" for name in served_charts.CELLS)
        connection.close()
        before = served_charts.drawn_tiles(db, 13, 14, served_charts.BOSTON)
        assert before
        served_as_drawn(fetch(port, sorted(before)), before)

        served_charts.convert(db, cells)  # the next conversion brings the database up to date
        after = served_charts.drawn_tiles(db, 13, 14, served_charts.BOSTON)
        served_as_drawn(fetch(port, sorted(set(before) | set(after))), after)
    finally:
        stop_server(child)


def raw_request(port: int, data: bytes, then_read: bool = True) -> bytes:
    """Sends `data` on a connection of its own and reads the answer until the server closes it (or 10 s)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        try:
            connection.sendall(data)
        except OSError:  # the server answered and closed before taking it all
            pass
        answer = b""
        while then_read:
            try:
                chunk = connection.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            answer += chunk
        return answer


# Requests a careless or hostile client sends -> the status line's code; waitress answers before the body is read.
HOSTILE = {
    "a 20 MB body on a GET": (b"GET /tilejson.json HTTP/1.1\r\nHost: x\r\nContent-Length: 20000000\r\n\r\n"
                              + b"x" * 65536, 413),
    "a chunked body on a HEAD": (b"HEAD /style.json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"5\r\nhello\r\n0\r\n\r\n", 413),
    "64 KiB of headers": (b"GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"y" * 65536 + b"\r\n\r\n", 431),
}


def test_serve_refuses_bodies_and_oversized_headers_and_keeps_serving(standin, db):
    child, port = start_server(db, standin=True)
    try:
        for name, (data, code) in HOSTILE.items():
            answer = raw_request(port, data)
            assert answer.split(b"\r\n", 1)[0].split(b" ")[1] == str(code).encode(), (name, answer[:200])
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.request("GET", "/tilejson.json")
        assert connection.getresponse().status == 200
        connection.close()
    finally:
        stop_server(child)


def test_idle_and_half_sent_connections_do_not_shut_others_out(standin, db):
    child, port = start_server(db, standin=True)
    held = []
    try:
        for i in range(150):
            connection = socket.create_connection(("127.0.0.1", port), timeout=10)
            if i % 2:
                connection.sendall(b"GET /tilejson.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
            held.append(connection)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        connection.request("GET", "/tilejson.json")
        response = connection.getresponse()
        assert response.status == 200 and json.loads(response.read())["tilejson"] == "3.0.0"
        connection.close()
    finally:
        for connection in held:
            connection.close()
        stop_server(child)


def test_serve_cors_takes_origins_and_refuses_what_is_not_one(standin, db):
    child, port = start_server(db, "--cors", PAGE, "--cors", "http://localhost:9000", standin=True)
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        for origin in (PAGE, "http://localhost:9000"):
            connection.request("GET", "/style.json", headers={"Origin": origin})
            response = connection.getresponse()
            response.read()
            assert response.getheader("Access-Control-Allow-Origin") == origin
        connection.close()
    finally:
        stop_server(child)
    refused = subprocess.run([sys.executable, str(STANDIN), "serve", str(db), "--port", "0", "--cors", "example.org"],
                             capture_output=True, text=True, timeout=60)
    assert refused.returncode == 2 and "keelson: error: --cors: not an origin" in refused.stderr, refused.stderr


def test_serve_stops_on_ctrl_c_with_one_line(standin, db):
    child, _ = start_server(db, standin=True)
    stop_server(child)


def test_serve_binds_this_machine_only_unless_told(standin, db):
    child, port = start_server(db, standin=True)
    try:
        with open("/proc/net/tcp") as table:
            listening = [line.split()[1] for line in table.readlines()[1:] if line.split()[3] == "0A"]
        assert f"0100007F:{port:04X}" in listening
    finally:
        stop_server(child)


def test_serve_says_when_its_port_is_taken(standin, db):
    child, port = start_server(db, standin=True)
    try:
        second = subprocess.run([sys.executable, str(STANDIN), "serve", str(db), "--port", str(port)],
                                capture_output=True, text=True, timeout=60)
        assert second.returncode == 1
        assert second.stderr.startswith(f"keelson: error: cannot serve on 127.0.0.1:{port}:"), second.stderr
        assert "Traceback" not in second.stderr
    finally:
        stop_server(child)


def test_the_readme_runs_waitress_serve_with_the_limits_of_keelson_serve():
    import shlex

    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    start = readme.index("waitress-serve --listen")
    words = shlex.split(readme[start:readme.index("\n```", start)].replace("\\\n", " "))
    given = {}
    for word, following in zip(words, words[1:] + [""]):
        if word.startswith("--"):
            value = "" if following.startswith("--") else following  # "--flag" or "--name value"
            given[word[2:].replace("-", "_")] = value
    expected = {name: ("" if value is True else str(value)) for name, value in serve.SERVER_LIMITS.items()}
    assert {name: given.get(name) for name in expected} == expected


@pytest.mark.parametrize("given,variable,expected", [
    (None, None, serve.TILE_CONNECTIONS),
    (None, "3", 3),
    (2, "3", 2),        # the option wins over the environment
    (None, " 12 ", 12),
    (0, None, "at least one"),
    (None, "0", "at least one"),
    (None, "many", "whole number"),
])
def test_the_tile_connections_are_capped_by_the_option_else_the_environment(standin, db, monkeypatch, given,
                                                                            variable, expected):
    if variable is None:
        monkeypatch.delenv(serve.TILE_CONNECTIONS_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(serve.TILE_CONNECTIONS_VARIABLE, variable)
    if isinstance(expected, str):
        with pytest.raises(ValueError, match=expected):
            serve.create_app(db, connections=given)
        return
    app = serve.create_app(db, connections=given)
    call(app, "/tiles/{}/{}/{}.pbf".format(*drawn_tile()))
    assert tiles.tile_source(db).connections == expected


def test_serve_refuses_a_connection_cap_below_one(standin, db):
    refused = subprocess.run([sys.executable, str(STANDIN), "serve", str(db), "--port", "0", "--connections", "0"],
                             capture_output=True, text=True, timeout=60)
    assert refused.returncode == 2 and "keelson: error: --connections: at least one" in refused.stderr, refused.stderr
