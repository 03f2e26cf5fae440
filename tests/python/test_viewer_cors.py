"""The chart embedded in a page of another origin: headless Chromium loads a page from a second server on
127.0.0.1 that draws the style of a `keelson serve` application. With that page's origin given to --cors the
map draws its icons and labels; without it the browser refuses the answers.

Where the browser cannot start WebGL the tests skip with the reason; on CI they fail instead.
"""

from __future__ import annotations

import http.server
import threading
from contextlib import contextmanager

import pytest

import chromium
from test_viewer import browser, chart_db  # noqa: F401  (the sample converted, the browser: as the viewer's tests)

# Inside the sample cell's harbour, where buoys, their names and soundings are drawn.
VIEW = (-70.99, 42.335, 15)

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="{chart}/assets/maplibre-gl.css">
<style>html, body, #map {{ margin: 0; height: 100%; }}</style>
</head><body><div id="map"></div>
<script src="{chart}/assets/maplibre-gl.js"></script>
<script>
window.errors = [];
window.map = new maplibregl.Map({{container: "map", style: "{chart}/style.json",
                                  center: [{lon}, {lat}], zoom: {zoom}}});
window.map.on("error", function (event) {{ window.errors.push(String(event.error && event.error.message)); }});
</script></body></html>
"""

DRAWN = """
const done = arguments[arguments.length - 1], map = window.map;
let reported = false;
function count(layer) {
  try { return map.getLayer(layer) ? map.queryRenderedFeatures({layers: [layer]}).length : -1; }
  catch (error) { return -1; }
}
function report() {
  if (reported) return;
  reported = true;
  let images = -1;
  try { images = map.listImages().length; } catch (error) {}
  done({errors: window.errors, images: images, icons: count("point-icons"), soundings: count("soundings")});
}
map.once("idle", report);
// A refused style never lets the map become idle: an error is the answer then.
const watch = setInterval(function () { if (window.errors.length) { clearInterval(watch); report(); } }, 200);
setTimeout(report, 45000);
"""


@contextmanager
def page_server(chart_url: dict):
    """A server of one HTML page on 127.0.0.1 (another origin than the chart's: another port) that embeds the
    style at chart_url["url"]; yields its origin."""
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            lon, lat, zoom = VIEW
            body = PAGE.format(chart=chart_url["url"], lon=lon, lat=lat, zoom=zoom).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    thread = threading.Thread(target=server.serve_forever, name="page-server", daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=10)


@pytest.mark.parametrize("allowed", [True, False], ids=["with --cors", "without"])
def test_a_page_of_another_origin_draws_icons_and_labels_with_cors(browser, chart_db, allowed):  # noqa: F811
    from keelson.serve import create_app

    chart_url: dict = {}
    with page_server(chart_url) as origin:
        with chromium.serving(create_app(str(chart_db), cors=[origin] if allowed else [])) as url:
            chart_url["url"] = url
            browser.get("about:blank")
            browser.get(origin + "/")
            drawn = browser.execute_async_script(DRAWN)
    if allowed:
        assert drawn["errors"] == []
        assert drawn["images"] > 0 and drawn["icons"] > 0 and drawn["soundings"] > 0, drawn
    else:
        assert drawn["errors"], drawn  # the browser read nothing of the style
