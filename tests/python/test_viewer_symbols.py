"""Every point its own symbol: each class of the S-57 catalogue that can be a point has an icon of its own
in the sprite, shared with no other class's but where named here with the reason; the classes the real cells
hold as points are drawn with theirs in headless Chromium over those cells; the generic marker "p-default"
is left for codes outside the catalogue, and it is no class's drawing.

Where the browser cannot start WebGL the browser test skips with the reason; on CI it fails instead.
"""

from __future__ import annotations

import io
import json
import math
import sqlite3
from collections import defaultdict

import pytest

import chromium
from conftest import CELL_NAMES, GDAL_DATA, OVERLAP_CELL, cell_path
from test_viewer import browser  # noqa: F401  (the viewer tests' browser)

DEFAULT = "p-default"


@pytest.fixture(scope="module")
def cells_db(tmp_path_factory):
    """Every real cell of tests/data with its updates, in one database."""
    import _keelson_core

    db = tmp_path_factory.mktemp("symbols") / "cells.sqlite"
    cells = [str(cell_path(name)) for name in (*CELL_NAMES, OVERLAP_CELL)]
    _keelson_core.process_charts(str(db), cells, GDAL_DATA, apply_updates=True)
    return db


def point_rows(db, sql: str) -> list[tuple]:
    with sqlite3.connect(db) as connection:
        return connection.execute(sql).fetchall()


def class_acronyms() -> dict[int, str]:
    import csv

    with open(f"{GDAL_DATA}/s57objectclasses.csv", newline="", encoding="latin-1") as handle:
        return {int(row["Code"]): row["Acronym"] for row in csv.DictReader(handle)}


def sprite_cells(palette: str, ratio: int) -> dict[str, object]:
    """Each icon of the sprite as its own image."""
    from PIL import Image

    from keelson.web import icons

    png, index = icons.sprite(palette, ratio)
    sheet = Image.open(io.BytesIO(png)).convert("RGBA")
    return {name: sheet.crop((box["x"], box["y"], box["x"] + box["width"], box["y"] + box["height"]))
            for name, box in json.loads(index).items()}


def luminance(colour) -> float:
    r, g, b = colour[:3]
    return 0.299 * r + 0.587 * g + 0.114 * b


# --- the sprite -----------------------------------------------------------------------------------

def icons_of_the_cells(db) -> dict[str, set[tuple[int, int]]]:
    """The icon the point layer's style picks (class and category's own, else the class's, else the generic
    marker) for every class and category of the cells' point rows."""
    from keelson.web import icons

    names = set(icons.icon_names())
    chosen = defaultdict(set)
    for objl, category in point_rows(db, "SELECT DISTINCT OBJL, CATEGORY FROM POINT_COMMON_ICON_10"):
        own, of_class = f"p-{objl}-{category}", f"p-{objl}"
        chosen[own if own in names else of_class if of_class in names else DEFAULT].add((objl, category))
    return chosen


def test_every_point_class_of_the_cells_has_its_own_icon(cells_db):
    acronyms = class_acronyms()
    chosen = icons_of_the_cells(cells_db)
    assert len({objl for rows in chosen.values() for objl, _ in rows}) > 30  # the cells hold many classes
    assert sorted((acronyms.get(objl, str(objl)), category) for objl, category in chosen.get(DEFAULT, ())) == []


# Classes whose icons are alike on purpose, with the reason.
SHARED_ON_PURPOSE = {
    frozenset({"MAGVAR", "SBDARE", "SOUNDG"}):
        "their point is their text (the variation, the nature of the seabed, the depth), drawn by the text and "
        "soundings layers, not an icon",
    frozenset({"BOYINB", "BOYLAT", "MORFAC"}):
        "a buoy is drawn by its shape and colours: an installation, a lateral and a mooring buoy of the same "
        "shape and colours look the same from a ship",
    frozenset({"UWTROC", "WRECKS"}):
        "a rock or wreck whose depth makes it a danger to the ship is charted as the isolated danger, whatever it is",
    **{frozenset({maritime, maritime.lower()}): "the Inland ENC catalogue's own code for the maritime class"
       for maritime in ("ACHBRT", "ACHARE", "DISMAR", "SISTAT", "SISTAW", "TOPMAR", "BERTHS", "BRIDGE", "HRBFAC",
                        "RDOCAL")},
}


def point_classes() -> dict[int, str]:
    """Code and acronym of each class of the catalogue whose primitives include the point."""
    import csv

    with open(f"{GDAL_DATA}/s57objectclasses.csv", newline="", encoding="latin-1") as handle:
        return {int(row["Code"]): row["Acronym"] for row in csv.DictReader(handle)
                if "Point" in row["Primitives"].split(";")}


def test_every_point_class_of_the_catalogue_has_icons_no_other_class_shares():
    """Each class that can be a point has its class icon ("p-OBJL", drawn for a category that no row of its
    names), never the generic marker; no image of a class's icons (its class icon and its categories') is
    another class's, but for the shares named above."""
    classes = point_classes()
    assert len(classes) > 100 and {"ACHARE", "FORSTC", "RSCSTA", "SISTAT", "SISTAW"} <= set(classes.values())
    cells = sprite_cells("day", 1)
    assert sorted(acronym for code, acronym in classes.items() if f"p-{code}" not in cells) == []
    holders = defaultdict(set)  # an icon's image -> the classes that have it
    for name, image in cells.items():
        code = name.split("-")[1] if name.startswith("p-") and name != DEFAULT else None
        if code is not None:
            assert int(code) in classes, name  # no icon of a class that is never a point
            holders[image.tobytes()].add(classes[int(code)])
    shared: list[set[str]] = []  # classes linked by shared images, each group whole
    for owners in (set(o) for o in holders.values() if len(o) > 1):
        for group in [g for g in shared if g & owners]:
            shared.remove(group)
            owners |= group
        shared.append(owners)
    assert sorted(map(sorted, shared)) == sorted(map(sorted, SHARED_ON_PURPOSE))


def test_generic_marker_is_no_class_drawing():
    cells = sprite_cells("day", 1)
    default = cells.pop(DEFAULT).tobytes()
    assert default.strip(b"\0")  # something is drawn
    assert [name for name, image in cells.items() if image.tobytes() == default] == []


@pytest.mark.parametrize("palette", ["day", "dusk", "night"])
@pytest.mark.parametrize("ratio", [1, 2])
def test_icons_of_the_cells_stand_out_from_the_water(cells_db, palette, ratio):
    """Every icon the cells use that draws anything (a seabed or variation point is its text alone) shows
    against the palette's deep water, in every palette and at both pixel ratios."""
    from keelson.web.palettes import PALETTES

    water = luminance(tuple(int(PALETTES[palette]["depth_deep"][i:i + 2], 16) for i in (1, 3, 5)))
    cells, day = sprite_cells(palette, ratio), sprite_cells("day", 1)
    faint = []
    for name in icons_of_the_cells(cells_db):
        if not day[name].getbbox():
            continue
        pixels = cells[name].tobytes()
        contrast = max((abs(luminance(pixels[i:i + 3]) - water) for i in range(0, len(pixels), 4)
                        if pixels[i + 3] > 160), default=0)
        if contrast < 20:
            faint.append((name, round(contrast)))
    assert faint == []


# --- in the browser -------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def server(cells_db):
    from keelson.serve import create_app

    with chromium.serving(create_app(str(cells_db))) as url:
        yield url


# Jumps to a view, waits for the map to be idle and returns each rendered point icon's class and the icon
# name MapLibre evaluates for it from the layer's icon-image.
RENDERED_ICONS = """
const centre = arguments[0], zoom = arguments[1], done = arguments[arguments.length - 1];
window.keelson.ready.then(function () {
  const map = window.keelson.map;
  map.once("idle", function () {
    const image = map.getLayer("point-icons").layout.get("icon-image");
    done(map.queryRenderedFeatures({layers: ["point-icons"]}).map(function (f) {
      const name = image.evaluate({type: f.type, properties: f.properties}, {}, undefined, []);
      return [f.properties.OBJL, String(name && name.name !== undefined ? name.name : name)];
    }));
  });
  map.jumpTo({center: centre, zoom: zoom});
  map.triggerRepaint();
}, function (error) { done("failed: " + error); });
"""


def display_zoom(scale: float, lat: float) -> float:
    """The zoom whose display scale is 1:`scale` at `lat` (512-pixel tiles, 0.28 mm pixels)."""
    return math.log2(40075016.686 * math.cos(math.radians(lat)) / (512 * scale * 0.00028))


def views(db) -> dict[int, list[tuple[float, float, float]]]:
    """For each point class of the cells, places and zooms where one of its points is drawn: at the point,
    zoomed in past its chart's compilation scale and its SCAMIN; points without SCAMIN first, three at most."""
    from keelson.geometry import decode

    scales = dict(point_rows(db, "SELECT CHARTID, CSCL FROM CHART_COVERAGE"))
    found = defaultdict(list)
    for objl, chartid, scamin, blob in point_rows(
            db, "SELECT OBJL, CHARTID, SCAMIN, Geometry FROM POINT_COMMON_ICON_10 "
                "ORDER BY OBJL, SCAMIN IS NOT NULL, SCAMIN DESC, CHARTID, RCID"):
        if len(found[objl]) == 3:
            continue
        lon, lat = decode(blob).points[0][:2]
        scale = min(scales[chartid], scamin or math.inf) / 1.5
        # a whole zoom: MapLibre draws a fractional zoom from the tiles of the zoom below, thinned for it
        found[objl].append((lon, lat, math.ceil(display_zoom(scale, lat))))
    return found


def test_no_rendered_point_of_the_cells_uses_the_generic_marker(browser, server, cells_db):
    acronyms = class_acronyms()
    places_of = views(cells_db)
    lon, lat, zoom = next(iter(places_of.values()))[0]
    browser.get("about:blank")
    browser.get(f"{server}/#{zoom}/{lat}/{lon}")  # opened on a view of its own: no first fit to the charts
    seen, generic = set(), set()
    for objl, places in places_of.items():
        for lon, lat, zoom in places:
            if objl in seen:
                break
            rendered = browser.execute_async_script(RENDERED_ICONS, [lon, lat], zoom)
            assert isinstance(rendered, list), rendered
            seen |= {objl for objl, _ in rendered}
            generic |= {acronyms.get(objl, str(objl)) for objl, name in rendered if name == DEFAULT}
    assert generic == set()
    never_seen = set(places_of) - seen
    assert sorted(acronyms.get(objl, str(objl)) for objl in never_seen) == []
