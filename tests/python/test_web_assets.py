"""The viewer's own files without a browser: which asset names are served, the glyph ranges and
sprites as MapLibre reads them, and the style's consistency with the palettes, the sprite, the
tiles it is given and the S-57 catalogue."""

from __future__ import annotations

import csv
import io
import json

import pytest

from conftest import GDAL_DATA
from sounding_labels import LABELS
from style_expressions import evaluate
from keelson import web
from keelson.web import chartstyle, icons, palettes

TILEJSON = {"name": "t", "vector_layers": [{"id": t} for t in (
    "AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10", "AREA_DEPARE_10", "AREA_DRGARE_10",
    "AREA_LNDARE_10", "AREA_OBSTRN_10", "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10", "POINT_SOUNDG_10",
    "CHART_COVERAGE")]}


@pytest.mark.parametrize("name, content_type", [
    ("maplibre-gl.js", "text/javascript"),
    ("maplibre-gl.css", "text/css"),
    ("app.js", "text/javascript"),
    ("app.css", "text/css"),
    ("sprite-day.png", "image/png"),
    ("sprite-night@2x.json", "application/json"),
    ("glyphs-keelson-sans-0-255.pbf", "application/x-protobuf"),
    ("glyphs-keelson-sans-256-511.pbf", "application/x-protobuf"),
    ("objectclasses.json", "application/json"),
    ("categories.json", "application/json"),
    # names it does not know, whatever they look like
    ("../app.js", None),
    ("page/app.js", None),
    ("index.html", None),
    ("__init__.py", None),
    ("sprite-sepia.png", None),
    ("sprite-day@3x.png", None),
    ("sprite-day.gif", None),
    ("glyphs-keelson-sans-1-256.pbf", None),
    ("glyphs-keelson-sans-0-511.pbf", None),
    ("glyphs-keelson-sans-65536-65791.pbf", None),
    ("glyphs-DejaVuSans-0-255.pbf", None),
])
def test_asset_names(name, content_type):
    found = web.asset(name)
    if content_type is None:
        assert found is None
    else:
        assert found is not None and found[0].startswith(content_type) and len(found[1]) > 100


def test_page_loads_only_its_own_assets():
    page = web.index_html().decode()
    for url in ("/assets/maplibre-gl.js", "/assets/maplibre-gl.css", "/assets/app.js", "/assets/app.css"):
        assert url in page
        assert web.asset(url.rsplit("/", 1)[1]) is not None
    assert "http" not in page


def test_first_frame_hold_names_the_pinned_maplibre_build():
    """The page patches MapLibre's internals for one build only: the one pyproject.toml pins, installed and
    served here."""
    import re
    import tomllib
    from importlib import metadata
    from pathlib import Path

    pyproject = tomllib.loads((Path(__file__).parents[2] / "pyproject.toml").read_text())
    pins = [d for d in pyproject["project"]["dependencies"] if d.startswith("maplibre")]
    assert pins == [f"maplibre=={metadata.version('maplibre')}"]
    served = web.asset("maplibre-gl.js")[1][:400].decode()
    held = re.search(r'const HELD_MAPLIBRE = "([0-9.]+)";', web.asset("app.js")[1].decode()).group(1)
    assert f"/v{held}/" in served


# --- glyphs -----------------------------------------------------------------------------------

def read_message(data: bytes) -> list[tuple[int, object]]:
    """(field, value) pairs of one protobuf message: varints as ints, length-delimited as bytes."""
    fields, i = [], 0

    def varint():
        nonlocal i
        shift = value = 0
        while True:
            byte = data[i]
            i += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    while i < len(data):
        key = varint()
        field, wire = key >> 3, key & 7
        if wire == 0:
            fields.append((field, varint()))
        elif wire == 2:
            length = varint()
            fields.append((field, data[i:i + length]))
            i += length
        else:
            raise AssertionError(f"unexpected wire type {wire}")
    return fields


def glyphs_of(pbf: bytes) -> tuple[str, str, dict[int, dict]]:
    (field, stack), = read_message(pbf)
    assert field == 1
    name = rng = None
    glyphs = {}
    for field, value in read_message(stack):
        if field == 1:
            name = value.decode()
        elif field == 2:
            rng = value.decode()
        elif field == 3:
            g = {"bitmap": b""}
            for f, v in read_message(value):
                key = {1: "id", 2: "bitmap", 3: "width", 4: "height", 5: "left", 6: "top", 7: "advance"}[f]
                g[key] = (v >> 1) ^ -(v & 1) if f in (5, 6) else v  # zigzag for left and top
            glyphs[g["id"]] = g
    return name, rng, glyphs


def test_glyph_range_is_what_maplibre_reads():
    name, rng, glyphs = glyphs_of(web.asset("glyphs-keelson-sans-0-255.pbf")[1])
    assert (name, rng) == ("keelson-sans", "0-255")
    assert set(range(32, 127)) <= set(glyphs)
    space = glyphs[32]
    assert space["bitmap"] == b"" and space["advance"] > 0
    for code in (ord("A"), ord("g"), ord("1"), ord("."), 0xE9):
        g = glyphs[code]
        width, height = g["width"] + 6, g["height"] + 6  # a 3 pixel border on each side
        assert len(g["bitmap"]) == width * height
        rows = [g["bitmap"][r * width:(r + 1) * width] for r in range(height)]
        # the border is outside the glyph (dark), and the glyph's ink reaches past the outline (191)
        assert max(rows[0]) < 191 and max(rows[-1]) < 191 and max(r[0] for r in rows) < 191
        assert max(g["bitmap"]) > 191
        assert 0 < g["advance"] < 30 and -2 <= g["left"] < 10
    # 'g' hangs below the baseline, 'A' does not: their tops differ by their heights' difference
    assert glyphs[ord("A")]["top"] > glyphs[ord(".")]["top"]


# --- sprites ----------------------------------------------------------------------------------

@pytest.mark.parametrize("palette", palettes.NAMES)
def test_sprite_index_covers_every_icon_inside_the_sheet(palette):
    from PIL import Image

    for ratio, suffix in ((1, ""), (2, "@2x")):
        sheet = Image.open(io.BytesIO(web.asset(f"sprite-{palette}{suffix}.png")[1]))
        index = json.loads(web.asset(f"sprite-{palette}{suffix}.json")[1])
        assert set(index) == set(icons.icon_names())
        for name, box in index.items():
            assert box["pixelRatio"] == ratio and box["width"] == icons.CELL * ratio
            assert box["x"] + box["width"] <= sheet.width and box["y"] + box["height"] <= sheet.height


def ink(palette: str, name: str) -> tuple[int, float]:
    """Drawn pixels of one icon and the brightest of them."""
    from PIL import Image

    sheet = Image.open(io.BytesIO(icons.sprite(palette, 1)[0])).convert("RGBA")
    box = json.loads(icons.sprite(palette, 1)[1])[name]
    cell = sheet.crop((box["x"], box["y"], box["x"] + box["width"], box["y"] + box["height"]))
    drawn = [(r + g + b) / 3 for r, g, b, a in cell.getdata() if a > 128]
    return len(drawn), max(drawn, default=0)


@pytest.mark.parametrize("name", ["p-17-4", "p-17-13", "p-75-2", "p-153-4", "p-159-5", "p-74-30", "m-ACHARE"])
def test_coloured_icons_are_drawn_and_darker_at_night(name):
    day, night = ink("day", name), ink("night", name)
    assert day[0] > 20  # something is drawn
    assert night[1] < 0.75 * day[1]


# --- the style --------------------------------------------------------------------------------

def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings(item)


def test_palettes_have_the_same_tokens_and_templates_use_only_those():
    tokens = set(palettes.PALETTES["day"])
    assert all(set(p) == tokens for p in palettes.PALETTES.values())
    used = {s[1:] for s in strings(chartstyle.layer_templates()) if s.startswith("@")}
    assert used <= tokens
    settings = {s[1:] for s in strings(chartstyle.layer_templates()) if s.startswith("$")}
    assert settings <= set(chartstyle.DEFAULT_SETTINGS)


@pytest.mark.parametrize("palette", palettes.NAMES)
def test_resolved_style_keeps_no_placeholders(palette):
    document = chartstyle.style_document("http://127.0.0.1:1", TILEJSON, {"palette": palette})
    assert not [s for s in strings(document["layers"]) if s[:1] in ("@", "$")]
    assert document["sprite"] == f"http://127.0.0.1:1/assets/sprite-{palette}"
    ids = [layer["id"] for layer in document["layers"]]
    assert len(ids) == len(set(ids))


def test_style_draws_only_the_layers_the_tiles_have():
    without_coverage = {"vector_layers": [v for v in TILEJSON["vector_layers"] if v["id"] != "CHART_COVERAGE"]}
    document = web.style("http://127.0.0.1:1/", without_coverage)
    tables = {layer.get("source-layer") for layer in document["layers"]} - {None}
    assert tables == {v["id"] for v in without_coverage["vector_layers"]}
    assert document["sources"]["keelson"]["url"] == "http://127.0.0.1:1/tilejson.json"
    assert document["glyphs"] == "http://127.0.0.1:1/assets/glyphs-{fontstack}-{range}.pbf"
    templates = document["metadata"]["keelson:templates"]
    assert [t["id"] for t in templates] == [layer["id"] for layer in document["layers"]]


def test_contours_are_kept_in_order():
    cases = [({"safety": 5, "shallow": 10}, (10, 10, 30)), ({"safety": 40}, (2, 40, 40)),
             ({"deep": 1}, (2, 30, 30)), ({"shallow": "3", "safety": "12", "deep": "20"}, (3, 12, 20))]
    for overrides, expected in cases:
        s = chartstyle.settings_with(overrides)
        assert (s["shallow"], s["safety"], s["deep"]) == expected, overrides
    with pytest.raises(ValueError):
        chartstyle.settings_with({"palette": "sepia"})


def test_depth_unit_is_one_the_page_offers():
    import re

    assert chartstyle.settings_with({"depth_unit": "fm"})["depth_unit"] == "fm"
    with pytest.raises(ValueError):
        chartstyle.settings_with({"depth_unit": "yd"})
    page = web.index_html().decode()
    choice = re.search(r'<select name="depth_unit">(.*?)</select>', page, re.S).group(1)
    assert tuple(re.findall(r'<option value="([a-z]+)"', choice)) == chartstyle.DEPTH_UNITS
    assert chartstyle.DEFAULT_SETTINGS["depth_unit"] == chartstyle.DEPTH_UNITS[0]


def style_layer(layer_id: str, overrides: dict | None = None) -> dict:
    document = chartstyle.style_document("http://127.0.0.1:1", TILEJSON, overrides)
    return next(layer for layer in document["layers"] if layer["id"] == layer_id)


def test_sounding_labels_are_arithmetic_in_each_unit():
    """The soundings' text, evaluated as MapLibre evaluates it, for a table of depths in each unit; built
    without number-format, whose digits follow the browser's locale."""
    wrong = []
    for unit in chartstyle.DEPTH_UNITS:
        text = style_layer("soundings", {"depth_unit": unit})["layout"]["text-field"]
        assert "number-format" not in strings(text), unit
        wrong += [(depth, unit, got, label) for depth, u, label in LABELS if u == unit
                  for got in [evaluate(text, {"DEPTH": depth})] if got != label]
        # a DEPTH as the tiles may carry it, text
        assert evaluate(text, {"DEPTH": "12.3"}) == evaluate(text, {"DEPTH": 12.3}), unit
    assert wrong == []


def test_obstruction_areas_dry_and_drying_parts_are_opaque():
    """FILLTYPE as custom_area_writers.cpp writes it: 3 (WATLEV 1 or 2, dry at high water or partly so)
    drawn as land, 4 (WATLEV 4, covers and uncovers) as drying ground, both opaque as land and drying
    ground are; 2 (submerged) and 1 (foul ground) washes over the depth shades; 0 not drawn."""
    from keelson.web.palettes import PALETTES

    day = PALETTES["day"]
    paint, filter_ = (style_layer("obstruction-areas")[k] for k in ("paint", "filter"))
    cases = [(3, day["land"], 1), (4, day["drying"], 1), (2, day["depth_very_shallow"], 0.6),
             (1, day["foul"], 0.35)]
    for filltype, colour, opacity in cases:
        for value in (filltype, str(filltype)):
            drawn = (evaluate(filter_, {"FILLTYPE": value}), evaluate(paint["fill-color"], {"FILLTYPE": value}),
                     evaluate(paint["fill-opacity"], {"FILLTYPE": value}))
            assert drawn == (True, colour, opacity), value
    assert not evaluate(filter_, {"FILLTYPE": 0})


def test_class_codes_agree_with_the_catalogue():
    with open(f"{GDAL_DATA}/s57objectclasses.csv", newline="", encoding="latin-1") as handle:
        codes = {row["Acronym"]: int(row["Code"]) for row in csv.DictReader(handle)}
    wrong = {name: code for table in (chartstyle.OBJL, icons.CLASS_CODES) for name, code in table.items()
             if codes.get(name) != code}
    assert wrong == {}


def test_popup_tables_name_classes_and_categories():
    classes = json.loads(web.asset("objectclasses.json")[1])
    assert classes["17"] == {"acronym": "BOYLAT", "name": "Buoy, lateral"}
    meanings = json.loads(web.asset("categories.json")[1])
    # lateral buoys: category 13 conical and red (BOYSHP 1, COLOUR 3), 4 a green can (BOYSHP 2, COLOUR 4)
    assert "conical" in meanings["17"]["13"] and "red" in meanings["17"]["13"]
    assert "can" in meanings["17"]["4"] and "green" in meanings["17"]["4"]
    assert meanings["75"]["2"].startswith("minor light") and "red" in meanings["75"]["2"]
    assert "isolated danger" in meanings["153"]["4"]


def test_every_switch_of_the_style_is_in_the_page():
    import re

    page = web.index_html().decode()
    checkboxes = set(re.findall(r'<input name="([a-z_]+)" type="checkbox"', page))
    groups = {t["metadata"]["keelson:group"] for t in chartstyle.layer_templates() if "metadata" in t}
    assert groups == set(chartstyle.GROUPS) == checkboxes
    assert all(chartstyle.DEFAULT_SETTINGS[g] is True for g in groups)
    # app.js switches the same groups
    assert re.search(r"const GROUPS = \[([^\]]*)\]", web.asset("app.js")[1].decode()).group(1) == \
        ", ".join(f'"{g}"' for g in chartstyle.GROUPS)


def test_chart_share_layers_read_the_share_properties_and_the_sprite():
    layers = {t["id"]: t for t in chartstyle.layer_templates() if t.get("source-layer") == "CHART_COVERAGE"}
    assert {"chart-overscale", "chart-outline", "chart-outline-label"} <= set(layers)
    overscale = layers["chart-overscale"]
    assert overscale["paint"]["fill-pattern"] in icons.icon_names()
    assert overscale["metadata"]["keelson:group"] == "overscale"
    assert '"OVERSCALE"' in json.dumps(overscale["filter"])
    # outlines and their names for outline shares alone, always shown; the other layers never draw them
    for layer_id, layer in layers.items():
        shown = json.dumps(layer["filter"])
        assert '"SHOWN"' in shown, layer_id
        if layer_id.startswith("chart-outline"):
            assert '["==", ["coalesce", ["get", "SHOWN"], "content"], "outline"]' in shown
            assert "metadata" not in layer
        else:
            assert '["!=", ["coalesce", ["get", "SHOWN"], "content"], "outline"]' in shown


def test_overscale_hatch_repeats_seamlessly():
    from PIL import Image

    for ratio in (1, 2):
        sheet = Image.open(io.BytesIO(icons.sprite("day", ratio)[0])).convert("RGBA")
        box = json.loads(icons.sprite("day", ratio)[1])[icons.OVERSCALE_PATTERN]
        cell = sheet.crop((box["x"], box["y"], box["x"] + box["width"], box["y"] + box["height"]))
        size, period = cell.width, icons.HATCH_SPACING * ratio
        alpha = [[cell.getpixel((x, y))[3] for x in range(size)] for y in range(size)]
        assert sum(a > 128 for row in alpha for a in row) > size  # lines are drawn
        # the same shifted by a period either way, across the cell's edges: tiles meet without a seam
        for y in range(size):
            for x in range(size):
                assert abs(alpha[y][x] - alpha[y][(x + period) % size]) <= 40, (ratio, x, y)
                assert abs(alpha[y][x] - alpha[(y + period) % size][x]) <= 40, (ratio, x, y)
