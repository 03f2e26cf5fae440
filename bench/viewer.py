"""The chart viewer's speed in headless Chromium (software WebGL) over the sample chart.

Page load: from the page's navigation to the map's first `idle` event (every tile, glyph and icon of
the view drawn), the sample cell at zoom 14, a new browser each time (nothing cached in it) against a
server that has drawn its sprites and glyphs once. Pan: the map moved by one screen width or height
(without animation) until it is idle again, over the chart, by turns right, down, left and up.
Goals: load <= 2 s, pan <= 1 s (medians). Beside the wall times, the CPU time the browser's processes
and the server took for a load: on a machine shared with other work the wall time stretches, the CPU
time much less.

First render (figure 13, `python bench/viewer.py first-render`): the same load to the first idle event, the chart
page against a plain MapLibre page over the same tiles, each load with a fresh server process and a new browser.
"""

from __future__ import annotations

import os
import resource
import statistics
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
GDAL_DATA = "/usr/share/gdal/"
VIEW = "#14/42.335/-70.99"

PAN = """
const step = arguments[0], done = arguments[arguments.length - 1];
const map = window.keelson.map, canvas = map.getCanvas();
const start = performance.now();
map.once("idle", function () { done(performance.now() - start); });
map.panBy([step[0] * canvas.clientWidth, step[1] * canvas.clientHeight], {animate: false});
"""


def _descendants(pid: int) -> list[int]:
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as handle:
                    fields = handle.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                children.append(int(entry))
    return children + [d for c in children for d in _descendants(c)]


def _cpu_seconds(pids: list[int]) -> float:
    """User + system time of the processes `pids` (those still running)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def _own_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def viewer_figures(show, loads: int = 5, pans: int = 8) -> list[str]:
    sys.path.insert(0, str(REPO / "tests" / "python"))
    import chromium
    import _keelson_core
    from keelson import web
    from keelson.serve import create_app

    with tempfile.TemporaryDirectory(prefix="keelson-viewer-") as work:
        db = Path(work) / "sample.sqlite"
        _keelson_core.process_charts(str(db), [str(REPO / "tests/data/US5BOSCD/US5BOSCD.000")], GDAL_DATA,
                                     apply_updates=True)
        for name in ("sprite-day.png", "sprite-day.json", "glyphs-keelson-sans-0-255.pbf"):
            web.asset(name)
        with chromium.serving(create_app(str(db))) as url:
            load_ms, pan_ms, load_cpu = [], [], []
            for run in range(loads + 1):
                driver, why = chromium.start()
                if driver is None:
                    show(f"== 11. Chart viewer: not measured ({why})")
                    return [f"11. chart viewer: not measured ({why})"]
                try:
                    browser = _descendants(driver.service.process.pid)
                    before = _cpu_seconds(browser) + _own_cpu()
                    driver.get(f"{url}/{VIEW}")
                    first_idle = driver.execute_async_script(
                        "const done = arguments[0];"
                        "(function wait() { var k = window.keelson;"
                        " if (k && k.firstIdle !== undefined) done(k.firstIdle); else setTimeout(wait, 20); })();")
                    cpu = _cpu_seconds(_descendants(driver.service.process.pid)) + _own_cpu() - before
                    if run == 0:
                        continue  # the first load also fills the server's tile source and the page cache of the OS
                    load_ms.append(first_idle)
                    load_cpu.append(cpu)
                    if run == 1:
                        steps = [(1, 0), (0, 1), (-1, 0), (0, -1)] * ((pans + 3) // 4)
                        for step in steps[:pans]:
                            pan_ms.append(driver.execute_async_script(PAN, list(step)))
                finally:
                    driver.quit()
    load, pan = statistics.median(load_ms) / 1000, statistics.median(pan_ms) / 1000
    show(f"== 11. Chart viewer in headless Chromium (software WebGL), sample chart at zoom 14")
    cpu = statistics.median(load_cpu)
    show(f"  page load to idle: median {load:.2f} s of {loads} (from {min(load_ms) / 1000:.2f} to"
         f" {max(load_ms) / 1000:.2f} s); CPU time of browser and server {cpu:.2f} s;"
         f" load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    show(f"  pan one screen to idle: median {pan:.2f} s of {len(pan_ms)} (up to {max(pan_ms) / 1000:.2f} s)")
    return [f"11. viewer: page load to idle {load:.2f} s (goal <= 2 s; CPU {cpu:.2f} s), pan one screen {pan:.2f} s"
            " (goal <= 1 s)"]


# --- first render: the chart page against a plain MapLibre page over the same tiles -------------------------------

# A keelson server in a process of its own, as `keelson serve` runs it, that also answers the plain page: the
# same tiles, the same MapLibre from /assets/, one plain layer per table (no sprite, no glyphs). Prints its URL.
SERVER = r"""
import json, sys
from keelson.serve import base_url, create_app, run

app = create_app(sys.argv[1])
PAGE = (b'<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/assets/maplibre-gl.css">'
        b'<style>html,body,#map{margin:0;height:100%}</style></head><body><div id="map"></div>'
        b'<script src="/assets/maplibre-gl.js"></script><script>'
        b'window.keelson = {};'
        b'fetch("/plain-style.json").then(function (r) { return r.json(); }).then(function (style) {'
        b' const map = new maplibregl.Map({container: "map", style: style, hash: true, fadeDuration: 0});'
        b' map.on("idle", function () { if (keelson.firstIdle === undefined) keelson.firstIdle = performance.now(); });'
        b'});</script></body></html>')
KINDS = (("AREA_", "fill", {"fill-color": "#8899aa", "fill-opacity": 0.3}),
         ("LINE_", "line", {"line-color": "#334455", "line-width": 1}),
         ("POINT_", "circle", {"circle-color": "#aa3300", "circle-radius": 2}),
         ("CHART_", "fill", {"fill-color": "#000000", "fill-opacity": 0.05}))


def plain_style(base):
    tilejson = app.tilejson(base)
    layers = []
    for layer in tilejson["vector_layers"]:
        kind, paint = next((k, p) for prefix, k, p in KINDS if layer["id"].startswith(prefix))
        layers.append({"id": layer["id"], "type": kind, "source": "keelson", "source-layer": layer["id"],
                       "paint": paint})
    return {"version": 8, "sources": {"keelson": {"type": "vector", "url": base + "/tilejson.json"}},
            "layers": layers}


def both(environ, start_response):
    path = environ.get("PATH_INFO", "")
    if path == "/plain.html":
        start_response("200 OK", [("Content-Type", "text/html; charset=utf-8")])
        return [PAGE]
    if path == "/plain-style.json":
        start_response("200 OK", [("Content-Type", "application/json")])
        return [json.dumps(plain_style(base_url(environ))).encode()]
    return app(environ, start_response)


run(both, "127.0.0.1", 0, announce=lambda url: print(url, flush=True))
"""

FIRST_IDLE = ("const done = arguments[0];"
              "(function wait() { var k = window.keelson;"
              " if (k && k.firstIdle !== undefined) done(k.firstIdle); else setTimeout(wait, 20); })();")


class Server:
    """A fresh server process over `db`: its first request meets an empty tile cache and a cold tile source."""

    def __init__(self, db: Path) -> None:
        import subprocess

        self.process = subprocess.Popen([sys.executable, "-c", SERVER, str(db)], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.url = self.process.stdout.readline().strip().rstrip("/")
        if not self.url.startswith("http://"):
            self.close()
            raise RuntimeError("the benchmark's server did not start")

    def close(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=30)


def first_idle_ms(chromium, db: Path, page: str) -> float | None:
    """Navigation to the first idle event of `page` ("/" or "/plain.html") at VIEW: a fresh server and a new
    browser. None when no browser starts."""
    server = Server(db)
    try:
        driver, why = chromium.start()
        if driver is None:
            return None
        try:
            driver.get(f"{server.url}{page}{VIEW}")
            return driver.execute_async_script(FIRST_IDLE)
        finally:
            driver.quit()
    finally:
        server.close()


def first_render_figures(show, pairs: int = 5) -> list[str]:
    sys.path.insert(0, str(REPO / "tests" / "python"))
    import chromium
    import _keelson_core

    with tempfile.TemporaryDirectory(prefix="keelson-first-render-") as work:
        db = Path(work) / "sample.sqlite"
        _keelson_core.process_charts(str(db), [str(REPO / "tests/data/US5BOSCD/US5BOSCD.000")], GDAL_DATA,
                                     apply_updates=True)
        chart_ms, plain_ms = [], []
        for run in range(pairs + 1):
            order = [("/", chart_ms), ("/plain.html", plain_ms)]
            for page, times in order if run % 2 else order[::-1]:
                ms = first_idle_ms(chromium, db, page)
                if ms is None:
                    show("== 13. First render: not measured (no headless Chromium with WebGL)")
                    return ["13. first render: not measured (no headless Chromium with WebGL)"]
                if run:  # the first pair draws the sprites and glyphs into their cache, and warms the OS's caches
                    times.append(ms)
    chart, plain = statistics.median(chart_ms), statistics.median(plain_ms)
    pair_ratios = [c / p for c, p in zip(chart_ms, plain_ms)]
    ratio = chart / plain
    show(f"== 13. First render: page load to idle, chart page against a plain MapLibre page (one plain layer per"
         f" table) over the same tiles, sample chart at zoom 14, fresh server and browser each load")
    show(f"  chart page median {chart:.0f} ms ({min(chart_ms):.0f}-{max(chart_ms):.0f}), plain page median"
         f" {plain:.0f} ms ({min(plain_ms):.0f}-{max(plain_ms):.0f}), {pairs} alternating pairs: {ratio:.2f}x"
         f" (pairs {min(pair_ratios):.2f}-{max(pair_ratios):.2f}x); load average {os.getloadavg()[0]:.1f}"
         f" on {os.cpu_count()} cores")
    return [f"13. first render, chart page / plain MapLibre page: {ratio:.2f}x ({chart:.0f} ms vs {plain:.0f} ms;"
            f" goal <= 1.5x)"]


if __name__ == "__main__":
    if sys.argv[1:] == ["first-render"]:
        first_render_figures(print)
    else:
        viewer_figures(print)
