"""The MapLibre style of the chart, drawn from the presentation columns of the layer tables.

Layers are written once as templates in which a string "@token" stands for a colour of the
palette and "$name" for one of the mariner's settings (safety depth, shallow and deep contours,
two or four shades). `resolve` fills them in; the style document carries the resolved layers
for the default settings and, in its metadata, the templates, the palettes and the defaults,
so that a page can redraw the chart for other settings without asking the server again.
"""

from __future__ import annotations

import copy
import functools
import json
from typing import Any

from keelson.web import glyphs, icons
from keelson.web.palettes import NAMES as PALETTE_NAMES
from keelson.web.palettes import PALETTES

SOURCE = "keelson"
# The page's own GeoJSON source of light sectors, made from the lights it draws (app.js).
SECTORS_SOURCE = "light-sectors"
FONT = [glyphs.FONT_NAME]

# ECDIS defaults: shallow contour 2 m, safety contour 30 m, deep contour 30 m, four shades.
DEFAULT_SETTINGS: dict[str, Any] = {
    "palette": "day",
    "shallow": 2.0,
    "safety": 30.0,
    "deep": 30.0,
    "two_shades": False,
    "soundings": True,
    "names": True,
    "boundaries": True,
    "overscale": True,
    "depth_unit": "m",
    "full_light_lines": False,
}

# Units the soundings and the depth settings are shown in: metres, feet, fathoms and feet. The
# settings and the data stay in metres.
DEPTH_UNITS = ("m", "ft", "fm")
FOOT = 0.3048  # metres

# Layers shown or hidden together by the page's switches.
GROUPS = ("soundings", "names", "boundaries", "overscale")

# S-57 object class codes the style names.
OBJL = {
    "ADMARE": 1, "AIRARE": 2, "ACHBRT": 3, "ACHARE": 4, "BRIDGE": 11, "BUISGL": 12, "BUAARE": 13,
    "CBLARE": 20, "CBLOHD": 21, "CBLSUB": 22, "CANALS": 23, "CTSARE": 25, "CAUSWY": 26, "CTNARE": 27,
    "COALNE": 30, "CONVYR": 34, "CRANES": 35, "DAMCON": 38, "DWRTPT": 41, "DEPCNT": 43, "DOCARE": 45,
    "DRYDOC": 47, "DMPGRD": 48, "DYKCON": 49, "FAIRWY": 51, "FNCLNE": 52, "FERYRT": 53, "FLODOC": 57,
    "FORSTC": 59, "GATCON": 61, "HRBARE": 63, "HULKES": 65, "ICEARE": 66, "LAKARE": 69, "LNDRGN": 73,
    "LOKBSN": 79, "MARCUL": 82, "MIPARE": 83, "MORFAC": 84, "NAVLNE": 85, "OBSTRN": 86, "OFSPLF": 87,
    "PIPARE": 92, "PIPOHD": 93, "PIPSOL": 94, "PONTON": 95, "PRCARE": 96, "PRDARE": 97, "PYLONS": 98,
    "RAILWY": 106, "RAPIDS": 107, "RECTRC": 109, "RESARE": 112, "RIVERS": 114, "ROADWY": 116,
    "RUNWAY": 117, "SNDWAV": 118, "SEAARE": 119, "SBDARE": 121, "SLCONS": 122, "SILTNK": 125,
    "SLOTOP": 126, "SLOGRD": 127, "SMCFAC": 128, "TSELNE": 145, "TSSBND": 146, "TSSLPT": 148,
    "TSEZNE": 150, "TUNNEL": 151, "VEGATN": 155, "WATFAL": 157, "LNDMRK": 74, "DRGARE": 46,
    "TSSRON": 149, "DEPARE": 42, "LNDARE": 71,
}

# --- depth shading --------------------------------------------------------------------------

# DRVAL1/DRVAL2 as stored: -10 where the cell gives none. An area without DRVAL2 is taken as
# reaching just below DRVAL1.
_D1 = ["var", "d1"]
_D2 = ["var", "d2"]


def _with_depths(body: Any) -> list:
    d1 = ["to-number", ["get", "DRVAL1"], -10]
    d2 = ["to-number", ["get", "DRVAL2"], -10]
    return ["let", "d1", d1, "d2", ["case", ["==", d2, -10], ["+", d1, 0.01], d2], body]


def _beyond(contour: str) -> list:
    """The whole area lies at or below `contour` (a setting)."""
    return ["all", [">=", _D1, contour], [">", _D2, contour]]


# The shades of safe water (at or below the safety contour) and of unsafe water, each for the layers
# that draw only that water: the contours are ordered, shallow <= safety <= deep.
SAFE_SHADE = _with_depths(
    ["case", ["any", "$two_shades", _beyond("$deep")], "@depth_deep", "@depth_medium_deep"])
UNSAFE_SHADE = _with_depths(
    ["case",
     ["all", ["!", "$two_shades"], _beyond("$shallow")], "@depth_medium_shallow",
     _beyond(0), "@depth_very_shallow",
     "@drying"])

UNSAFE = _with_depths(["!", _beyond("$safety")])

# --- fills of AREA_COMMON_A_10 by class and FillType -----------------------------------------

# (class, FillType or None for any) -> colour token, first match wins; unlisted classes get no fill.
AREA_FILLS: list[tuple[str, int | None, str]] = [
    ("CAUSWY", 1, "@drying"), ("CAUSWY", None, "@structure"),
    ("BUAARE", None, "@built"), ("BUISGL", None, "@built"), ("AIRARE", None, "@built"),
    ("RUNWAY", None, "@structure"), ("DOCARE", None, "@inland_water"), ("LOKBSN", None, "@inland_water"),
    ("LAKARE", None, "@inland_water"), ("RIVERS", None, "@inland_water"), ("CANALS", None, "@inland_water"),
    ("DRYDOC", None, "@structure"), ("FLODOC", None, "@structure"), ("PONTON", None, "@structure"),
    ("HULKES", None, "@structure"), ("SLCONS", None, "@structure"), ("DAMCON", None, "@structure"),
    ("GATCON", None, "@structure"), ("OFSPLF", None, "@structure"), ("PYLONS", None, "@structure"),
    ("CRANES", None, "@structure"), ("FORSTC", None, "@structure"), ("SILTNK", None, "@built"),
    ("SLOGRD", None, "@land"), ("LNDRGN", 1, "@vegetation"), ("VEGATN", None, "@vegetation"),
    ("SBDARE", 1, "@drying"), ("TUNNEL", 1, "@structure"),
]
# Traffic separation parts are drawn as a light wash over the water.
AREA_WASHES = [("TSSLPT", "@traffic"), ("TSEZNE", "@traffic"), ("TSSRON", "@traffic"), ("ICEARE", "@nodata")]

# --- boundaries of AREA_COMMON_L_10 by class and LineType ------------------------------------

_MAGENTA_DASH = {"color": "@magenta", "width": 1.2, "dash": [5, 3]}
_GREY_DASH = {"color": "@grey_line", "width": 1.0, "dash": [4, 3]}
_SOLID = {"color": "@chart_line", "width": 1.0, "dash": None}
_BOLD = {"color": "@chart_line", "width": 2.0, "dash": None}
_DOTTED = {"color": "@obstruction", "width": 1.2, "dash": [1, 2]}

# (class, LineType or None) -> line style; first match wins; others get a thin grey line.
AREA_LINES: list[tuple[str, int | None, dict]] = [
    # conspicuous (LineType 1) constructions are bold, the others plain
    ("BUISGL", 1, _BOLD), ("LNDMRK", 1, _BOLD), ("SILTNK", 1, _BOLD), ("AIRARE", 1, _BOLD),
    ("CRANES", 1, _BOLD), ("FORSTC", 1, _BOLD), ("RUNWAY", 1, _BOLD),
    ("BUISGL", None, _SOLID), ("SILTNK", None, _SOLID), ("PONTON", None, _SOLID), ("FLODOC", None, _SOLID),
    ("DRYDOC", None, _SOLID), ("HULKES", None, _SOLID), ("SLCONS", None, _SOLID), ("CAUSWY", 1, _GREY_DASH),
    ("CAUSWY", None, _SOLID), ("DAMCON", None, _SOLID), ("GATCON", None, _SOLID), ("BRIDGE", None, _BOLD),
    ("DOCARE", None, _SOLID), ("LOKBSN", None, _SOLID),
    # obstruction areas: dotted danger line, except foul ground and booms, drawn dashed
    ("OBSTRN", 1, _GREY_DASH), ("OBSTRN", 2, _GREY_DASH), ("OBSTRN", 3, _GREY_DASH), ("OBSTRN", None, _DOTTED),
    # regulated areas: dashed magenta
    *[(c, None, _MAGENTA_DASH) for c in ("ACHARE", "ACHBRT", "CBLARE", "PIPARE", "RESARE", "CTNARE",
                                         "MIPARE", "DMPGRD", "MARCUL", "PRCARE", "FAIRWY", "DWRTPT",
                                         "FERYRT", "CTSARE", "HRBARE", "ADMARE")],
    ("DRGARE", None, _GREY_DASH),
]

# --- line features of LINE_COMMON_ML_10 by class and CATEGORY ---------------------------------

LINE_STYLES: list[tuple[str, int | None, dict]] = [
    ("COALNE", None, {"color": "@land_line", "width": 1.4, "dash": None}),
    ("SLCONS", 1, {"color": "@land_line", "width": 1.2, "dash": [3, 2]}),
    ("SLCONS", 3, {"color": "@land_line", "width": 1.2, "dash": [3, 2]}),
    ("SLCONS", 4, {"color": "@land_line", "width": 1.2, "dash": [3, 2]}),
    ("SLCONS", None, {"color": "@land_line", "width": 1.4, "dash": None}),
    ("CBLSUB", None, {"color": "@magenta", "width": 1.2, "dash": [4, 2, 1, 2]}),
    ("CBLOHD", None, {"color": "@grey_line", "width": 1.2, "dash": [4, 2, 1, 2]}),
    ("PIPSOL", None, {"color": "@magenta", "width": 1.4, "dash": [6, 3]}),
    ("PIPOHD", None, {"color": "@grey_line", "width": 1.4, "dash": [6, 3]}),
    ("NAVLNE", None, {"color": "@chart_line", "width": 1.0, "dash": [6, 4]}),
    ("RECTRC", 1, {"color": "@chart_line", "width": 1.4, "dash": None}),
    ("RECTRC", 2, {"color": "@chart_line", "width": 1.4, "dash": None}),
    ("RECTRC", None, {"color": "@chart_line", "width": 1.0, "dash": [6, 4]}),
    ("TSELNE", None, {"color": "@traffic", "width": 3.0, "dash": None}),
    ("TSSBND", None, {"color": "@traffic", "width": 1.6, "dash": [6, 3]}),
    ("OBSTRN", None, {"color": "@obstruction", "width": 1.4, "dash": [1, 2]}),
    ("FNCLNE", None, {"color": "@grey_line", "width": 1.0, "dash": [3, 2]}),
    ("DYKCON", None, {"color": "@land_line", "width": 1.6, "dash": None}),
    ("RAILWY", None, {"color": "@grey_line", "width": 1.4, "dash": [8, 2]}),
    ("ROADWY", None, {"color": "@grey_line", "width": 1.2, "dash": None}),
    ("SLOTOP", None, {"color": "@land_line", "width": 1.0, "dash": [2, 2]}),
    ("CONVYR", None, {"color": "@grey_line", "width": 1.2, "dash": [5, 2]}),
    ("CAUSWY", 1, {"color": "@grey_line", "width": 1.2, "dash": [3, 2]}),
    ("CAUSWY", None, {"color": "@land_line", "width": 1.4, "dash": None}),
]

# AREA_COMMON_M_10: centred symbols, by the first six characters of MarkerName2, else MarkerName1.
MARK_PREFIXES = ("ACHARE", "ACHBRT", "ACHRES", "ENTRES", "FSHRES", "INFARE", "RSRDEF", "CTYARE", "ISODGR",
                 "TSSLPT", "DWRUTE", "TWRTPT", "TWRDEF", "RECTRC", "RECDEF", "FAIRWY", "FRYARE", "RCTLPT",
                 "CURENT", "CURDEF", "FLDSTR", "EBBSTR", "RTLDEF", "QUAPOS", "LOWACC", "CHINFO")
ORIENTED_MARKS = ("TSSLPT", "DWRUTE", "TWRTPT", "TWRDEF", "RECTRC", "RECDEF", "FAIRWY", "FRYARE",
                  "RCTLPT", "CURENT", "CURDEF", "FLDSTR", "EBBSTR", "RTLDEF")

# Names of outlined charts from this zoom on: below it a region's charts crowd into a few pixels.
OUTLINE_LABEL_MINZOOM = 5

# Point classes whose display text is a value (a depth, a speed) rather than a name.
VALUE_TEXT_CLASSES = (81, 86, 153, 36, 72, 121, 159, 160)  # MAGVAR OBSTRN UWTROC CURENT LNDELV SBDARE WRECKS TS_FEB
LIGHTS = 75


# Light characteristics from this zoom on (about 1:35 000): below it they crowd a coast.
LIGHT_TEXT_MINZOOM = 13
# LITVIS codes of a sector whose arc is dashed: faint, visibility deliberately restricted,
# obscured, partially obscured.
FAINT_LITVIS = (3, 6, 7, 8)
# S-57 COLOUR codes of the palettes' sector colours ("@s57_N").
SECTOR_COLOURS = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13)


# --- expression helpers -----------------------------------------------------------------------

def _objl_match(rows: list[tuple[str, int | None, Any]], column: str, pick, fallback: Any) -> Any:
    """A `match` on OBJL (then on `column`) from (class, code or None, value) rows, reduced to the value
    alone wherever its branches agree."""
    by_class: dict[int, list[tuple[int | None, Any]]] = {}
    for name, code, value in rows:
        by_class.setdefault(OBJL[name], []).append((code, pick(value)))
    expr: list = ["match", ["get", "OBJL"]]
    for objl, variants in by_class.items():
        default = next((v for c, v in variants if c is None), fallback)
        inner: list = ["match", ["to-number", ["get", column], -1]]
        for code, value in variants:
            if code is not None:
                inner += [code, value]
        expr += [objl, _agreed(inner + [default])]
    return _agreed(expr + [fallback])


def _agreed(match: list) -> Any:
    """`match`, or its one value when every branch gives that value."""
    values = match[3::2] + [match[-1]]
    return values[0] if all(value == values[0] for value in values) else match


def _dash_layers(layer_id: str, table: str, rows: list[tuple[str, int | None, dict]], column: str,
                 default: dict) -> list[dict]:
    """One line layer per dash pattern (MapLibre cannot vary line-dasharray by feature).

    Each layer's colour and width are matched over its own pattern's rows only, and are constants where
    those rows agree: MapLibre copies a feature-dependent paint expression into every tile it sends from
    its worker. The rows a layer's filter admits give it the same style as the whole table would."""
    def dash(style: dict) -> tuple | None:
        return tuple(style["dash"]) if style["dash"] else None

    def text(key: tuple | None) -> str:
        return "|".join(map(str, key)) if key else ""

    patterns = list(dict.fromkeys(dash(style) for _, _, style in rows))
    dash_of = _objl_match(rows, column, lambda s: text(dash(s)), "")
    layers = []
    for index, key in enumerate(patterns):
        own = [row for row in rows if dash(row[2]) == key]
        # Features of no row are drawn solid in the default style; a dashed layer never meets them.
        fallback = default if key is None else own[0][2]
        paint = {prop: _objl_match(own, column, lambda s, f=field: s[f], fallback[field])
                 for prop, field in (("line-color", "color"), ("line-width", "width"))}
        if key:
            paint["line-dasharray"] = list(key)
        layers.append({"id": f"{layer_id}-{index}", "type": "line", "source": SOURCE, "source-layer": table,
                       "filter": ["==", dash_of, text(key)],
                       "layout": {"line-join": "round"}, "paint": paint})
    return layers


def _layer(layer_id: str, kind: str, table: str | None, paint: dict, layout: dict | None = None,
           filter_: Any = None, group: str | None = None, minzoom: float | None = None) -> dict:
    layer: dict[str, Any] = {"id": layer_id, "type": kind}
    if table:
        layer["source"] = SOURCE
        layer["source-layer"] = table
    if filter_ is not None:
        layer["filter"] = filter_
    if layout:
        layer["layout"] = layout
    layer["paint"] = paint
    if group:
        layer["metadata"] = {"keelson:group": group}
    if minzoom is not None:
        layer["minzoom"] = minzoom
    return layer


def _depth_fill(layer_id: str, table: str, shade: list, filter_: list) -> dict:
    # Without antialiasing no outline is drawn; a constant outline colour keeps MapLibre from carrying the
    # shade a second time in every tile.
    return _layer(layer_id, "fill", table,
                  {"fill-color": shade, "fill-antialias": False, "fill-outline-color": "@depth_deep"},
                  filter_=filter_)


def _text_layout(field: Any, size: float = 11, **extra) -> dict:
    return {"text-field": field, "text-font": FONT, "text-size": size, **extra}


def _names_of(extra: Any = None) -> list:
    name = ["coalesce", ["get", "OBJNAM"], ""]
    return ["!=", name, ""] if extra is None else ["all", ["!=", name, ""], extra]


# --- the layers -------------------------------------------------------------------------------

def layer_templates() -> list[dict]:
    """Every layer of the chart, bottom to top, with "@token" colours and "$setting" values."""
    return copy.deepcopy(_layer_templates())


@functools.lru_cache(maxsize=1)
def _layer_templates() -> list[dict]:
    a_fill_rows = [(name, code, colour) for name, code, colour in AREA_FILLS]
    a_fill_classes = sorted({OBJL[name] for name, _, _ in AREA_FILLS})
    layers: list[dict] = [
        _layer("background", "background", None, {"background-color": "@nodata"}),
        # Depth and dredged areas by the mariner's contours: safe water first, then the safety
        # contour as a wide line around unsafe water, then the unsafe water, which covers the
        # line's inner half, so that only the side facing safe water stays visible. Each spot is
        # filled once (software renderers pay for every pass); the areas meet edge to edge, so
        # they need no antialiased outline.
        _depth_fill("depth-areas", "AREA_DEPARE_10", SAFE_SHADE, ["!", UNSAFE]),
        _depth_fill("dredged-areas", "AREA_DRGARE_10", SAFE_SHADE, ["!", UNSAFE]),
        _layer("safety-contour-depth", "line", "AREA_DEPARE_10",
               {"line-color": "@safety_contour", "line-width": 4}, filter_=UNSAFE),
        _layer("safety-contour-dredged", "line", "AREA_DRGARE_10",
               {"line-color": "@safety_contour", "line-width": 4}, filter_=UNSAFE),
        _depth_fill("unsafe-depth-areas", "AREA_DEPARE_10", UNSAFE_SHADE, UNSAFE),
        _depth_fill("unsafe-dredged-areas", "AREA_DRGARE_10", UNSAFE_SHADE, UNSAFE),
        _layer("dredged-area-outline", "line", "AREA_DRGARE_10",
               {"line-color": "@dredged_line", "line-width": 1, "line-dasharray": [4, 3]}),
        _layer("area-washes", "fill", "AREA_COMMON_A_10",
               {"fill-color": _objl_match([(n, None, c) for n, c in AREA_WASHES if n in OBJL], "FillType",
                                          lambda c: c, "@nodata"),
                "fill-opacity": 0.25},
               filter_=["in", ["get", "OBJL"], ["literal", sorted(OBJL[n] for n, _ in AREA_WASHES if n in OBJL)]]),
        _layer("area-fills", "fill", "AREA_COMMON_A_10",
               {"fill-color": _objl_match(a_fill_rows, "FillType", lambda c: c, "@land")},
               filter_=["all", ["in", ["get", "OBJL"], ["literal", a_fill_classes]],
                        ["!", ["all", ["in", ["get", "OBJL"], ["literal", [OBJL["SBDARE"], OBJL["LNDRGN"]]]],
                               ["!=", ["get", "FillType"], 1]]]]),
        _layer("land", "fill", "AREA_LNDARE_10", {"fill-color": "@land"}),
        _layer("land-outline", "line", "AREA_LNDARE_10", {"line-color": "@land_line", "line-width": 0.6}),
        # obstruction areas by FILLTYPE (custom_area_writers.cpp): 3 always or partly dry (WATLEV 1, 2),
        # opaque land; 4 covering and uncovering (WATLEV 4), opaque drying ground; 2 submerged, a pale
        # danger wash; 1 foul ground, fainter; 0 (booms and the like) left as water
        _layer("obstruction-areas", "fill", "AREA_OBSTRN_10",
               {"fill-color": ["match", ["to-number", ["get", "FILLTYPE"], -1],
                               3, "@land", 4, "@drying", 2, "@depth_very_shallow", 1, "@foul", "@nodata"],
                "fill-opacity": ["match", ["to-number", ["get", "FILLTYPE"], -1], 1, 0.35, 2, 0.6, 3, 1, 4, 1, 0]},
               filter_=["in", ["to-number", ["get", "FILLTYPE"], -1], ["literal", [1, 2, 3, 4]]]),
    ]
    layers += _dash_layers("area-boundaries", "AREA_COMMON_L_10", AREA_LINES, "LineType",
                           {"color": "@grey_line", "width": 0.8})
    layers += [
        _layer("depth-contours", "line", "LINE_COMMON_ML_10",
               {"line-color": "@contour", "line-width": 0.8}, filter_=["==", ["get", "OBJL"], OBJL["DEPCNT"]]),
    ]
    layers += [dict(layer, filter=["all", ["!=", ["get", "OBJL"], OBJL["DEPCNT"]], layer["filter"]])
               for layer in _dash_layers("lines", "LINE_COMMON_ML_10", LINE_STYLES, "CATEGORY",
                                         {"color": "@grey_line", "width": 1.0})]
    layers += [
        # A chart drawn zoomed in past its scale band is hatched, as an ECDIS flags overscale.
        _layer("chart-overscale", "fill", "CHART_COVERAGE",
               {"fill-pattern": icons.OVERSCALE_PATTERN, "fill-opacity": 0.5, "fill-antialias": False},
               filter_=["all", _content_share(), ["==", ["to-number", ["get", "OVERSCALE"], 0], 1]],
               group="overscale"),
        _layer("chart-boundaries", "line", "CHART_COVERAGE",
               {"line-color": "@coverage", "line-width": 1.5, "line-dasharray": [6, 3]},
               filter_=_content_share(), group="boundaries"),
        _layer("chart-boundary-labels", "symbol", "CHART_COVERAGE", {
            "text-color": "@coverage_text", "text-halo-color": "@text_halo", "text-halo-width": 1.2},
            layout=_text_layout(["concat", _cell_file_name(), "  1:", ["to-string", ["get", "CSCL"]]], 11,
                                **{"symbol-placement": "line", "symbol-spacing": 400, "text-offset": [0, 0.9]}),
            filter_=_content_share(), group="boundaries"),
        # Charts too small at this zoom for their content: their coverage outline and name say where
        # they are. Always drawn, whatever the switches: it is how a chart is found from afar.
        _layer("chart-outline", "line", "CHART_COVERAGE",
               {"line-color": "@coverage", "line-width": 1.5}, filter_=_outline_share()),
        _layer("chart-outline-label", "symbol", "CHART_COVERAGE", {
            "text-color": "@coverage_text", "text-halo-color": "@text_halo", "text-halo-width": 1.2},
            layout=_text_layout(["concat", _cell_file_name(), "\n1:",
                                 ["number-format", ["to-number", ["get", "CSCL"], 0], {"locale": "en"}]], 11,
                                **{"text-padding": 4, "text-max-width": 14}),
            filter_=_outline_share(), minzoom=OUTLINE_LABEL_MINZOOM),
        _layer("area-marks", "symbol", "AREA_COMMON_M_10", {"icon-opacity": 1}, layout={
            "icon-image": _mark_image(),
            "icon-rotate": ["case", ["in", ["slice", ["coalesce", ["get", "MarkerName1"], ""], 0, 6],
                                     ["literal", list(ORIENTED_MARKS)]],
                            ["to-number", ["get", "ORIENT"], 0], 0],
            "icon-rotation-alignment": "map", "icon-allow-overlap": True, "icon-ignore-placement": True}),
        _layer("soundings", "symbol", "POINT_SOUNDG_10",
               {"text-color": ["case", ["<=", ["to-number", ["get", "DEPTH"], 0], "$safety"],
                               "@sounding_shallow", "@sounding_deep"]},
               layout=_text_layout(_sounding_text(), 10, **{"text-allow-overlap": False, "text-padding": 1}),
               group="soundings"),
        *_sector_layers(),
        _layer("point-icons", "symbol", "POINT_COMMON_ICON_10", {"icon-opacity": 1}, layout={
            "icon-image": _point_image(),
            "icon-allow-overlap": True, "icon-ignore-placement": True,
            "symbol-sort-key": ["match", ["get", "OBJL"], LIGHTS, 0, 1]}),
        _layer("point-values", "symbol", "POINT_COMMON_ICON_10",
               {"text-color": "@text", "text-halo-color": "@text_halo", "text-halo-width": 1},
               layout=_text_layout(["get", "OBJNAM"], 10, **{"text-offset": [0, 1.1], "text-anchor": "top"}),
               filter_=["all", ["in", ["get", "OBJL"], ["literal", list(VALUE_TEXT_CLASSES)]],
                        _names_of()]),
        _layer("point-names", "symbol", "POINT_COMMON_ICON_10",
               {"text-color": "@text", "text-halo-color": "@text_halo", "text-halo-width": 1.2},
               layout=_text_layout(["get", "OBJNAM"], 11, **{
                   "text-offset": [0.9, 0], "text-anchor": "left", "text-max-width": 12,
                   "text-optional": True}),
               filter_=_names_of(["!", ["in", ["get", "OBJL"], ["literal", list(VALUE_TEXT_CLASSES) + [LIGHTS]]]]),
               group="names"),
        # A light's characteristic below right of it (the flare points there), from where a
        # harbour's lights have room for it.
        _layer("light-characteristics", "symbol", "POINT_COMMON_ICON_10",
               {"text-color": "@text", "text-halo-color": "@text_halo", "text-halo-width": 1.2},
               layout=_text_layout(["get", "LIGHT_CHARACTERISTIC"], 10, **{
                   "text-offset": [0.9, 0.9], "text-anchor": "top-left", "text-optional": True}),
               filter_=["all", ["==", ["get", "OBJL"], LIGHTS], ["has", "LIGHT_CHARACTERISTIC"]],
               group="names", minzoom=LIGHT_TEXT_MINZOOM),
        _layer("area-names", "symbol", "AREA_COMMON_M_10",
               {"text-color": "@text", "text-halo-color": "@text_halo", "text-halo-width": 1.2},
               layout=_text_layout(["get", "OBJNAM"], 11, **{"text-max-width": 10, "text-offset": [0, 1.2]}),
               filter_=_names_of(), group="names"),
        _layer("land-names", "symbol", "AREA_LNDARE_10",
               {"text-color": "@text", "text-halo-color": "@text_halo", "text-halo-width": 1.2},
               layout=_text_layout(["get", "OBJNAM"], 12, **{"text-max-width": 10}),
               filter_=_names_of(), group="names"),
        _layer("line-labels", "symbol", "LINE_COMMON_ML_10",
               {"text-color": "@text", "text-halo-color": "@text_halo", "text-halo-width": 1},
               layout=_text_layout(["get", "OBJNAM"], 10, **{"symbol-placement": "line"}),
               filter_=_names_of(["!=", ["get", "OBJL"], OBJL["DEPCNT"]]), group="names"),
    ]
    return layers


def _sector_layers() -> list[dict]:
    """Light sectors from the page's GeoJSON source: features with "part" ("leg" or "arc"), "colour"
    (an S-57 COLOUR code) and "faint" (LITVIS faint or obscured). Legs dashed; an arc in the light's
    colour on a dark outline, dashed alone when faint."""
    colour = ["match", ["get", "colour"], *[v for c in SECTOR_COLOURS for v in (c, f"@s57_{c}")], "@s57_12"]
    arc, faint = ["==", ["get", "part"], "arc"], ["==", ["get", "faint"], True]

    def line(layer_id: str, filter_: list, paint: dict) -> dict:
        return {"id": layer_id, "type": "line", "source": SECTORS_SOURCE, "filter": filter_,
                "layout": {"line-cap": "butt"}, "paint": paint}
    return [
        line("light-sector-legs", ["==", ["get", "part"], "leg"],
             {"line-color": "@chart_line", "line-width": 1, "line-dasharray": [4, 3]}),
        line("light-sector-arc-outlines", ["all", arc, ["!", faint]],
             {"line-color": "@chart_line", "line-width": 5}),
        line("light-sector-arcs", ["all", arc, ["!", faint]], {"line-color": colour, "line-width": 3}),
        line("light-sector-arcs-faint", ["all", arc, faint],
             {"line-color": colour, "line-width": 2, "line-dasharray": [2, 2]}),
    ]


def _shown() -> list:
    """What a CHART_COVERAGE share shows: "content" (the chart's layers) or "outline"; tiles
    without the SHOWN property hold content shares only."""
    return ["coalesce", ["get", "SHOWN"], "content"]


def _content_share() -> list:
    return ["!=", _shown(), "outline"]


def _outline_share() -> list:
    return ["==", _shown(), "outline"]


def _cell_file_name() -> list:
    """The cell's file name from CHART_NAME (the path as converted): S-57 names cells in 8.3 form, so
    the last twelve characters."""
    name = ["coalesce", ["get", "CHART_NAME"], ""]
    return ["slice", name, ["max", 0, ["-", ["length", name], 12]]]


# Whole feet or tenths of a metre below a depth: a depth a hair under a whole foot or tenth (neither is
# exact in binary) still counts as that foot or tenth.
_CUT_SLACK = 1e-6
# Fathoms and feet: the feet as subscript digits after the fathoms (4 fm 3 ft is "4₃"), as fathom charts
# print them, down to 11 fathoms; deeper, whole fathoms.
_SUBSCRIPT_FEET = ["", "₁", "₂", "₃", "₄", "₅"]
_FATHOMS_WITH_FEET = 11
# A drying height is drawn underlined (each character followed by COMBINING LOW LINE), as charts do.
_UNDERLINE = "\u0332"
_LONGEST_DRYING_TEXT = 6


def _underlined(text: Any) -> list:
    """`text` (an expression) with every character, up to the longest a drying height has, underlined."""
    chars = ["var", "text"]
    return ["let", "text", text, ["concat", *[
        ["case", [">", ["length", chars], i], ["concat", ["slice", chars, i, i + 1], _UNDERLINE], ""]
        for i in range(_LONGEST_DRYING_TEXT)]]]


def _metres_text(depth: Any) -> list:
    """Tenths below 31 m (where a tenth matters), whole metres deeper, by arithmetic alone: MapLibre's
    number-format follows the browser's locale (a decimal comma, grouped thousands), a chart does not.
    Cut to the shoaler tenth as feet are cut to the shoaler foot; a drying height (negative) is cut to
    the higher one. No ".0" on a whole depth."""
    tenths = ["abs", ["floor", ["+", ["*", depth, 10], _CUT_SLACK]]]
    whole = ["to-string", ["floor", ["/", tenths, 10]]]
    tenth = ["%", tenths, 10]
    return ["case", ["all", ["<", ["abs", depth], 31], ["!=", tenth, 0]],
            ["concat", whole, ".", ["to-string", tenth]], whole]


def _sounding_text() -> list:
    """A sounding's label in the "$depth_unit" setting. Converted depths are whole feet cut to the shoaler
    foot (1.8 m is 5 ft, never 6), as charts never show more water than was sounded; a drying height
    (a negative DEPTH) is its height underlined, in feet on fathom charts."""
    depth = ["var", "depth"]
    feet = ["var", "feet"]
    fathoms = ["floor", ["/", feet, 6]]
    in_fathoms = ["case", ["<", feet, _FATHOMS_WITH_FEET * 6],
                  ["concat", ["to-string", fathoms], ["at", ["%", feet, 6], ["literal", _SUBSCRIPT_FEET]]],
                  ["to-string", fathoms]]
    height = ["match", "$depth_unit", "m", _metres_text(depth), ["to-string", ["-", feet]]]
    return ["let", "depth", ["to-number", ["get", "DEPTH"], 0],
            ["let", "feet", ["floor", ["+", ["/", depth, FOOT], _CUT_SLACK]],
             ["case", ["<", depth, 0], _underlined(height),
              ["match", "$depth_unit", "ft", ["to-string", feet], "fm", in_fathoms, _metres_text(depth)]]]]


def _first_known(candidates: list, fallback: str) -> list:
    """The first of `candidates` (name expressions) that the sprite holds, else `fallback`; the
    sprite's names are listed so that MapLibre never asks for a missing image. A `match` on the
    names is one lookup per feature where `in` on a list would compare with every name."""
    known = icons.icon_names()
    expr: Any = fallback
    for candidate in reversed(candidates):
        expr = ["let", "name", candidate, ["match", ["var", "name"], known, ["var", "name"], expr]]
    return expr


def _point_image() -> list:
    """The icon of a point: its class and category's own, else its class's, else a plain mark."""
    objl = ["to-string", ["get", "OBJL"]]
    category = ["to-string", ["coalesce", ["get", "CATEGORY"], -1]]
    return _first_known([["concat", "p-", objl, "-", category], ["concat", "p-", objl]], "p-default")


def _mark_image() -> list:
    def prefix(column: str) -> list:
        return ["concat", "m-", ["slice", ["coalesce", ["get", column], ""], 0, 6]]
    return _first_known([prefix("MarkerName2"), prefix("MarkerName1")], "m-none")


# --- resolving and the document ---------------------------------------------------------------

def settings_with(overrides: dict | None = None) -> dict:
    """The defaults with `overrides`; contours kept in order (shallow <= safety <= deep)."""
    settings = dict(DEFAULT_SETTINGS)
    settings.update(overrides or {})
    if settings["palette"] not in PALETTES:
        raise ValueError(f"no palette {settings['palette']!r}; there are {', '.join(PALETTE_NAMES)}")
    if settings["depth_unit"] not in DEPTH_UNITS:
        raise ValueError(f"no depth unit {settings['depth_unit']!r}; there are {', '.join(DEPTH_UNITS)}")
    for key in ("shallow", "safety", "deep"):
        settings[key] = float(settings[key])
    settings["safety"] = max(settings["safety"], settings["shallow"])
    settings["deep"] = max(settings["deep"], settings["safety"])
    return settings


def resolve(value: Any, palette: dict[str, str], settings: dict) -> Any:
    """`value` with "@token" replaced by the palette's colour and "$name" by the setting."""
    if isinstance(value, str):
        if value.startswith("@"):
            return palette[value[1:]]
        if value.startswith("$"):
            return settings[value[1:]]
        return value
    if isinstance(value, list):
        return [resolve(item, palette, settings) for item in value]
    if isinstance(value, dict):
        return {key: resolve(item, palette, settings) for key, item in value.items()}
    return value


def resolved_layers(templates: list[dict], settings: dict) -> list[dict]:
    palette = PALETTES[settings["palette"]]
    layers = []
    for template in templates:
        layer = resolve(copy.deepcopy(template), palette, settings)
        group = template.get("metadata", {}).get("keelson:group")
        if group and not settings[group]:
            layer.setdefault("layout", {})["visibility"] = "none"
        layers.append(layer)
    return layers


def sprite_url(base_url: str, palette: str) -> str:
    return f"{base_url}/assets/sprite-{palette}"


def style_document(base_url: str, tilejson: dict, overrides: dict | None = None) -> dict:
    """The style over the tiles of `tilejson` served from `base_url`, for the default settings with
    `overrides`. The same arguments give the same document, built once."""
    key = json.dumps([base_url, tilejson, overrides], sort_keys=True, default=str)
    return copy.deepcopy(_style_document(key))


@functools.lru_cache(maxsize=16)
def _style_document(key: str) -> dict:
    base_url, tilejson, overrides = json.loads(key)
    base_url = base_url.rstrip("/")
    settings = settings_with(overrides)
    # MapLibre rejects a layer whose source layer the tiles do not have.
    available = {layer.get("id") for layer in tilejson.get("vector_layers", [])}
    templates = [t for t in layer_templates() if "source-layer" not in t or t["source-layer"] in available]
    center = list(tilejson.get("center") or [0.0, 0.0, 0])
    source: dict[str, Any] = {"type": "vector", "url": f"{base_url}/tilejson.json",
                              "attribution": "Chart data converted by keelson; not for navigation"}
    document: dict[str, Any] = {
        "version": 8,
        "name": f"keelson chart: {tilejson.get('name', 'charts')}",
        "center": center[:2],
        "zoom": center[2] if len(center) > 2 else 0,
        "sources": {SOURCE: source,
                    SECTORS_SOURCE: {"type": "geojson", "data": {"type": "FeatureCollection", "features": []}}},
        "sprite": sprite_url(base_url, settings["palette"]),
        "glyphs": f"{base_url}/assets/glyphs-{{fontstack}}-{{range}}.pbf",
        "transition": {"duration": 0, "delay": 0},  # a new palette or safety depth shows at once
        "layers": resolved_layers(templates, settings),
        "metadata": {
            "keelson:settings": settings,
            "keelson:palettes": PALETTES,
            "keelson:templates": templates,
            "keelson:sprite": f"{base_url}/assets/sprite-{{palette}}",
            "keelson:sectors": {"source": SECTORS_SOURCE, "faint": list(FAINT_LITVIS)},
        },
    }
    return document
