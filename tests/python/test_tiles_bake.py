"""Baking vector tiles into MBTiles and PMTiles files: what the files hold, as their readers see it, and what
Ctrl-C and failures leave behind.

The contents are checked against the tile source itself (each stored tile, unzipped, is the tile of its z/x/y:
a tile under the wrong row or id shows), on real charts. The faults use the stand-in of tile_standin.py, a
tile source that can fail or be slow at will.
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

import served_charts
import tile_standin
from keelson import tiles

standin = tile_standin.fixture()
STANDIN = Path(tile_standin.__file__)
ZOOMS = (12, 15)
BBOX = served_charts.BOSTON


@pytest.fixture(scope="module")
def expected(charts_db):
    return served_charts.drawn_tiles(charts_db, *ZOOMS, BBOX)


@pytest.fixture
def db(tmp_path):
    path = tmp_path / "charts.sqlite"
    path.write_bytes(b"")
    return path


def leftovers(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".part") or "journal" in p.name)


def read_mbtiles(path: Path) -> tuple[dict, dict]:
    """(z, x, y) -> tile bytes as stored, and the metadata with its numbers and lists read back."""
    with sqlite3.connect(path) as connection:
        stored = {(z, column, (1 << z) - 1 - row): data
                  for z, column, row, data in connection.execute("SELECT * FROM tiles")}
        metadata = dict(connection.execute("SELECT name, value FROM metadata"))
        index = connection.execute("SELECT sql FROM sqlite_master WHERE name = 'tile_index'").fetchone()[0]
    connection.close()
    assert "UNIQUE" in index.upper()
    layers = json.loads(metadata.pop("json"))["vector_layers"]
    assert (metadata["format"], metadata["name"]) == ("pbf", path.stem)
    return stored, {
        "zooms": (int(metadata["minzoom"]), int(metadata["maxzoom"])),
        "bounds": [float(v) for v in metadata["bounds"].split(",")],
        "center": [float(v) for v in metadata["center"].split(",")],
        "vector_layers": layers,
    }


def read_pmtiles(path: Path) -> tuple[dict, dict]:
    with open(path, "rb") as file:
        reader = Reader(MmapSource(file))
        header, metadata = reader.header(), reader.metadata()
        stored = dict(all_tiles(reader.get_bytes))
        one = min(stored)
        assert reader.get(*one) == stored[one]
    assert (header["tile_type"], header["tile_compression"]) == (TileType.MVT, Compression.GZIP)
    assert header["clustered"] and metadata["format"] == "pbf"
    bounds = [header[key] / 1e7 for key in ("min_lon_e7", "min_lat_e7", "max_lon_e7", "max_lat_e7")]
    assert metadata["bounds"] == pytest.approx(bounds, abs=1e-6)
    return stored, {
        "zooms": (header["min_zoom"], header["max_zoom"]),
        "bounds": bounds,
        "center": [header["center_lon_e7"] / 1e7, header["center_lat_e7"] / 1e7, header["center_zoom"]],
        "vector_layers": metadata["vector_layers"],
    }


@pytest.mark.parametrize("suffix,read", [(".mbtiles", read_mbtiles), (".pmtiles", read_pmtiles)])
def test_the_file_holds_each_drawn_tile_gzipped_under_its_number(charts_db, expected, tmp_path, suffix, read):
    out = tmp_path / f"harbour{suffix}"
    summary = tiles.bake(charts_db, out, *ZOOMS, BBOX)
    stored, metadata = read(out)
    assert set(stored) == set(expected) and summary.written == len(expected)
    for key, data in stored.items():
        assert data[:2] == b"\x1f\x8b", key
        assert gzip.decompress(data) == expected[key], key

    # The zooms of the tiles there: a client asks for no zoom the file lacks.
    zooms = (min(z for z, _, _ in expected), max(z for z, _, _ in expected))
    assert metadata["zooms"] == zooms == ZOOMS  # the harbour chart is drawn zoomed out past its range at 12
    assert metadata["bounds"] == pytest.approx(BBOX, abs=1e-6)  # the box, inside the charts' bounds
    lon, lat, zoom = metadata["center"]
    assert BBOX[0] < lon < BBOX[2] and BBOX[1] < lat < BBOX[3] and zooms[0] <= zoom <= zooms[1]
    # Every layer drawn is described, with zooms within the file's; each decodes with its rows' keys.
    described = {layer["id"]: layer for layer in metadata["vector_layers"]}
    assert all(zooms[0] <= layer["minzoom"] <= layer["maxzoom"] <= zooms[1] for layer in described.values())
    drawn = set()
    for data in expected.values():
        for name, layer in mapbox_vector_tile.decode(data).items():
            drawn.add(name)
            fields = set(described[name]["fields"]) | {"DEPTH"}
            assert all(set(feature["properties"]) <= fields for feature in layer["features"]), name
    assert {"AREA_DEPARE_10", "POINT_COMMON_ICON_10", "CHART_COVERAGE"} <= drawn <= set(described)
    assert leftovers(tmp_path) == []


def test_only_tiles_that_meet_a_chart_and_the_box_are_baked(charts_db, tmp_path):
    from keelson._tiles import TileSource

    out = tmp_path / "corner.mbtiles"
    corner = (-71.0, 42.33, -70.98, 42.35)
    tiles.bake(charts_db, out, 14, 16, corner)
    stored, _ = read_mbtiles(out)
    source = TileSource(str(charts_db))
    within = {(z, x, y) for z in range(14, 17) for x, y in source.tiles_meeting_coverage(z, corner)}
    everywhere = {(z, x, y) for z in range(14, 17) for x, y in source.tiles_meeting_coverage(z)}
    source.close()
    assert stored and set(stored) <= within < everywhere


def test_a_chart_is_baked_to_two_zooms_past_its_range_and_the_file_says_so(charts_db, tmp_path):
    out = tmp_path / "deep.mbtiles"
    speck = (-71.0, 42.34, -70.999, 42.341)  # inside the Boston harbour chart, 1:12,000: its range ends at 19
    summary = tiles.bake(charts_db, out, 20, 22, speck)
    stored, metadata = read_mbtiles(out)
    assert {z for z, _, _ in stored} == {20, 21} and summary.written == len(stored)
    assert metadata["zooms"] == (20, 21)


def test_ogrinfo_reads_the_mbtiles(charts_db, expected, tmp_path):
    out = tmp_path / "harbour.mbtiles"
    tiles.bake(charts_db, out, *ZOOMS, BBOX)
    listing = subprocess.run(["ogrinfo", "-ro", "-so", str(out)], capture_output=True, text=True)
    assert listing.returncode == 0, listing.stderr
    assert "using driver `MBTiles' successful" in listing.stdout
    listed = {line.split(": ", 1)[1].split(" ")[0] for line in listing.stdout.splitlines()
              if line.split(":")[0].isdigit()}
    assert {"AREA_DEPARE_10", "POINT_COMMON_ICON_10", "LINE_COMMON_ML_10", "CHART_COVERAGE"} <= listed, listing.stdout
    # GDAL reads the tiles of the highest zoom.
    depths = subprocess.run(["ogrinfo", "-ro", "-so", str(out), "AREA_DEPARE_10"], capture_output=True, text=True)
    count = int(depths.stdout.split("Feature Count: ")[1].split()[0])
    top = sum(len(mapbox_vector_tile.decode(data).get("AREA_DEPARE_10", {}).get("features", []))
              for (z, _, _), data in expected.items() if z == ZOOMS[1])
    assert count == top > 0
    assert "DRVAL1: Real" in depths.stdout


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


class InterruptingSource(tile_standin.TileSource):
    """Sends this process a SIGINT from an encoding thread, while the main thread waits on the tiles."""
    interrupt_at = 0

    def tile(self, z, x, y):
        if self.calls == self.interrupt_at:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.01)  # the main thread takes the signal in its wait
        return super().tile(z, x, y)


@pytest.mark.parametrize("suffix", [".mbtiles", ".pmtiles"])
def test_ctrl_c_during_the_wait_for_tiles_leaves_the_output_as_it_was(standin, db, tmp_path, monkeypatch, suffix):
    # Raised anywhere in the main thread's wait, the interrupt once broke the wait's lock (a RuntimeError and
    # no InterruptedBake): each point of a bake is tried.
    monkeypatch.setattr(standin, "TileSource", InterruptingSource)
    out = tmp_path / f"charts{suffix}"
    out.write_bytes(b"the previous bake")
    for at in range(0, 300, 2):
        InterruptingSource.interrupt_at = at
        with pytest.raises(tiles.InterruptedBake) as raised:
            tiles.bake(db, out, *ZOOMS)
        assert raised.value.done < raised.value.total
        assert out.read_bytes() == b"the previous bake"
        assert leftovers(tmp_path) == []
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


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
