"""Light sectors and light characteristics on the chart page, in headless Chromium over `keelson serve`:
what MapLibre draws, read back with queryRenderedFeatures.

The chart: US4MD81M, whose light at Thomas Point (RCID 588 to 591) shows four sectors, white and red,
"Fl.WR.5s13m16-11M".
"""

from __future__ import annotations

import math

import pytest

import chromium
from conftest import GDAL_DATA, cell_path
from test_viewer import browser, centre_on, open_page, pixel_of, settle  # noqa: F401

LIGHT = (-76.4358149, 38.8990101)
SECTORS = (588, 589, 590, 591)
CHARACTERISTIC = "Fl.WR.5s13m16-11M"
NAUTICAL_MILE = 1852


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    import _keelson_core
    from keelson.serve import create_app

    db = tmp_path_factory.mktemp("viewer-lights") / "approach.sqlite"
    _keelson_core.process_charts(str(db), [str(cell_path("US4MD81M"))], GDAL_DATA, apply_updates=True)
    with chromium.serving(create_app(str(db))) as url:
        yield url


def at(driver, lon: float, lat: float, zoom: float) -> None:
    """Centres the map and waits for the sectors too: the page makes them once the tiles are drawn."""
    centre_on(driver, lon, lat, zoom)
    settle(driver)


def rendered(driver, layer_filter: str) -> list[dict]:
    """Every rendered feature of the layers whose id holds `layer_filter`: layer, properties, geometry."""
    return driver.execute_script(
        "var map = window.keelson.map, part = arguments[0];"
        "var ids = map.getStyle().layers.map(function (l) { return l.id; })"
        "  .filter(function (id) { return id.indexOf(part) >= 0; });"
        "return map.queryRenderedFeatures({layers: ids}).map(function (f) {"
        "  return {layer: f.layer.id, properties: f.properties, geometry: f.geometry}; });", layer_filter)


def metres(a, b) -> float:
    """Great-circle distance between two [lon, lat] positions."""
    f1, f2 = math.radians(a[1]), math.radians(b[1])
    h = math.sin((f2 - f1) / 2) ** 2 + math.cos(f1) * math.cos(f2) * math.sin(math.radians(b[0] - a[0]) / 2) ** 2
    return 2 * 6371008.8 * math.asin(math.sqrt(h))


def positions(geometry) -> list:
    if geometry["type"] == "LineString":
        return geometry["coordinates"]
    return [p for line in geometry["coordinates"] for p in line]


def legs_reach(features) -> float:
    """How far from the light the legs of its sectors are drawn (metres)."""
    return max(metres(LIGHT, p) for f in features if f["properties"]["part"] == "leg" for p in positions(f["geometry"]))


def pixels_per_metre(driver) -> float:
    x0, y0 = pixel_of(driver, *LIGHT)
    x1, y1 = pixel_of(driver, LIGHT[0], LIGHT[1] + 0.01)
    return math.hypot(x1 - x0, y1 - y0) / metres(LIGHT, (LIGHT[0], LIGHT[1] + 0.01))


@pytest.mark.parametrize("zoom", [12.5, 15])
def test_a_sectored_light_shows_legs_and_arcs_and_full_light_lines_lengthen_them(browser, server, zoom):
    open_page(browser, server)
    settle(browser, "keelson.apply({full_light_lines: false});")
    at(browser, *LIGHT, zoom)
    features = [f for f in rendered(browser, "sector") if f["properties"]["light"] in {f"1:{r}" for r in SECTORS}]
    layers = {f["layer"] for f in features}
    assert {"light-sector-legs", "light-sector-arcs", "light-sector-arc-outlines"} <= layers
    arcs = [f for f in features if f["properties"]["part"] == "arc"]
    # one arc per sector, in the sector's colour (white 1, red 3), at the same screen radius at every zoom,
    # about 22 mm: the four sectors meet end to end, so they share one radius
    assert {f["properties"]["light"] for f in arcs} == {f"1:{r}" for r in SECTORS}
    assert {f["properties"]["colour"] for f in arcs} == {1, 3}
    scale = pixels_per_metre(browser)
    radii = {round(metres(LIGHT, p) * scale) for f in arcs for p in positions(f["geometry"])}
    assert min(radii) >= 78 and max(radii) <= 82, radii
    short = legs_reach(features)
    assert 85 <= short * scale <= 100
    settle(browser, "keelson.apply({full_light_lines: true});")
    settle(browser)
    full = [f for f in rendered(browser, "sector") if f["properties"]["light"] in {f"1:{r}" for r in SECTORS}]
    # to the nominal range (16 and 11 M), as far as the screen shows it
    shown = legs_reach(full)
    assert shown > 3 * short
    assert shown <= 16 * NAUTICAL_MILE * 1.01
    settle(browser, "keelson.apply({full_light_lines: false});")
    settle(browser)
    assert legs_reach(rendered(browser, "sector")) == pytest.approx(short, rel=0.01)


def test_a_light_shows_its_characteristic_beside_it_and_in_the_pick_report(browser, server):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    open_page(browser, server)
    at(browser, *LIGHT, 15)
    texts = {f["properties"].get("LIGHT_CHARACTERISTIC") for f in rendered(browser, "light-characteristics")}
    assert CHARACTERISTIC in texts
    # under the names switch
    settle(browser, "keelson.apply({names: false});")
    assert rendered(browser, "light-characteristics") == []
    settle(browser, "keelson.apply({names: true});")
    # below the zoom where it fits, not drawn
    at(browser, *LIGHT, 11)
    assert rendered(browser, "light-characteristics") == []
    at(browser, *LIGHT, 15)
    x, y = pixel_of(browser, *LIGHT)
    canvas = browser.find_element(By.CSS_SELECTOR, "canvas.maplibregl-canvas")
    ActionChains(browser).move_to_element_with_offset(
        canvas, round(x - canvas.size["width"] / 2), round(y - canvas.size["height"] / 2)).click().perform()
    popup = WebDriverWait(browser, 10).until(lambda d: d.find_element(By.CSS_SELECTOR, ".maplibregl-popup-content"))
    assert "LIGHTS" in popup.text and CHARACTERISTIC in popup.text
