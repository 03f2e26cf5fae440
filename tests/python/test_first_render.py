"""What the chart page's first render loads: sprites and glyph ranges drawn once and kept on disk for every later
server, and a style with no layer over a table the tiles lack."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import mapbox_vector_tile
import pytest

from conftest import GDAL_DATA, cell_path
from keelson import serve, web
from keelson.web import assetcache, glyphs, icons

# (asset name, the module whose code draws it, its drawing function, its key)
ASSETS = [
    ("sprite-day.png", icons, "draw_sprite", icons.sprite_key),
    ("sprite-night@2x.json", icons, "draw_sprite", icons.sprite_key),
    ("glyphs-keelson-sans-0-255.pbf", glyphs, "draw_range", glyphs.glyph_key),
]
ASSET_IDS = [name for name, *_ in ASSETS]

# In a process of its own: serves one asset through the server's route and prints its bytes in hex, and how
# many times it was drawn.
PROCESS = r"""
import sys
from keelson import serve
from keelson.web import glyphs, icons

drawn = []
for module, name in ((icons, "draw_sprite"), (glyphs, "draw_range")):
    draw = getattr(module, name)
    setattr(module, name, lambda *a, _draw=draw, **k: drawn.append(1) or _draw(*a, **k))
app = serve.create_app(sys.argv[1])
body = b"".join(app({"REQUEST_METHOD": "GET", "PATH_INFO": "/assets/" + sys.argv[2]}, lambda status, headers: None))
print(len(drawn), body.hex())
"""


@pytest.fixture
def cache(tmp_path, monkeypatch):
    """An empty cache folder for this test (in this process and those it starts), nothing kept in memory."""
    home = tmp_path / "cache-home"
    monkeypatch.setenv("XDG_CACHE_HOME", str(home))
    forget(monkeypatch)
    return home / "keelson" / "web"


def forget(monkeypatch) -> None:
    """Nothing of the assets or their keys kept in this process's memory."""
    icons.sprite.cache_clear()
    icons.sprite_key.cache_clear()
    glyphs.glyph_key.cache_clear()
    monkeypatch.setattr(glyphs, "_ranges", {})


def counting(monkeypatch, module, name: str) -> list:
    calls: list = []
    draw = getattr(module, name)
    monkeypatch.setattr(module, name, lambda *a, **k: calls.append(a) or draw(*a, **k))
    return calls


def in_a_process(db: Path, name: str) -> tuple[int, bytes]:
    done = subprocess.run([sys.executable, "-c", PROCESS, str(db), name], capture_output=True, text=True,
                          env=os.environ, check=True, timeout=120)
    drawn, body = done.stdout.split()
    return int(drawn), bytes.fromhex(body)


@pytest.mark.parametrize("name, module, draw, key", ASSETS, ids=ASSET_IDS)
def test_an_asset_is_drawn_by_the_first_server_and_read_by_the_next(cache, tmp_path, name, module, draw, key):
    db = tmp_path / "charts.sqlite"
    db.write_bytes(b"")  # the asset routes never open the database
    first = in_a_process(db, name)
    kept = sorted(p.name for p in cache.iterdir())
    second = in_a_process(db, name)
    assert first[0] == 1 and second == (0, first[1])
    assert f"{key()}-{name}" in kept and not [n for n in kept if n.startswith(".")]  # no temporary file left
    assert first[1] == web.asset(name)[1]


@pytest.mark.parametrize("name, module, draw, key", ASSETS, ids=ASSET_IDS)
def test_a_changed_drawing_is_drawn_again_under_a_new_name(cache, tmp_path, monkeypatch, name, module, draw, key):
    calls = counting(monkeypatch, module, draw)
    before = web.asset(name)
    old_key = key()
    # The same drawing code with one more line: its key, and so its file, is another.
    changed = tmp_path / Path(module.__file__).name
    changed.write_text(Path(module.__file__).read_text() + "\n# changed\n")
    forget(monkeypatch)
    monkeypatch.setattr(module, "__file__", str(changed))
    after = web.asset(name)
    assert key() != old_key and len(calls) == 2 and after == before
    assert {p.name for p in cache.iterdir() if not p.name.startswith(".")} >= {f"{old_key}-{name}", f"{key()}-{name}"}
    web.asset(name)
    assert len(calls) == 2  # kept in memory and on disk: not drawn a third time


def blocked_by_a_file(home: Path) -> Path:
    home.mkdir(parents=True)
    (home / "keelson").write_text("a file where the cache folder would be")
    return home


def read_only(home: Path) -> Path:
    """Folders without write permission (root writes into them all the same: see the next case)."""
    (home / "keelson" / "web").mkdir(parents=True)
    for folder in (home / "keelson" / "web", home / "keelson", home):
        folder.chmod(0o500)
    return home


def read_only_file_system(home: Path) -> Path:
    return Path("/proc")  # takes no new folder, whoever asks


def entry_is_a_folder(home: Path) -> Path:
    """Every file an asset would be kept in is a folder: it can be neither read nor replaced."""
    for _, _, _, key in ASSETS:
        for name in ASSET_IDS:
            (home / "keelson" / "web" / f"{key()}-{name}").mkdir(parents=True, exist_ok=True)
    return home


@pytest.mark.parametrize("spoil", [blocked_by_a_file, read_only, read_only_file_system, entry_is_a_folder])
@pytest.mark.parametrize("name, module, draw, key", ASSETS, ids=ASSET_IDS)
def test_a_cache_folder_that_takes_no_file_leaves_the_asset_in_memory(cache, monkeypatch, spoil, name, module, draw,
                                                                      key):
    home = cache.parents[1]
    monkeypatch.setenv("XDG_CACHE_HOME", str(spoil(home)))
    calls = counting(monkeypatch, module, draw)
    try:
        first = web.asset(name)
        second = web.asset(name)
    finally:
        for folder in (home, home / "keelson", home / "keelson" / "web"):
            if folder.is_dir():
                folder.chmod(0o700)
    assert first == second and first[1] and len(calls) == 1
    # the same bytes as drawn where the folder takes files
    monkeypatch.setenv("XDG_CACHE_HOME", str(home.parent / "usable"))
    forget(monkeypatch)
    assert web.asset(name) == first


# --- the style over the tiles ------------------------------------------------------------------

def tile_layers(app: serve.App, most_tiles: int = 400) -> set[str]:
    """The layers every tile of the zooms of at most `most_tiles` tiles holds."""
    source = app.source()
    low, high = source.zoom_range()
    found: set[str] = set()
    for z in range(low, high + 1):
        wanted = source.tiles_meeting_coverage(z)
        if len(wanted) > most_tiles:
            break
        for x, y in wanted:
            data = source.tile(z, x, y)
            if data:
                found |= set(mapbox_vector_tile.decode(data))
    return found


@pytest.fixture(scope="module", params=["US5BOSCD", "US1AK90M"])
def chart_db(request, tmp_path_factory):
    """A database of one real cell: US1AK90M has no dredged area, so its AREA_DRGARE_10 table is empty."""
    import _keelson_core

    db = tmp_path_factory.mktemp("first-render") / f"{request.param}.sqlite"
    _keelson_core.process_charts(str(db), [str(cell_path(request.param))], GDAL_DATA, apply_updates=True)
    return db


def test_the_style_names_every_layer_the_tiles_hold_and_no_other(chart_db):
    app = serve.create_app(chart_db)
    body = b"".join(app({"REQUEST_METHOD": "GET", "PATH_INFO": "/style.json", "HTTP_HOST": "127.0.0.1:1"},
                        lambda status, headers: None))
    style = json.loads(body)
    named = {layer["source-layer"] for layer in style["layers"] if "source-layer" in layer}
    assert named == tile_layers(app)
    assert {t["id"] for t in style["metadata"]["keelson:templates"]} == {layer["id"] for layer in style["layers"]}
