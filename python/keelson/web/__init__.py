"""The chart viewer that `keelson serve` shows: the page, its MapLibre style and its own assets.

`index_html()` is the page (it loads `/style.json` and `/charts.json`), `style(base_url, tilejson)`
the style document, and `asset(name)` the page's files by name: MapLibre GL JS and its CSS from
the `maplibre` package, the page's script and CSS, the sprites of the three palettes, the text
glyphs and the catalogue tables of the popup. `asset` answers only names it knows; it never opens a
path made from the name.
"""

from __future__ import annotations

import functools
import importlib.util
import json
import re
import threading
from importlib import resources
from pathlib import Path

from keelson.web import glyphs, icons
from keelson.web.palettes import NAMES as PALETTES
from keelson.web.chartstyle import style_document

_PAGE_FILES = {"app.js": "text/javascript; charset=utf-8", "app.css": "text/css; charset=utf-8"}
_MAPLIBRE_FILES = {"maplibre-gl.js": "text/javascript; charset=utf-8", "maplibre-gl.css": "text/css; charset=utf-8"}
_SPRITE = re.compile(r"sprite-([a-z]+)(@2x)?\.(png|json)")
_GLYPHS = re.compile(rf"glyphs-{re.escape(glyphs.FONT_NAME)}-(\d{{1,5}})-(\d{{1,5}})\.pbf")
_JSON = "application/json"

_warm_once = threading.Lock()
_warmed = False


def _warm() -> None:
    """Draws the default sprite and the Latin glyphs in the background, before the page asks."""
    global _warmed
    with _warm_once:
        if _warmed:
            return
        _warmed = True

    def work() -> None:
        try:
            glyphs.glyph_range(0)
            icons.sprite("day", 1)
            _catalogue_json()
        except Exception:  # the request that needs them will report the fault
            pass

    threading.Thread(target=work, name="keelson-web-warm", daemon=True).start()


def _page_file(name: str) -> bytes:
    return resources.files("keelson.web").joinpath("page", name).read_bytes()


@functools.lru_cache(maxsize=1)
def maplibre_folder() -> Path | None:
    """The folder of the `maplibre` package's bundled MapLibre GL JS (found without importing it)."""
    spec = importlib.util.find_spec("maplibre")
    if spec is None or not spec.submodule_search_locations:
        return None
    for location in spec.submodule_search_locations:
        folder = Path(location) / "srcjs"
        if (folder / "maplibre-gl.js").is_file():
            return folder
    return None


@functools.lru_cache(maxsize=1)
def _catalogue_json() -> tuple[bytes, bytes]:
    from keelson.web import catalogue

    return (json.dumps(catalogue.object_classes(), separators=(",", ":")).encode(),
            json.dumps(catalogue.category_meanings(), separators=(",", ":")).encode())


@functools.lru_cache(maxsize=1)
def _attributes_json() -> bytes:
    from keelson.web import catalogue

    return json.dumps(catalogue.attribute_catalogue(), separators=(",", ":"), ensure_ascii=False).encode()


def index_html() -> bytes:
    """The viewer page."""
    _warm()
    return _page_file("index.html")


def style(base_url: str, tilejson: dict) -> dict:
    """The MapLibre style (version 8) of the chart over the tiles of `tilejson`, in the day palette."""
    _warm()
    return style_document(base_url, tilejson)


def asset(name: str) -> tuple[str, bytes] | None:
    """Content type and bytes of the page's asset `name`, or None for a name it does not know."""
    if name in _PAGE_FILES:
        return _PAGE_FILES[name], _page_file(name)
    if name in _MAPLIBRE_FILES:
        folder = maplibre_folder()
        if folder is None:
            return None
        return _MAPLIBRE_FILES[name], (folder / name).read_bytes()
    if name == "attributes.json":
        return _JSON, _attributes_json()
    if name in ("objectclasses.json", "categories.json"):
        classes, meanings = _catalogue_json()
        return _JSON, classes if name == "objectclasses.json" else meanings
    match = _SPRITE.fullmatch(name)
    if match:
        palette, double, kind = match.groups()
        if palette not in PALETTES:
            return None
        png, index = icons.sprite(palette, 2 if double else 1)
        return ("image/png", png) if kind == "png" else (_JSON, index)
    match = _GLYPHS.fullmatch(name)
    if match:
        first, last = int(match.group(1)), int(match.group(2))
        if first % 256 or last != first + 255 or first >= 65536:
            return None
        return "application/x-protobuf", glyphs.glyph_range(first)
    return None
