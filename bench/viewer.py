"""The chart viewer's speed in headless Chromium (software WebGL) over the sample chart.

Page load: from the page's navigation to the map's first `idle` event (every tile, glyph and icon of
the view drawn), the sample cell at zoom 14, a new browser each time (nothing cached in it) against a
server that has drawn its sprites and glyphs once. Pan: the map moved by one screen width or height
(without animation) until it is idle again, over the chart, by turns right, down, left and up.
Goals: load <= 2 s, pan <= 1 s (medians). Beside the wall times, the CPU time the browser's processes
and the server took for a load: on a machine shared with other work the wall time stretches, the CPU
time much less.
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


if __name__ == "__main__":
    viewer_figures(print)
