"""Vector tiles from PostGIS against tiles from SpatiaLite: the same charts converted into both give the same
features per tile (by CHARTID and RCID, per layer), with the same properties, and the same metadata."""

from __future__ import annotations

import threading

import pytest
from shapely.geometry import box

import tile_model
from conftest import GDAL_DATA, cell_files
from test_tiles import PLACES, SAMPLE, address, assert_a_chart_at_every_zoom, convert_all, four_cells  # noqa: F401
from test_tiles import APPROACH, SECTORED_LIGHT, SECTORS

_tiles = pytest.importorskip("keelson._tiles")


@pytest.fixture(scope="module")
def both(postgis, tmp_path_factory):
    import _keelson_core

    cells = [str(cell_files("US4MD81M")[0]), str(cell_files("US5MD1MC")[0])]
    lite = tmp_path_factory.mktemp("pgtiles") / "overlap.sqlite"
    _keelson_core.process_charts(str(lite), cells, GDAL_DATA, apply_updates=True)
    database = postgis.new_database("tiles")
    _keelson_core.process_charts(postgis.uri_for(database), cells, GDAL_DATA, apply_updates=True)
    return _tiles.TileSource(str(lite)), _tiles.TileSource(postgis.uri_for(database)), postgis, database


def features(data: bytes) -> dict:
    found = {}
    for feature in tile_model.raw_features(data):
        key = (feature.props.get("CHARTID"), feature.props.get("RCID"))
        found.setdefault(feature.layer, {})[key] = feature
    return found


@pytest.mark.parametrize("place,z", SAMPLE)
def test_postgis_and_spatialite_draw_the_same_features(both, place, z):
    lite, pg, _, _ = both
    tile = address(place, z)
    from_lite, from_pg = features(lite.tile(*tile)), features(pg.tile(*tile))
    assert from_pg.keys() == from_lite.keys()
    for layer, drawn in from_lite.items():
        assert from_pg[layer].keys() == drawn.keys(), layer
        for key, feature in drawn.items():
            other = from_pg[layer][key]
            assert other.props == pytest.approx(feature.props), (layer, key)
            assert other.type == feature.type, (layer, key)
            # Charts without CHART_COVERAGE are cut by the extent of their rows, which the R*Tree and GiST
            # boxes round to single precision each their own way: a unit at most, and its rounding.
            drawn, want = tile_model.feature_shape(other), tile_model.feature_shape(feature)
            assert tile_model.off_by(drawn, want, box(0, 0, tile_model.EXTENT, tile_model.EXTENT)) <= 2, (layer, key)


@pytest.mark.parametrize("z", [12, 14, 16])
def test_postgis_lights_carry_the_same_attributes_and_characteristic(both, z):
    lite, pg, _, _ = both
    tile = (z, *tile_model.tile_of(*SECTORED_LIGHT, z))
    from_lite, from_pg = features(lite.tile(*tile)), features(pg.tile(*tile))
    lights = {k: f.props for k, f in from_lite["POINT_COMMON_ICON_10"].items() if f.props["OBJL"] == tile_model.LIGHTS}
    assert {(APPROACH, rcid) for rcid in SECTORS} <= lights.keys()
    assert all("COLOUR" in p and "LIGHT_CHARACTERISTIC" in p for p in lights.values())
    assert {k: from_pg["POINT_COMMON_ICON_10"][k].props for k in lights} == lights


def test_postgis_metadata_equals_spatialite(both):
    lite, pg, _, _ = both
    assert pg.vector_layers() == lite.vector_layers()
    assert pg.zoom_range() == lite.zoom_range()
    assert pg.bounds() == pytest.approx(lite.bounds())
    assert pg.zoom_range()[0] == 0
    # Both serve each chart by its cell name.
    strip = [{k: v for k, v in c.items() if k != "bounds"} for c in lite.charts()]
    assert [{k: v for k, v in c.items() if k != "bounds"} for c in pg.charts()] == strip
    assert pg.tiles_meeting_coverage(14) == lite.tiles_meeting_coverage(14)


def test_postgis_source_takes_libpq_keywords_and_serves_threads(both):
    lite, _, postgis, database = both
    pg = _tiles.TileSource(postgis.keywords_for(database))
    tiles = [address(place, 14) for place in PLACES]
    want = {t: features(lite.tile(*t)) for t in tiles}
    errors = []

    def reader(offset: int) -> None:
        try:
            for i in range(8):
                t = tiles[(i + offset) % len(tiles)]
                got = features(pg.tile(*t))
                assert {k: set(v) for k, v in got.items()} == {k: set(v) for k, v in want[t].items()}
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors


def test_postgis_sessions_are_named_and_a_refused_login_fails_at_opening(both):
    _, pg, postgis, database = both
    pg.tile(*address("inside", 14))
    with postgis.admin_connect(database) as admin:
        sessions = admin.execute("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'keelson-tiles' "
                                 "AND datname = %s", (database,)).fetchone()[0]
    assert sessions >= 1
    with pytest.raises(RuntimeError):
        _tiles.TileSource(postgis.uri_for(database, password="wrong"))


def change_count(postgis, database) -> int:
    with postgis.admin_connect(database) as admin:
        return admin.execute('SELECT "CHANGES" FROM "CHANGE_COUNTER"').fetchone()[0]


def test_readers_learn_of_commits_from_the_change_counter_and_serve_dataset_names(postgis):
    import _keelson_core

    database = postgis.new_database("changes")
    target = postgis.uri_for(database)
    _keelson_core.process_charts(target, [str(cell_files("US4MD81M")[0])], GDAL_DATA, apply_updates=True)
    counted = change_count(postgis, database)
    source = _tiles.TileSource(target)
    assert [c["CHART_NAME"] for c in source.charts()] == ["US4MD81M.000"]  # the path's last component
    _keelson_core.process_charts(target, [str(cell_files("US5MD1MC")[0])], GDAL_DATA, apply_updates=True)
    assert change_count(postgis, database) > counted  # the chart's transaction bumped it
    assert [c["CHART_NAME"] for c in source.charts()] == ["US4MD81M.000", "US5MD1MC.000"]

    # A registry with DSNM (added here when the converter made none), committed with a bump: the same reader serves it at once.
    with postgis.admin_connect(database) as admin, admin.transaction():
        admin.execute('ALTER TABLE "CHART_FILE_NAME" ADD COLUMN IF NOT EXISTS "DSNM" text')
        admin.execute('UPDATE "CHART_FILE_NAME" SET "DSNM" = %s WHERE "CHART_UID" = 1', ("XX4MD81M.000",))
        admin.execute('UPDATE "CHART_FILE_NAME" SET "CHART_NAME" = %s WHERE "CHART_UID" = 2',
                      ("C:\\ENC\\US5MD1MC\\US5MD1MC.000",))
        admin.execute('UPDATE "CHANGE_COUNTER" SET "CHANGES" = "CHANGES" + 1')
    assert [c["CHART_NAME"] for c in source.charts()] == ["XX4MD81M.000", "US5MD1MC.000"]
    drawn = {f.props["CHARTID"]: f.props["CHART_NAME"] for f in tile_model.raw_features(source.tile(
        *address("west edge", 14))) if f.layer == "CHART_COVERAGE"}
    assert drawn == {1: "XX4MD81M.000", 2: "US5MD1MC.000"}


def test_a_database_without_the_change_counter_is_read_and_a_converter_adds_it(postgis):
    import _keelson_core

    database = postgis.new_database("oldcounter")
    target = postgis.uri_for(database)
    _keelson_core.process_charts(target, [str(cell_files("US4MD81M")[0])], GDAL_DATA, apply_updates=True)
    with postgis.admin_connect(database) as admin:
        admin.execute('DROP TABLE "CHANGE_COUNTER"')  # as a converter before it left the database
    source = _tiles.TileSource(target)
    assert [c["CHART_NAME"] for c in source.charts()] == ["US4MD81M.000"]
    _keelson_core.process_charts(target, [str(cell_files("US5MD1MC")[0])], GDAL_DATA, apply_updates=True)
    assert change_count(postgis, database) >= 1
    assert [c["CHART_NAME"] for c in source.charts()] == ["US4MD81M.000", "US5MD1MC.000"]


def test_a_column_of_a_type_the_reader_does_not_know_is_an_error(postgis):
    import _keelson_core

    database = postgis.new_database("oddtype")
    target = postgis.uri_for(database)
    _keelson_core.process_charts(target, [str(cell_files("US5MD1MC")[0])], GDAL_DATA, apply_updates=True)
    with postgis.admin_connect(database) as admin:
        for (table,) in admin.execute("SELECT table_name FROM information_schema.columns "
                                      "WHERE column_name = 'CHARTID' AND table_name LIKE '%\\_10'").fetchall():
            admin.execute(f'ALTER TABLE "{table}" ALTER COLUMN "CHARTID" TYPE numeric')
    source = _tiles.TileSource(target)
    with pytest.raises(RuntimeError, match="CHARTID"):
        source.tile(*address("inside", 14))


def test_postgis_shows_a_chart_at_every_zoom(postgis, four_cells):
    """The tiles of the four cells from PostGIS, against the model worked out from the same cells in SpatiaLite."""
    database = postgis.new_database("every_zoom")
    convert_all(postgis.uri_for(database))
    assert_a_chart_at_every_zoom(_tiles.TileSource(postgis.uri_for(database)), tile_model.Database.read(four_cells))


# --- the read path: attributes as jsonb, the plans, the change token ---------------------------------

LIGHT_SHOWN = (*tile_model.LIGHT_ATTRIBUTES, "LIGHT_CHARACTERISTIC")


def light_points(source) -> dict:
    return features(source.tile(14, *tile_model.tile_of(*SECTORED_LIGHT, 14)))["POINT_COMMON_ICON_10"]


@pytest.mark.parametrize("column", ["jsonb", "text"])
def test_attributes_are_jsonb_and_a_damaged_text_of_an_older_database_reads_as_no_attributes(postgis, column):
    """New databases keep FEATURE_ATTRIBUTES.ATTRIBUTES as jsonb, which refuses a damaged text; a database written
    before keeps a text column, read as the same lights, and a damaged row there draws without its attributes."""
    import psycopg
    import _keelson_core

    database = postgis.new_database("attributes")
    target = postgis.uri_for(database)
    _keelson_core.process_charts(target, [str(cell_files("US4MD81M")[0])], GDAL_DATA, apply_updates=True)
    damage = ('UPDATE "FEATURE_ATTRIBUTES" SET "ATTRIBUTES" = %s WHERE "CHARTID" = %s AND "RCID" = %s',
              ('{"COLOUR": "1', APPROACH, SECTORS[0]))
    with postgis.admin_connect(database) as admin:
        (kind,) = admin.execute("SELECT data_type FROM information_schema.columns WHERE table_name = "
                                "'FEATURE_ATTRIBUTES' AND column_name = 'ATTRIBUTES'").fetchone()
        assert kind == "jsonb"
        whole = {k: f.props for k, f in light_points(_tiles.TileSource(target)).items()}
        assert all({"COLOUR", "LIGHT_CHARACTERISTIC"} <= set(whole[APPROACH, rcid]) for rcid in SECTORS)
        if column == "jsonb":
            with pytest.raises(psycopg.errors.InvalidTextRepresentation):
                admin.execute(*damage)
            return
        admin.execute('ALTER TABLE "FEATURE_ATTRIBUTES" ALTER COLUMN "ATTRIBUTES" TYPE text')
        assert {k: f.props for k, f in light_points(_tiles.TileSource(target)).items()} == whole
        admin.execute(*damage)
    points = light_points(_tiles.TileSource(target))
    assert points.keys() == whole.keys()
    assert points[APPROACH, SECTORS[0]].props == \
        {k: v for k, v in whole[APPROACH, SECTORS[0]].items() if k not in LIGHT_SHOWN}
    # the other three sectors (white 16 M, red 11 M) still show theirs
    assert {points[APPROACH, rcid].props["LIGHT_CHARACTERISTIC"] for rcid in SECTORS[1:]} == {"Fl.WR.5s13m16-11M"}
    assert all(points[k].props == whole[k] for k in whole if k != (APPROACH, SECTORS[0]))


def logged_plans(log: str) -> list[str]:
    """auto_explain's entries of a server log, each the query text and its plan."""
    return [entry for entry in log.split(" LOG:  duration: ")[1:] if "Query Text:" in entry]


def test_the_prepared_tile_queries_keep_to_the_gist_index_in_their_generic_plans(postgis, both):
    """Past five runs PostgreSQL may plan a prepared statement once for any parameters; the tile queries' plans,
    as the server ran them (auto_explain), must still find the rows through the GiST index of the box, never by
    reading the tile's charts through the (CHARTID, RCID) key."""
    from pathlib import Path

    _, _, postgis, database = both
    log = Path(postgis.folder) / "server.log"
    with postgis.admin_connect(database) as admin:
        admin.execute("ANALYZE")  # the statistics a served database has
        admin.execute(f"ALTER DATABASE \"{database}\" SET session_preload_libraries = 'auto_explain'")
        admin.execute(f'ALTER DATABASE "{database}" SET auto_explain.log_min_duration = 0')
    try:
        start = log.stat().st_size
        source = _tiles.TileSource(postgis.uri_for(database), 1)
        runs = 8
        for _ in range(runs):
            assert source.tile(*address("west edge", 14))
        source.close()
    finally:
        with postgis.admin_connect(database) as admin:
            admin.execute(f'ALTER DATABASE "{database}" RESET ALL')
    with open(log, encoding="utf-8", errors="replace") as text:
        text.seek(start)
        plans = logged_plans(text.read())
    for table in ("POINT_SOUNDG_10", "AREA_COMMON_A_10", "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10"):
        ran = [plan for plan in plans if f'FROM "{table}" t' in plan]
        assert len(ran) == runs, (table, len(ran))
        for plan in ran[5:]:
            assert f"idx_{table}_Geometry" in plan, plan
            assert "_key" not in plan.split("Query Text:")[1].split("\n", 1)[1], plan


def test_the_change_token_moves_with_each_commit_and_only_then(postgis, tmp_path):
    import sqlite3

    import _keelson_core

    database = postgis.new_database("token")
    lite = tmp_path / "token.sqlite"
    for target in (postgis.uri_for(database), str(lite)):
        _keelson_core.process_charts(target, [str(cell_files("US4MD81M")[0])], GDAL_DATA, apply_updates=True)
        source = _tiles.TileSource(target)
        before = source.change_token()
        assert before is not None
        assert source.tile(*address("west edge", 14)) and source.change_token() == before  # reading moves nothing
        _keelson_core.process_charts(target, [str(cell_files("US5MD1MC")[0])], GDAL_DATA, apply_updates=True)
        after = source.change_token()
        assert after not in (None, before), target
        if target == str(lite):
            with sqlite3.connect(lite) as other:
                other.execute("CREATE TABLE written_since (x)")
            other.close()
        else:
            with postgis.admin_connect(database) as admin:
                admin.execute('UPDATE "CHANGE_COUNTER" SET "CHANGES" = "CHANGES" + 1')
        assert source.change_token() not in (None, after), target
    # A PostgreSQL database no converter of this version wrote tells nothing.
    with postgis.admin_connect(database) as admin:
        admin.execute('DROP TABLE "CHANGE_COUNTER"')
    assert _tiles.TileSource(postgis.uri_for(database)).change_token() is None
