"""The chart viewer in a real browser: headless Chromium with software WebGL over `keelson serve`'s
application, serving the sample cell (with its updates) on 127.0.0.1.

Where the browser cannot start WebGL the tests skip with the reason; on CI they fail instead.
"""

from __future__ import annotations

import io
import math
import os
import sqlite3

import pytest

import chromium
from conftest import GDAL_DATA, OVERLAP_CELL, SAMPLE_CELL, cell_path

# A lateral buoy of the sample cell and the category its shape and colour give.
BUOY_NAME = "Boston Main Channel Lighted Buoy 2"


@pytest.fixture(scope="module")
def chart_db(tmp_path_factory):
    import _keelson_core

    db = tmp_path_factory.mktemp("viewer") / "sample.sqlite"
    _keelson_core.process_charts(str(db), [str(SAMPLE_CELL)], GDAL_DATA, apply_updates=True)
    return db


@pytest.fixture(scope="module")
def server(chart_db):
    from keelson.serve import create_app

    with chromium.serving(create_app(str(chart_db))) as url:
        yield url


@pytest.fixture(scope="module")
def browser():
    driver, why = chromium.start()
    if driver is None:
        if os.environ.get("CI") == "true":
            pytest.fail(f"browser tests cannot run on CI: {why}")
        pytest.skip(f"browser tests skipped: {why}")
    yield driver
    driver.quit()


# --- the page ---------------------------------------------------------------------------------

SETTLE = """
const action = new Function("map", "keelson", arguments[0]), done = arguments[arguments.length - 1];
window.keelson.ready.then(function () {
  const map = window.keelson.map;
  action(map, window.keelson);
  map.once("idle", function () { done(true); });
  map.triggerRepaint();
}, function (error) { done("failed: " + error); });
"""


def settle(driver, action: str = "") -> None:
    """Runs `action` (JavaScript over `map` and `keelson`) and waits until the map is idle again."""
    result = driver.execute_async_script(SETTLE, action)
    assert result is True, result


def open_page(driver, server: str, view: str = "") -> None:
    driver.get("about:blank")  # a new load, even where only the hash would differ
    driver.get(f"{server}/{view}")
    settle(driver)


def centre_on(driver, lon: float, lat: float, zoom: float) -> None:
    settle(driver, f"map.jumpTo({{center: [{lon}, {lat}], zoom: {zoom}}});")


def pixel_of(driver, lon: float, lat: float) -> tuple[float, float]:
    p = driver.execute_script(f"var p = window.keelson.map.project([{lon}, {lat}]); return [p.x, p.y];")
    return p[0], p[1]


def layers_at(driver, x: float, y: float, radius: int = 4) -> set[str]:
    return set(driver.execute_script(
        "var r = arguments[2]; return window.keelson.map.queryRenderedFeatures("
        "[[arguments[0] - r, arguments[1] - r], [arguments[0] + r, arguments[1] + r]])"
        ".map(function (f) { return f.layer.id; });", x, y, radius))


def panel_corner(driver) -> tuple[float, float]:
    """Where the settings panel, at the map's top left corner, ends (CSS pixels)."""
    return tuple(driver.execute_script(
        "var r = document.getElementById('panel').getBoundingClientRect(); return [r.right + 10, r.bottom + 10];"))


def screenshot(driver):
    from PIL import Image

    return Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")


def palette(driver, name: str) -> dict[str, str]:
    return driver.execute_script("return window.keelson.metadata['keelson:palettes'][arguments[0]];", name)


def rgb(colour: str) -> tuple[int, int, int]:
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def close_to(actual, expected, tolerance: int = 4) -> bool:
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


# --- the sample cell's features -----------------------------------------------------------------

def rows(db, sql: str, *args) -> list[tuple]:
    with sqlite3.connect(db) as con:
        return con.execute(sql, args).fetchall()


def point_of(blob: bytes) -> tuple[float, float]:
    from keelson.geometry import decode

    x, y = decode(blob).points[0][:2]
    return x, y


def polygons_of(blob: bytes) -> list[list[list[tuple[float, float]]]]:
    from keelson.geometry import decode

    return decode(blob).polygons


def inside(ring, x: float, y: float) -> bool:
    hit = False
    for (x1, y1), (x2, y2) in zip(ring, ring[1:] + ring[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def spots_inside(polygon, steps: int = 12):
    """Points of a grid over the polygon's box that lie inside it (outside its holes)."""
    outer = polygon[0]
    xs, ys = [p[0] for p in outer], [p[1] for p in outer]
    for i in range(1, steps):
        for j in range(1, steps):
            x = min(xs) + (max(xs) - min(xs)) * i / steps
            y = min(ys) + (max(ys) - min(ys)) * j / steps
            if inside(outer, x, y) and not any(inside(hole, x, y) for hole in polygon[1:]):
                yield x, y


def clear_spot(driver, polygons, allowed: set[str], zoom: float = 14.5):
    """A pixel over one of `polygons` where only layers in `allowed` are drawn, away from the panel.
    The map is centred on the largest polygon first."""
    def extent(polygon):
        xs, ys = [p[0] for p in polygon[0]], [p[1] for p in polygon[0]]
        return (max(xs) - min(xs)) * (max(ys) - min(ys))

    polygons = sorted(polygons, key=extent, reverse=True)
    outer = polygons[0][0]
    centre_on(driver, sum(p[0] for p in outer) / len(outer), sum(p[1] for p in outer) / len(outer), zoom)
    width, height = driver.execute_script(
        "var c = window.keelson.map.getCanvas(); return [c.clientWidth, c.clientHeight];")
    panel = panel_corner(driver)
    for polygon in polygons:
        for lon, lat in spots_inside(polygon):
            x, y = pixel_of(driver, lon, lat)
            if not (10 < x < width - 10 and 10 < y < height - 40) or (x < panel[0] and y < panel[1]):
                continue
            drawn = layers_at(driver, x, y)
            if drawn and drawn <= allowed:
                return round(x), round(y)
    raise AssertionError(f"no spot where only {sorted(allowed)} is drawn")


def deepest_area(db) -> tuple[float, float, list]:
    d1, d2 = rows(db, "SELECT DRVAL1, DRVAL2 FROM AREA_DEPARE_10 ORDER BY DRVAL1 DESC, DRVAL2 DESC LIMIT 1")[0]
    blobs = rows(db, "SELECT Geometry FROM AREA_DEPARE_10 WHERE DRVAL1 = ? AND DRVAL2 = ?", d1, d2)
    return d1, d2, [polygon for (blob,) in blobs for polygon in polygons_of(blob)]


DEPTH_LAYERS = {"depth-areas", "unsafe-depth-areas"}


# --- the tests ----------------------------------------------------------------------------------

def test_page_loads_from_the_server_alone(server, tmp_path):
    netlog = str(tmp_path / "netlog.json")
    driver, why = chromium.start(netlog=netlog)
    if driver is None:
        pytest.fail(why) if os.environ.get("CI") == "true" else pytest.skip(f"browser tests skipped: {why}")
    try:
        open_page(driver, server)
        loaded = driver.execute_script(
            "var m = window.keelson.map; return [m.loaded(), m.areTilesLoaded(), m.isStyleLoaded(),"
            " getComputedStyle(document.getElementById('panel')).visibility];")
        errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    finally:
        driver.quit()
    assert loaded == [True, True, True, "visible"]  # the panel comes with the chart
    assert errors == []
    urls = [u for u in chromium.page_requests(netlog) if u != "about:blank"]
    assert [u for u in urls if not u.startswith(server + "/")] == []
    for needed in ("/assets/maplibre-gl.js", "/style.json", "/charts.json", "/tiles/", "/assets/sprite-day",
                   "/assets/glyphs-"):
        assert any(needed in u for u in urls), f"the page never asked for {needed}"


def test_a_tile_held_up_by_the_server_keeps_the_chart_and_panel_unpainted_only_for_a_moment(browser, chart_db):
    # The chart, and then the panel, are painted first once the tiles of the view are in: a tile
    # that does not come must not keep them off the screen for more than a few seconds.
    import threading
    import time

    from keelson.serve import create_app
    from keelson.web.palettes import PALETTES

    app, held, release = create_app(str(chart_db)), [], threading.Event()

    def holding_the_first_tile(environ, start_response):
        if environ["PATH_INFO"].startswith("/tiles/") and not held:
            held.append(environ["PATH_INFO"])
            release.wait(60)
        return app(environ, start_response)

    land = rgb(PALETTES["day"]["land"])
    with chromium.serving(holding_the_first_tile) as url:
        try:
            browser.get("about:blank")
            browser.get(f"{url}/")
            deadline = time.monotonic() + 30
            while True:
                painted = sum(1 for pixel in screenshot(browser).getdata() if close_to(pixel, land))
                if painted > 1000 or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            waiting, panel = browser.execute_script(
                "return [!window.keelson.map.isSourceLoaded('keelson'),"
                " getComputedStyle(document.getElementById('panel')).visibility];")
        finally:
            release.set()
    assert held and waiting
    assert painted > 1000
    assert panel == "visible"


# Before any script of the page: MapLibre, as it makes itself the page's global, says it is another release.
ANOTHER_MAPLIBRE = """
Object.defineProperty(window, "maplibregl", {configurable: true, get: function () { return this.__maplibregl; },
  set: function (library) { library.getVersion = function () { return "0.0.0-another"; }; this.__maplibregl = library; }});
"""


@pytest.mark.parametrize("release, held", [("pinned", True), ("another", False)])
def test_chart_draws_with_the_first_frame_hold_made_or_refused(browser, server, chart_db, release, held):
    """The hold on the first frames patches MapLibre's internals for the pinned build alone: another
    release is left to draw as it does, and the chart is drawn all the same, and redrawn as the view moves."""
    script = None
    if release == "another":
        script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": ANOTHER_MAPLIBRE})
    browser.get_log("browser")  # what earlier pages logged
    try:
        open_page(browser, server)
        state = browser.execute_script(
            "var k = window.keelson; return [maplibregl.getVersion(), k.held,"
            " Object.prototype.hasOwnProperty.call(k.map, '_render') ? k.map._render === Object.getPrototypeOf(k.map)._render : true];")
        polygons = [p for (blob,) in rows(chart_db, "SELECT Geometry FROM AREA_LNDARE_10") for p in polygons_of(blob)]
        x, y = clear_spot(browser, polygons, {"land"})  # moves the view: the map draws again
        land = close_to(screenshot(browser).getpixel((x, y)), rgb(palette(browser, "day")["land"]))
        errors = [e["message"] for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    finally:
        if script:
            browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)
    assert (state[1], state[2]) == (held, True), state  # once released, the map's own _render
    assert (state[0] == "0.0.0-another") == (release == "another")
    assert land and errors == []


def test_page_without_a_position_opens_on_the_charts(browser, server, chart_db):
    open_page(browser, server)
    west, south, east, north = browser.execute_script(
        "var b = window.keelson.map.getBounds(); return [b.getWest(), b.getSouth(), b.getEast(), b.getNorth()];")
    lon, lat = point_of(rows(chart_db, "SELECT Geometry FROM POINT_COMMON_ICON_10 WHERE OBJNAM = ?", BUOY_NAME)[0][0])
    assert west < lon < east and south < lat < north
    assert browser.execute_script("return window.location.hash").startswith("#")


def test_hash_sets_and_follows_the_view(browser, server):
    open_page(browser, server, "#15.5/42.33/-70.97")
    zoom, lat, lon = browser.execute_script(
        "var m = window.keelson.map, c = m.getCenter(); return [m.getZoom(), c.lat, c.lng];")
    assert (round(zoom, 2), round(lat, 3), round(lon, 3)) == (15.5, 42.33, -70.97)
    settle(browser, "map.jumpTo({zoom: 14, center: [-70.98, 42.34]});")
    assert browser.execute_script("return window.location.hash") == "#14/42.34/-70.98"


def test_known_buoy_is_drawn_with_its_category(browser, server, chart_db):
    (category, blob), = rows(chart_db, "SELECT CATEGORY, Geometry FROM POINT_COMMON_ICON_10 "
                                       "WHERE OBJL = 17 AND OBJNAM = ?", BUOY_NAME)
    lon, lat = point_of(blob)
    open_page(browser, server)
    centre_on(browser, lon, lat, 15)
    x, y = pixel_of(browser, lon, lat)
    found = browser.execute_script(
        "return window.keelson.map.queryRenderedFeatures([[arguments[0] - 3, arguments[1] - 3],"
        " [arguments[0] + 3, arguments[1] + 3]], {layers: ['point-icons']})"
        ".map(function (f) { return [f.properties.OBJL, f.properties.OBJNAM, f.properties.CATEGORY]; });", x, y)
    assert [17, BUOY_NAME, category] in found


@pytest.mark.parametrize("table, token", [("AREA_LNDARE_10", "land"), ("deepest", "depth_medium_shallow")])
def test_land_and_deep_water_have_their_palette_colours(browser, server, chart_db, table, token):
    open_page(browser, server)
    if table == "deepest":
        polygons, allowed = deepest_area(chart_db)[2], DEPTH_LAYERS
    else:
        polygons = [p for (blob,) in rows(chart_db, f"SELECT Geometry FROM {table}") for p in polygons_of(blob)]
        allowed = {"land"}
    x, y = clear_spot(browser, polygons, allowed)
    expected = rgb(palette(browser, "day")[token])
    assert close_to(screenshot(browser).getpixel((x, y)), expected)


# The deepest area of the sample (15 m to 20 m) against the mariner's contours; ECDIS defaults are
# shallow 2 m, safety 30 m, deep 30 m, four shades.
SAFETY_CASES = [
    ({}, "depth_medium_shallow"),
    ({"safety": 10}, "depth_medium_deep"),
    ({"safety": 15}, "depth_medium_deep"),           # its shallowest depth reaches the safety depth
    ({"safety": 20}, "depth_medium_shallow"),        # it is not all deeper than 20 m
    ({"safety": 10, "deep": 15}, "depth_deep"),
    ({"safety": 10, "two_shades": True}, "depth_deep"),
    ({"safety": 30, "two_shades": True}, "depth_very_shallow"),
]


@pytest.mark.parametrize("changes, token", SAFETY_CASES)
def test_safety_depth_and_contours_shade_the_deepest_area(browser, server, chart_db, changes, token):
    open_page(browser, server)
    x, y = clear_spot(browser, deepest_area(chart_db)[2], DEPTH_LAYERS)
    # through the panel, as a user sets them
    form = {"safety": "30", "shallow": "2", "deep": "30", "shades": "4"}
    form.update({k: str(v) for k, v in changes.items() if k != "two_shades"})
    if changes.get("two_shades"):
        form["shades"] = "2"
    browser.execute_script("""
        var form = document.getElementById('panel'), values = arguments[0];
        Object.keys(values).forEach(function (k) { form[k].value = values[k]; });
        form.dispatchEvent(new Event('change'));""", form)
    settle(browser)
    expected = rgb(palette(browser, "day")[token])
    assert close_to(screenshot(browser).getpixel((x, y)), expected), token


def test_safety_depth_typed_into_the_panel_redraws(browser, server, chart_db):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    open_page(browser, server)
    x, y = clear_spot(browser, deepest_area(chart_db)[2], DEPTH_LAYERS)
    before = screenshot(browser).getpixel((x, y))
    field = browser.find_element(By.NAME, "safety")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("12", Keys.TAB)
    settle(browser)
    after = screenshot(browser).getpixel((x, y))
    assert browser.execute_script("return window.keelson.settings.safety") == 12
    assert close_to(before, rgb(palette(browser, "day")["depth_medium_shallow"]))
    assert close_to(after, rgb(palette(browser, "day")["depth_medium_deep"]))


def luminance(image) -> float:
    grey = image.convert("L").resize((200, 150))
    return sum(grey.getdata()) / (200 * 150)


def test_night_palette_darkens_the_screen(browser, server, chart_db):
    from selenium.webdriver.support.ui import Select
    from selenium.webdriver.common.by import By

    open_page(browser, server, "#14/42.335/-70.99")
    day = luminance(screenshot(browser))
    Select(browser.find_element(By.NAME, "palette")).select_by_value("night")
    settle(browser)
    night = luminance(screenshot(browser))
    assert browser.execute_script("return document.body.dataset.palette") == "night"
    assert night < 0.35 * day, (day, night)
    # the sprite follows the palette
    assert browser.execute_script("return performance.getEntriesByType('resource').some("
                                  "function (e) { return e.name.indexOf('/assets/sprite-night') > 0; });")


def test_click_on_a_buoy_shows_its_popup(browser, server, chart_db):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    (blob,), = rows(chart_db, "SELECT Geometry FROM POINT_COMMON_ICON_10 WHERE OBJL = 17 AND OBJNAM = ?", BUOY_NAME)
    lon, lat = point_of(blob)
    open_page(browser, server)
    centre_on(browser, lon, lat, 15)
    x, y = pixel_of(browser, lon, lat)
    canvas = browser.find_element(By.CSS_SELECTOR, "canvas.maplibregl-canvas")
    ActionChains(browser).move_to_element_with_offset(
        canvas, round(x - canvas.size["width"] / 2), round(y - canvas.size["height"] / 2)).click().perform()
    popup = WebDriverWait(browser, 10).until(lambda d: d.find_element(By.CSS_SELECTOR, ".maplibregl-popup-content"))
    text = popup.text
    assert BUOY_NAME in text
    assert "BOYLAT" in text and "lateral" in text.lower()
    assert "US5BOSCD.000, edition 4, update 5" in text
    assert "SCAMIN" in text


def test_the_pick_report_lists_every_attribute_in_the_catalogues_words_points_first(browser, server, chart_db):
    import json

    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    from keelson.web import catalogue

    (blob, chart, rcid), = rows(chart_db, "SELECT Geometry, CHARTID, RCID FROM POINT_COMMON_ICON_10"
                                          " WHERE OBJL = 17 AND OBJNAM = ?", BUOY_NAME)
    (stored,), = rows(chart_db, "SELECT ATTRIBUTES FROM FEATURE_ATTRIBUTES WHERE CHARTID = ? AND RCID = ?", chart, rcid)
    attributes = json.loads(stored)
    words = catalogue.attribute_catalogue()
    lon, lat = point_of(blob)
    open_page(browser, server)
    centre_on(browser, lon, lat, 15)
    x, y = pixel_of(browser, lon, lat)
    canvas = browser.find_element(By.CSS_SELECTOR, "canvas.maplibregl-canvas")
    ActionChains(browser).move_to_element_with_offset(
        canvas, round(x - canvas.size["width"] / 2), round(y - canvas.size["height"] / 2)).click().perform()

    def buoy_attributes(driver):
        for entry in driver.find_elements(By.CSS_SELECTOR, ".maplibregl-popup-content .chart-feature"):
            if BUOY_NAME in entry.get_attribute("innerText"):
                lists = entry.find_elements(By.CSS_SELECTOR, "dl.attributes")
                return (entry, lists[0]) if lists else None
        return None

    entry, report = WebDriverWait(browser, 10).until(buoy_attributes)
    assert "US5BOSCD.000, edition 4, update 5" in entry.get_attribute("innerText")
    text = report.get_attribute("innerText")
    for acronym in attributes:
        assert f"({acronym})" in text, acronym
    assert f"{words['BOYSHP']['name']} (BOYSHP)" in text
    assert words["BOYSHP"]["values"][attributes["BOYSHP"]] in text
    colours = ", ".join(words["COLOUR"]["values"][code] for code in attributes["COLOUR"].split(","))
    assert colours in text
    # Points before lines before areas: the area under the buoy (a depth area at least) comes after it.
    kinds = browser.execute_script(
        "return window.keelson.pickedFeatures(window.keelson.map.project([arguments[0], arguments[1]]))"
        ".filter(function (f) { return f.sourceLayer !== 'CHART_COVERAGE'; })"
        ".map(function (f) { return f.sourceLayer.indexOf('POINT_') === 0 ? 0 :"
        " f.sourceLayer.indexOf('LINE_') === 0 ? 1 : 2; });", lon, lat)
    assert kinds and kinds == sorted(kinds) and kinds[-1] == 2, kinds


def display_scale(zoom: float, lat: float) -> float:
    return 40075016.686 * math.cos(math.radians(lat)) / (512 * 2 ** zoom) / 0.00028


def test_features_below_their_scamin_are_not_drawn(browser, server, chart_db):
    # a point with an icon (not a seabed text or a variation) whose SCAMIN lies between the display
    # scales of zoom 13 and zoom 14
    candidates = rows(chart_db, "SELECT CHARTID, RCID, SCAMIN, Geometry FROM POINT_COMMON_ICON_10 "
                                "WHERE SCAMIN IS NOT NULL AND OBJL NOT IN (121, 81) ORDER BY OBJL, RCID")
    chosen = None
    for chart, rcid, scamin, blob in candidates:
        lon, lat = point_of(blob)
        if display_scale(14, lat) <= scamin < display_scale(13, lat):
            chosen = chart, rcid, lon, lat
            break
    assert chosen, "the sample has no point whose SCAMIN falls between zoom 13 and 14"
    chart, rcid, lon, lat = chosen
    open_page(browser, server)
    drawn = {}
    for zoom in (13, 14):
        centre_on(browser, lon, lat, zoom)
        drawn[zoom] = browser.execute_script(
            "var chart = arguments[0], rcid = arguments[1];"
            "return window.keelson.map.queryRenderedFeatures({layers: ['point-icons']}).some(function (f) {"
            " return f.properties.CHARTID === chart && f.properties.RCID === rcid; });", chart, rcid)
    assert drawn == {13: False, 14: True}


# --- finding charts ------------------------------------------------------------------------------

def box(west, south, east, north, chartid, minzoom=None):
    return {"CHARTID": chartid, "CHART_NAME": f"C{chartid}.000", "bounds": [west, south, east, north],
            "minzoom": minzoom}


# (charts, groups of CHARTIDs, largest first): two charts are one group when the gap between their
# bounds is at most 1 degree of latitude, longitudes counted by the cosine of the latitude.
GROUP_CASES = [
    ([box(-71.1, 42.2, -70.9, 42.4, 1), box(-70.6, 42.2, -70.4, 42.4, 2), box(-76.5, 38.8, -76.3, 39.0, 3)],
     [[1, 2], [3]]),
    # a chain of charts each within a degree of the next is one group
    ([box(0, 0, 0.1, 0.1, 1), box(0.9, 0, 1.0, 0.1, 2), box(1.8, 0, 1.9, 0.1, 3), box(2.8, 0, 2.9, 0.1, 4)],
     [[1, 2, 3, 4]]),
    # the largest group comes first wherever it stands in the list; equal groups keep the list's order
    ([box(10, 10, 11, 11, 1), box(-50, -20, -49, -19, 2), box(-49, -19, -48, -18, 3), box(100, 0, 101, 1, 4)],
     [[2, 3], [1], [4]]),
    # 1.8 degrees of longitude are 0.9 degrees of latitude at 60 degrees north, 1.8 at the equator
    ([box(0, 60, 0.2, 60.2, 1), box(2.0, 60, 2.2, 60.2, 2)], [[1, 2]]),
    ([box(0, 0, 0.2, 0.2, 1), box(2.0, 0, 2.2, 0.2, 2)], [[1], [2]]),
    # charts without bounds are left out
    ([{"CHARTID": 1, "bounds": None}, box(0, 0, 1, 1, 2), {"CHARTID": 3}], [[2]]),
    ([], []),
]


def test_charts_are_grouped_by_the_gaps_between_them(browser, server):
    open_page(browser, server, "#14/42.335/-70.99")
    for charts, expected in GROUP_CASES:
        groups = browser.execute_script(
            "return window.keelson.chartGroups(arguments[0])"
            ".map(function (g) { return g.map(function (c) { return c.CHARTID; }); });", charts)
        assert groups == expected, charts
    # the page opens on the largest group's bounds, zoomed in on its first drawn chart when smaller
    charts = [box(-71.1, 42.2, -70.9, 42.4, 1, minzoom=12), box(-70.6, 42.2, -70.4, 42.4, 2, minzoom=9),
              box(-76.5, 38.8, -76.3, 39.0, 3, minzoom=9)]
    view = browser.execute_script("var v = window.keelson.openingView(arguments[0]);"
                                  "return [v.bounds, v.first.CHARTID];", charts)
    assert view == [[[-71.1, 42.2], [-70.4, 42.4]], 2]


@pytest.fixture(scope="module")
def regions_db(tmp_path_factory):
    """Charts in two regions: an approach chart with a harbour chart inside it (Chesapeake Bay), and
    a harbour chart alone (Boston)."""
    import _keelson_core

    db = tmp_path_factory.mktemp("viewer") / "regions.sqlite"
    cells = [cell_path(name) for name in ("US5BOSCD", "US4MD81M", OVERLAP_CELL)]
    _keelson_core.process_charts(str(db), [str(c) for c in cells], GDAL_DATA, apply_updates=True)
    return db


@pytest.fixture(scope="module")
def regions_server(regions_db):
    from keelson.serve import create_app

    with chromium.serving(create_app(str(regions_db))) as url:
        yield url


def view_bounds(driver) -> list[float]:
    return driver.execute_script(
        "var b = window.keelson.map.getBounds(); return [b.getWest(), b.getSouth(), b.getEast(), b.getNorth()];")


def chart_layers_drawn(driver) -> set[str]:
    """Names of the charts whose own layers (not their coverage) are drawn on the screen."""
    return set(driver.execute_script(
        "var charts = window.keelson.charts;"
        "return window.keelson.map.queryRenderedFeatures().filter(function (f) {"
        " return f.source === 'keelson' && f.sourceLayer !== 'CHART_COVERAGE'; }).map(function (f) {"
        " var c = charts.find(function (c) { return c.CHARTID === f.properties.CHARTID; });"
        " return c ? c.CHART_NAME : '?'; });"))


def test_page_without_a_position_shows_the_largest_group_of_charts(browser, regions_server):
    open_page(browser, regions_server)
    charts = {c["CHART_NAME"].rsplit("/", 1)[-1]: c for c in browser.execute_script("return window.keelson.charts;")}
    assert set(charts) == {"US5BOSCD.000", "US4MD81M.000", f"{OVERLAP_CELL}.000"}
    lon, lat = browser.execute_script("var c = window.keelson.map.getCenter(); return [c.lng, c.lat];")
    west, south, east, north = charts["US4MD81M.000"]["bounds"]
    assert west < lon < east and south < lat < north
    drawn = {name.rsplit("/", 1)[-1] for name in chart_layers_drawn(browser)}
    assert drawn & {"US4MD81M.000", f"{OVERLAP_CELL}.000"}, drawn


def test_chart_list_filters_by_name_and_shows_the_chosen_chart(browser, regions_server):
    from selenium.webdriver.common.by import By

    open_page(browser, regions_server)
    listed = lambda: [e.text.split("\n") for e in browser.find_elements(By.CSS_SELECTOR, "#chart-list li")
                      if e.is_displayed()]
    assert [entry[0] for entry in listed()] == sorted(["US5BOSCD.000", "US4MD81M.000", f"{OVERLAP_CELL}.000"])
    browser.find_element(By.NAME, "find").send_keys("bos")
    chart = browser.execute_script("return window.keelson.charts.find(function (c) {"
                                   " return /US5BOSCD/.test(c.CHART_NAME); });")
    assert listed() == [["US5BOSCD.000", f"1:{chart['CSCL']:,}, edition {chart['EDTN']}, update {chart['UPDN']}"]]
    assert browser.find_element(By.ID, "chart-count").text == "(1 of 3)"
    browser.find_element(By.CSS_SELECTOR, "#chart-list li:not([hidden]) button").click()
    settle(browser)
    # the map is on the chart, fitted to its bounds (zoomed in to where its content is drawn if
    # that is closer): the chart fills most of the view one way, the view most of the chart both ways
    west, south, east, north = view_bounds(browser)
    c_west, c_south, c_east, c_north = chart["bounds"]
    lon, lat, zoom = browser.execute_script(
        "var m = window.keelson.map, c = m.getCenter(); return [c.lng, c.lat, m.getZoom()];")
    assert c_west < lon < c_east and c_south < lat < c_north
    assert zoom >= chart["minzoom"] - 1e-6
    shown_x = (min(east, c_east) - max(west, c_west)) / (c_east - c_west)
    shown_y = (min(north, c_north) - max(south, c_south)) / (c_north - c_south)
    assert shown_x > 0.6 and shown_y > 0.6, (shown_x, shown_y)
    assert max((c_east - c_west) / (east - west), (c_north - c_south) / (north - south)) > 0.5
    assert chart_layers_drawn(browser) == {chart["CHART_NAME"]}


# Chart shares far from any chart, with the properties tiles give them: hatched where a chart is
# drawn past its scale, outlined and named where a chart is too small at this zoom for its content.
SHARES = [
    ({"CHARTID": 1, "CHART_NAME": "US5TEST1.000", "CSCL": 12000, "SHOWN": "content", "OVERSCALE": 1},
     (10.0, 10.0)),
    ({"CHARTID": 2, "CHART_NAME": "US5TEST2.000", "CSCL": 12000, "SHOWN": "content", "OVERSCALE": 0},
     (10.3, 10.0)),
    ({"CHARTID": 3, "CHART_NAME": "US5TEST3.000", "CSCL": 12000, "SHOWN": "outline", "OVERSCALE": 0},
     (10.0, 9.7)),
    ({"CHARTID": 4, "CHART_NAME": "US5TEST4.000", "CSCL": 12000}, (10.3, 9.7)),  # tiles of before
]
SHARE_LAYERS = ["chart-overscale", "chart-boundaries", "chart-outline", "chart-outline-label"]

PROBE = """
var shares = arguments[0], layers = arguments[1], map = window.keelson.map, style = map.getStyle();
map.addSource("probe", {type: "geojson", data: {type: "FeatureCollection", features: shares.map(function (s) {
  var x = s[1][0], y = s[1][1];
  return {type: "Feature", properties: s[0], geometry: {type: "Polygon",
          coordinates: [[[x, y], [x + 0.2, y], [x + 0.2, y + 0.2], [x, y + 0.2], [x, y]]]}};
})}});
layers.forEach(function (id) {  // the page's own layers, by their ids, over these shares
  var layer = Object.assign({}, style.layers.find(function (l) { return l.id === id; }), {source: "probe"});
  delete layer["source-layer"];
  map.removeLayer(id);
  map.addLayer(layer);
});
"""


def test_share_properties_draw_the_overscale_hatch_and_the_outlines(browser, server):
    from selenium.webdriver.common.by import By

    open_page(browser, server, "#9/9.95/10.25")
    browser.execute_script(PROBE, SHARES, SHARE_LAYERS)
    settle(browser)

    def drawn(chartid):
        lon, lat = SHARES[chartid - 1][1]
        x0, y0 = pixel_of(browser, lon, lat)
        x1, y1 = pixel_of(browser, lon + 0.2, lat + 0.2)
        return set(browser.execute_script(
            "var id = arguments[5];"
            "return window.keelson.map.queryRenderedFeatures([[arguments[0] - 3, arguments[3] - 3],"
            " [arguments[2] + 3, arguments[1] + 3]], {layers: arguments[4]}).filter(function (f) {"
            " return f.properties.CHARTID === id; }).map(function (f) { return f.layer.id; });",
            x0, y0, x1, y1, SHARE_LAYERS, chartid))

    def colours(chartid):
        """Distinct colours inside a share, away from its edges."""
        lon, lat = SHARES[chartid - 1][1]
        x0, y0 = pixel_of(browser, lon + 0.05, lat + 0.05)
        x1, y1 = pixel_of(browser, lon + 0.15, lat + 0.15)
        image = screenshot(browser).crop((round(x0), round(y1), round(x1), round(y0)))
        return {colour for _, colour in image.getcolors(image.width * image.height)}

    assert drawn(1) == {"chart-overscale", "chart-boundaries"}
    assert drawn(2) == drawn(4) == {"chart-boundaries"}
    assert drawn(3) == {"chart-outline", "chart-outline-label"}
    labels = browser.execute_script("return window.keelson.map.queryRenderedFeatures({layers: ['chart-outline-label']})"
                                    ".map(function (f) { return f.properties.CHART_NAME; });")
    assert set(labels) == {"US5TEST3.000"}
    plain = colours(2)
    assert len(plain) == 1 and len(colours(1)) > 2  # the hatch: lines over the background
    # the panel's switch takes the hatch away
    browser.find_element(By.NAME, "overscale").click()
    settle(browser)
    assert browser.execute_script("return window.keelson.settings.overscale") is False
    assert drawn(1) == {"chart-boundaries"}
    assert colours(1) == plain


def test_the_pick_report_lists_the_collections_a_feature_belongs_to(browser, tmp_path):
    """A beacon of US4MD81M's aggregation (C_AGGR) "South Herrington Harbor Entrance Channel": its report lists
    the collection with its name and its members' classes."""
    import _keelson_core
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    from keelson.serve import create_app

    db = tmp_path / "collections.sqlite"
    _keelson_core.process_charts(str(db), [str(cell_path("US4MD81M"))], GDAL_DATA, apply_updates=True)
    (chart, member, name), = rows(db, "SELECT CHARTID, MEMBER_RCID, OBJNAM FROM FEATURE_COLLECTION"
                                      " WHERE ACRONYM = 'C_AGGR' AND MEMBER_ACRONYM = 'BCNSPP' ORDER BY SEQ LIMIT 1")
    classes = [m for (m,) in rows(db, "SELECT MEMBER_ACRONYM FROM FEATURE_COLLECTION WHERE CHARTID = ? AND RCID ="
                                      " (SELECT RCID FROM FEATURE_COLLECTION WHERE MEMBER_RCID = ? AND CHARTID = ?)"
                                      " ORDER BY SEQ", chart, member, chart)]
    (blob,), = rows(db, "SELECT Geometry FROM POINT_COMMON_ICON_10 WHERE CHARTID = ? AND RCID = ?", chart, member)
    lon, lat = point_of(blob)
    expected = f"C_AGGR {name}: {', '.join(classes)}"
    with chromium.serving(create_app(str(db))) as url:
        open_page(browser, url)
        centre_on(browser, lon, lat, 15)
        x, y = pixel_of(browser, lon, lat)
        canvas = browser.find_element(By.CSS_SELECTOR, "canvas.maplibregl-canvas")
        ActionChains(browser).move_to_element_with_offset(
            canvas, round(x - canvas.size["width"] / 2), round(y - canvas.size["height"] / 2)).click().perform()

        def collections(driver):
            lists = driver.find_elements(By.CSS_SELECTOR, ".maplibregl-popup-content ul.collections")
            return [entry.get_attribute("innerText").strip() for entry in lists] or None

        listed = WebDriverWait(browser, 10).until(collections)
    assert expected in listed, listed
