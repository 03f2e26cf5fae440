"""Depth units on the chart page, in headless Chromium over `keelson serve` (the page, server and
sample cell of test_viewer.py): sounding labels as MapLibre evaluates the style's text for each unit,
the panel's depth fields in the chosen unit over settings kept in metres, and the pick report's depths.

Where the browser cannot start WebGL the tests skip with the reason; on CI they fail instead.
"""

from __future__ import annotations

import math
import re

import pytest

from sounding_labels import LABELS
from test_viewer import browser, chart_db, centre_on, open_page, pixel_of, server, settle  # noqa: F401

FOOT = 0.3048

# Soundings at these depths, far from any chart and from one another, drawn by the page's own sounding layer.
PROBE = """
var depths = arguments[0], map = window.keelson.map, style = map.getStyle();
map.addSource("probe", {type: "geojson", data: {type: "FeatureCollection", features: depths.map(function (d, i) {
  return {type: "Feature", properties: {DEPTH: d, RCID: i},
          geometry: {type: "Point", coordinates: [10 + 0.04 * (i % 8), 10 + 0.04 * Math.floor(i / 8)]}};
})}});
var layer = Object.assign({}, style.layers.find(function (l) { return l.id === "soundings"; }), {source: "probe"});
delete layer["source-layer"];
map.removeLayer("soundings");
map.addLayer(layer);
"""

# [DEPTH, RCID, CHARTID, label] of the soundings drawn, the label as MapLibre evaluated it.
DRAWN_LABELS = """
return window.keelson.map.queryRenderedFeatures({layers: ["soundings"]}).map(function (f) {
  var text = f.layer.layout["text-field"];
  text = text && text.sections ? text.sections.map(function (s) { return s.text; }).join("") : String(text);
  return [f.properties.DEPTH, f.properties.RCID, f.properties.CHARTID, text];
});
"""


def choose_unit(driver, unit: str) -> None:
    """Chooses `unit` in the panel, as a user does."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    Select(driver.find_element(By.NAME, "depth_unit")).select_by_value(unit)
    settle(driver)


def test_sounding_labels_in_each_unit(browser, server):  # noqa: F811
    depths = sorted({depth for depth, _, _ in LABELS})
    open_page(browser, server, "#10/10.04/10.14")
    browser.execute_script(PROBE, depths)
    settle(browser)
    wrong = []
    for unit in ("m", "ft", "fm"):
        choose_unit(browser, unit)
        drawn = {depth: label for depth, _, _, label in browser.execute_script(DRAWN_LABELS)}
        assert set(drawn) == set(depths), unit
        wrong += [(depth, unit, drawn[depth], label) for depth, u, label in LABELS
                  if u == unit and drawn[depth] != label]
    assert wrong == []


def drawn_labels(driver) -> dict[tuple[int, int], tuple[float, str]]:
    """(CHARTID, RCID) -> (DEPTH, label) of the soundings drawn."""
    return {(chart, rcid): (depth, label) for depth, rcid, chart, label in driver.execute_script(DRAWN_LABELS)}


def test_switching_units_changes_a_known_soundings_label(browser, server):  # noqa: F811
    open_page(browser, server, "#15/42.335/-70.99")
    drawn = {"m": drawn_labels(browser)}
    for unit in ("ft", "fm"):
        choose_unit(browser, unit)
        drawn[unit] = drawn_labels(browser)
    # a sounding of the sample deep enough for feet and fathoms to differ from metres, drawn in every unit
    # (labels of other widths may move which of their neighbours are placed)
    known = sorted((depth, key) for key, (depth, _) in drawn["m"].items()
                   if depth > 2.5 and all(key in labels for labels in drawn.values()))
    assert known, "no sounding deeper than 2.5 m is drawn in every unit in the sample's harbour"
    depth, key = known[0]
    feet = math.floor(depth / FOOT + 1e-6)
    fathoms = f"{feet // 6}{'₀₁₂₃₄₅'[feet % 6] if feet % 6 else ''}" if feet < 66 else str(feet // 6)
    labels = {unit: drawn[unit][key][1] for unit in drawn}
    assert labels == {"m": labels["m"], "ft": str(feet), "fm": fathoms}, depth
    assert labels["ft"] != labels["m"] != labels["fm"]
    # back in metres, the label as before; the safety depth, which colours it, untouched
    choose_unit(browser, "m")
    assert drawn_labels(browser)[key][1] == labels["m"]
    assert browser.execute_script("return window.keelson.settings.safety") == 30


def panel(driver) -> dict:
    return driver.execute_script(
        "var f = document.getElementById('panel'), s = window.keelson.settings;"
        "return {unit: document.getElementById('depth-unit').textContent,"
        " shown: [f.shallow.value, f.safety.value, f.deep.value], kept: [s.shallow, s.safety, s.deep]};")


def test_depth_fields_are_in_the_unit_and_the_settings_stay_metres(browser, server):  # noqa: F811
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    open_page(browser, server, "#14/42.335/-70.99")
    assert panel(browser) == {"unit": "m", "shown": ["2", "30", "30"], "kept": [2, 30, 30]}
    choose_unit(browser, "ft")
    assert panel(browser) == {"unit": "ft", "shown": ["6.6", "98.4", "98.4"], "kept": [2, 30, 30]}
    field = browser.find_element(By.NAME, "safety")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("10", Keys.TAB)
    settle(browser)
    # the safety depth typed in feet is kept in metres; the fields left as shown keep their metres exactly
    assert panel(browser) == {"unit": "ft", "shown": ["6.6", "10", "98.4"], "kept": [2, 3.048, 30]}
    choose_unit(browser, "fm")
    assert panel(browser) == {"unit": "fm", "shown": ["1.1", "1.7", "16.4"], "kept": [2, 3.048, 30]}
    choose_unit(browser, "m")
    assert panel(browser) == {"unit": "m", "shown": ["2", "3.048", "30"], "kept": [2, 3.048, 30]}


# (metres, unit, as the pick report gives it)
REPORTED = [
    (12.8, "m", "12.8 m"), (0, "m", "0 m"), (-1.2, "m", "dries 1.2 m"),
    (2, "ft", "6.6 ft (2 m)"), (0.3048, "ft", "1.0 ft (0.3048 m)"), (-1.2, "ft", "dries 3.9 ft (1.2 m)"),
    (2, "fm", "1 fm 0.6 ft (2 m)"), (1.8288, "fm", "1 fm 0.0 ft (1.8288 m)"), (1.82, "fm", "1 fm 0.0 ft (1.82 m)"),
    (1.8, "fm", "0 fm 5.9 ft (1.8 m)"), (30, "fm", "16 fm 2.4 ft (30 m)"), (-1.2, "fm", "dries 3.9 ft (1.2 m)"),
    ("12.5", "ft", "41.0 ft (12.5 m)"),  # attribute values come as the cell's text
]


def test_pick_report_depths_are_in_the_unit(browser, server):  # noqa: F811
    open_page(browser, server, "#15/42.335/-70.99")
    wrong = []
    for unit in ("m", "ft", "fm"):
        choose_unit(browser, unit)
        for metres, u, text in REPORTED:
            if u == unit:
                shown = browser.execute_script("return window.keelson.depthText(arguments[0]);", metres)
                if shown != text:
                    wrong.append((metres, unit, shown, text))
    assert wrong == []


def test_pick_report_of_a_sounding_names_the_unit(browser, server):  # noqa: F811
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    open_page(browser, server, "#15/42.335/-70.99")
    choose_unit(browser, "ft")
    lon, lat = browser.execute_script(
        "var f = window.keelson.map.queryRenderedFeatures({layers: ['soundings']})[0];"
        "return f.geometry.coordinates;")
    centre_on(browser, lon, lat, 15)
    x, y = pixel_of(browser, lon, lat)
    browser.execute_script("var m = window.keelson.map, p = new maplibregl.Point(arguments[0], arguments[1]);"
                           "m.fire('click', {point: p, lngLat: m.unproject(p)});", x, y)

    def reports(driver):
        """The sounding's entry and that of the depth or dredged area under it, once its attributes have come."""
        entries = [e.get_attribute("innerText")
                   for e in driver.find_elements(By.CSS_SELECTOR, ".maplibregl-popup-content .chart-feature")]
        soundings = [e for e in entries if e.startswith("SOUNDG")]
        areas = [e for e in entries if e.startswith(("DEPARE", "DRGARE")) and "(DRVAL1)" in e]
        return (soundings[0], areas[0]) if soundings and areas else None

    sounding, area = WebDriverWait(browser, 10).until(reports)
    in_feet = r"(dries )?\d+\.\d ft \([\d.]+ m\)"
    assert re.search(r"Depth\s+" + in_feet, sounding), sounding
    assert re.search(r"Depth range\s+(not given|" + in_feet + ")", area), area
    assert re.search(r"\(DRVAL1\)\s+" + in_feet, area), area
