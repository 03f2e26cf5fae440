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
    environ.update({"HTTP_" + name.upper(): value for name, value in headers.items()})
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


def test_without_the_tile_module_tiles_answer_503_and_the_page_still_loads(db, monkeypatch):
    monkeypatch.setitem(sys.modules, "keelson._tiles", None)  # import fails as for a module never built
    monkeypatch.setattr(tiles, "_sources", {})
    app = serve.create_app(db)
    for path in ("/tiles/1/0/0.pbf", "/tilejson.json", "/charts.json"):
        status, _, body = call(app, path)
        assert status == 503 and b"keelson._tiles" in body, path
    assert call(app, "/")[0] == 200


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
