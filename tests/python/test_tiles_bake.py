"""Baking vector tiles into MBTiles and PMTiles files: what the files hold, as their readers see it, and what
Ctrl-C and failures leave behind.

The tile source here is the stand-in of tile_standin.py: each tile it draws names itself in its feature's
properties, so that a tile stored under the wrong row or id shows.
"""

from __future__ import annotations

import gzip
import json
import os
import signal
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import mapbox_vector_tile
import pytest
from pmtiles.reader import MmapSource, Reader, all_tiles
from pmtiles.tile import Compression, TileType

import tile_standin
from keelson import tiles

standin = tile_standin.fixture()
STANDIN = Path(tile_standin.__file__)
ZOOMS = (8, 14)


def named_tile(data: bytes) -> tuple[int, int, int]:
    """The z/x/y a stand-in tile names in its feature."""
    decoded = mapbox_vector_tile.decode(data)
    properties = decoded[tile_standin.LAYER]["features"][0]["properties"]
    return properties["z"], properties["x"], properties["y"]


@pytest.fixture
def db(tmp_path):
    path = tmp_path / "charts.sqlite"
    path.write_bytes(b"")
    return path


def leftovers(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".part") or "journal" in p.name)


def test_mbtiles_holds_each_drawn_tile_gzipped_in_its_tms_row(standin, db, tmp_path):
    out = tmp_path / "charts.mbtiles"
    summary = tiles.bake(db, out, *ZOOMS)
    expected = tile_standin.expected_tiles(*ZOOMS)
    assert summary.written == len(expected) and summary.tiles > summary.written  # empty tiles are left out

    with sqlite3.connect(out) as connection:
        stored = {}
        for z, column, row, data in connection.execute("SELECT * FROM tiles"):
            assert data[:2] == b"\x1f\x8b"
            stored[(z, column, (1 << z) - 1 - row)] = gzip.decompress(data)
        metadata = dict(connection.execute("SELECT name, value FROM metadata"))
        index = connection.execute("SELECT sql FROM sqlite_master WHERE name = 'tile_index'").fetchone()[0]
    connection.close()
    assert set(stored) == expected
    assert all(named_tile(data) == key for key, data in stored.items())
    assert "UNIQUE" in index.upper()

    assert metadata["name"] == "charts" and metadata["format"] == "pbf"
    assert (int(metadata["minzoom"]), int(metadata["maxzoom"])) == ZOOMS
    west, south, east, north = map(float, metadata["bounds"].split(","))
    assert (west, south, east, north) == pytest.approx(tile_standin.BOUNDS)
    lon, lat, zoom = metadata["center"].split(",")
    assert west < float(lon) < east and south < float(lat) < north and ZOOMS[0] <= int(zoom) <= ZOOMS[1]
    layers = json.loads(metadata["json"])["vector_layers"]
    assert [layer["id"] for layer in layers] == [tile_standin.LAYER, "CHART_COVERAGE"]
    # The layers' zooms are those of the file, not of the database.
    assert {(layer["minzoom"], layer["maxzoom"]) for layer in layers} == {ZOOMS}
    assert leftovers(tmp_path) == []


def test_pmtiles_holds_each_drawn_tile_under_its_id(standin, db, tmp_path):
    out = tmp_path / "charts.pmtiles"
    tiles.bake(db, out, *ZOOMS)
    with open(out, "rb") as file:
        reader = Reader(MmapSource(file))
        header, metadata = reader.header(), reader.metadata()
        stored = {(z, x, y): gzip.decompress(data) for (z, x, y), data in all_tiles(reader.get_bytes)}
        one = min(stored)
        assert gzip.decompress(reader.get(*one)) == stored[one]
    assert set(stored) == tile_standin.expected_tiles(*ZOOMS)
    assert all(named_tile(data) == key for key, data in stored.items())
    assert (header["tile_type"], header["tile_compression"]) == (TileType.MVT, Compression.GZIP)
    assert (header["min_zoom"], header["max_zoom"]) == ZOOMS
    assert header["clustered"]
    bounds = [header[key] / 1e7 for key in ("min_lon_e7", "min_lat_e7", "max_lon_e7", "max_lat_e7")]
    assert bounds == pytest.approx(tile_standin.BOUNDS)
    assert [layer["id"] for layer in metadata["vector_layers"]] == [tile_standin.LAYER, "CHART_COVERAGE"]
    assert metadata["format"] == "pbf"


@pytest.mark.parametrize("suffix", [".mbtiles", ".pmtiles"])
def test_a_bbox_bakes_only_the_tiles_that_meet_it(standin, db, tmp_path, suffix):
    bbox = (-71.05, 42.32, -71.00, 42.36)
    out = tmp_path / f"part{suffix}"
    tiles.bake(db, out, 10, 14, bbox)
    if suffix == ".mbtiles":
        with sqlite3.connect(out) as connection:
            stored = {(z, x, (1 << z) - 1 - row) for z, x, row in
                      connection.execute("SELECT zoom_level, tile_column, tile_row FROM tiles")}
            bounds = [float(v) for v in dict(connection.execute("SELECT * FROM metadata"))["bounds"].split(",")]
        connection.close()
    else:
        with open(out, "rb") as file:
            reader = Reader(MmapSource(file))
            stored = {key for key, _ in all_tiles(reader.get_bytes)}
            bounds = reader.metadata()["bounds"]
    assert stored == tile_standin.expected_tiles(10, 14, bbox)
    assert stored < tile_standin.expected_tiles(10, 14)
    assert bounds == pytest.approx(bbox)


def test_ogrinfo_reads_the_mbtiles(standin, db, tmp_path):
    out = tmp_path / "charts.mbtiles"
    tiles.bake(db, out, *ZOOMS)
    listing = subprocess.run(["ogrinfo", "-ro", "-so", str(out), tile_standin.LAYER], capture_output=True, text=True)
    assert listing.returncode == 0, listing.stderr
    assert "using driver `MBTiles' successful" in listing.stdout
    assert f"Layer name: {tile_standin.LAYER}" in listing.stdout
    # GDAL reads the tiles of the highest zoom: one point per drawn tile there.
    drawn_at_top = sum(1 for z, _, _ in tile_standin.expected_tiles(*ZOOMS) if z == ZOOMS[1])
    assert f"Feature Count: {drawn_at_top}" in listing.stdout
    assert "NAME: String" in listing.stdout


class FailingSource(tile_standin.TileSource):
    calls_before_failure = 40

    def tile(self, z, x, y):
        if self.calls >= self.calls_before_failure:
            raise RuntimeError("database disk image is malformed")
        return super().tile(z, x, y)


@pytest.mark.parametrize("suffix", [".mbtiles", ".pmtiles"])
def test_a_failing_source_leaves_no_file_and_an_existing_one_as_it_was(standin, db, tmp_path, monkeypatch, suffix):
    monkeypatch.setattr(standin, "TileSource", FailingSource)
    out = tmp_path / f"charts{suffix}"
    out.write_bytes(b"the previous bake")
    with pytest.raises(RuntimeError, match="malformed"):
        tiles.bake(db, out, *ZOOMS)
    assert out.read_bytes() == b"the previous bake"
    assert leftovers(tmp_path) == []


def keelson_with_standin(*args, env=None):
    return [sys.executable, str(STANDIN), *map(str, args)]


USAGE_CASES = {
    "other suffix": (("OUT.geojson", "--min-zoom", 1, "--max-zoom", 2), ".mbtiles or .pmtiles"),
    "zooms reversed": (("OUT.mbtiles", "--min-zoom", 5, "--max-zoom", 2), "--min-zoom <= --max-zoom"),
    "zoom too deep": (("OUT.mbtiles", "--min-zoom", 5, "--max-zoom", 31), "<= 30"),
    "bbox of three": (("OUT.mbtiles", "--min-zoom", 1, "--max-zoom", 2, "--bbox", "1,2,3"), "W,S,E,N"),
    "bbox not numbers": (("OUT.mbtiles", "--min-zoom", 1, "--max-zoom", 2, "--bbox", "a,b,c,d"), "W,S,E,N"),
    "bbox west of east": (("OUT.mbtiles", "--min-zoom", 1, "--max-zoom", 2, "--bbox", "10,0,5,1"), "W < E"),
    "bbox beyond the poles": (("OUT.mbtiles", "--min-zoom", 1, "--max-zoom", 2, "--bbox", "0,-95,1,1"), "S < N"),
    "no such folder": (("nowhere/OUT.mbtiles", "--min-zoom", 1, "--max-zoom", 2), "no such folder"),
    "no such database": (("OUT.mbtiles", "--min-zoom", 1, "--max-zoom", 2), "no such database"),
}


@pytest.mark.parametrize("name", list(USAGE_CASES))
def test_usage_errors_write_nothing(name, db, tmp_path):
    args, message = USAGE_CASES[name]
    source = tmp_path / "missing.sqlite" if name == "no such database" else db
    result = subprocess.run(keelson_with_standin("tiles", source, *args), capture_output=True, text=True,
                            cwd=tmp_path)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["charts.sqlite"]


@pytest.mark.parametrize("suffix,before", [(".mbtiles", None), (".pmtiles", None), (".mbtiles", b"an older bake")])
def test_ctrl_c_leaves_no_file_under_the_output_name(db, tmp_path, suffix, before):
    out = tmp_path / f"charts{suffix}"
    if before is not None:
        out.write_bytes(before)
    env = dict(os.environ, KEELSON_STANDIN_DELAY="0.01")
    child = subprocess.Popen(keelson_with_standin("tiles", db, out, "--min-zoom", 8, "--max-zoom", 16),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 60
        # Off a terminal the bar is drawn once the first tiles are written, then every few seconds.
        line = child.stderr.readline()
        assert line.startswith("[") and "tiles, zoom" in line, line
        assert time.monotonic() < deadline
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == -signal.SIGINT, err
    assert "Traceback" not in err
    last = err.splitlines()[-1]
    assert last.startswith("keelson: interrupted after ") and last.endswith(f"{out} was not written"), err
    assert (out.read_bytes() if out.exists() else None) == before
    assert leftovers(tmp_path) == []
