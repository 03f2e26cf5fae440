"""The PostGIS target against a throwaway server (pg_server.py): the same rows as SpatiaLite, readable by
GDAL and through the GiST index, faults reported without hanging or printing the password, and several
converters at once."""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import threading
import time

import pytest

import db_dump
from conftest import CELL_NAMES, cell_path

pytestmark = pytest.mark.usefixtures("postgis")


def convert(target, charts, timeout=600, extra_env=None, jobs=2):
    env = dict(os.environ, **(extra_env or {}))
    return subprocess.run(db_dump.convert_command(target, charts, jobs=jobs), capture_output=True, text=True,
                          timeout=timeout, env=env)


@pytest.fixture(scope="module")
def converted(postgis, tmp_path_factory):
    """The shared cells converted once into SpatiaLite and once into a fresh PostGIS database."""
    cells = [cell_path(name) for name in CELL_NAMES]
    sqlite_path = tmp_path_factory.mktemp("pg") / "cells.sqlite"
    assert convert(sqlite_path, cells).returncode == 0
    database = postgis.new_database("same")
    result = convert(postgis.uri_for(database), cells)
    assert result.returncode == 0, result.stdout + result.stderr
    return cells, sqlite_path, database, result


def test_the_same_rows_as_spatialite_and_a_rerun_adds_none(postgis, converted):
    cells, sqlite_path, database, first = converted
    expected = db_dump.canonical_spatialite(sqlite_path)
    assert set(expected) == {*db_dump.LAYER_TABLES, "CHART_COVERAGE"}
    got = db_dump.canonical_postgis(postgis.uri_for(database))
    for table in expected:
        assert got[table] == expected[table], table
    assert postgis.password not in first.stdout + first.stderr
    assert "password" not in first.stdout
    assert [line for line in first.stdout.splitlines() if "error" in line.lower()] == []
    again = convert(postgis.keywords_for(database), cells)
    assert postgis.password not in again.stdout + again.stderr
    assert db_dump.canonical_postgis(postgis.uri_for(database)) == got


def test_ogrinfo_lists_the_layers_with_their_geometry_types_in_wgs84(postgis, converted):
    database = converted[2]
    expected = {"AREA_COMMON_A_10": "Polygon", "AREA_COMMON_L_10": "Line String", "AREA_COMMON_M_10": "Point",
                "LINE_COMMON_ML_10": "Multi Line String", "POINT_COMMON_ICON_10": "Point",
                "POINT_SOUNDG_10": "3D Point", "AREA_DEPARE_10": "Polygon", "AREA_LNDARE_10": "Polygon",
                "AREA_DRGARE_10": "Polygon", "AREA_OBSTRN_10": "Polygon", "CHART_COVERAGE": "Multi Polygon"}
    for table, kind in expected.items():
        out = subprocess.run(["ogrinfo", "-ro", "-so", f"PG:{postgis.keywords_for(database)}", table],
                             capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stderr
        assert f"Geometry: {kind}" in out.stdout, (table, out.stdout)
        assert 'ID["EPSG",4326]' in out.stdout, table


def test_a_box_query_through_the_gist_index_gives_the_full_scan_rows(postgis, converted):
    import psycopg

    box = "ST_MakeEnvelope(-71.06, 42.33, -71.0, 42.37, 4326)"
    with psycopg.connect(postgis.uri_for(converted[2])) as db:
        for table in ("AREA_COMMON_A_10", "POINT_SOUNDG_10", "LINE_COMMON_ML_10"):
            query = f'SELECT "PK_UID" FROM "{table}" WHERE "Geometry" && {box} ORDER BY 1'
            db.execute("SET enable_seqscan = off")
            plan = "\n".join(row[0] for row in db.execute("EXPLAIN " + query))
            assert f"idx_{table}_Geometry" in plan, plan
            indexed = db.execute(query).fetchall()
            db.execute("SET enable_seqscan = on; SET enable_indexscan = off; SET enable_bitmapscan = off")
            scanned = db.execute(query).fetchall()
            db.execute("RESET ALL")
            assert indexed == scanned and len(indexed) > 0, table


def closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize("case", ["unreachable", "wrong password", "no such database"])
def test_connection_faults_are_one_line_without_the_password(postgis, case):
    target = {
        "unreachable": f"postgresql://keelson:secretpw@127.0.0.1:{closed_port()}/keelson",
        "wrong password": postgis.uri_for("keelson", password="secretpw"),
        "no such database": postgis.uri_for("no_such_database").replace(postgis.password, "secretpw"),
    }[case]
    started = time.monotonic()
    result = convert(target, [cell_path("US5BOSCD")], timeout=60)
    assert time.monotonic() - started < 30
    assert result.returncode == 0
    errors = [line for line in result.stdout.splitlines() if line.startswith("[ERROR] Cannot open database")]
    assert len(errors) == 1, result.stdout
    assert "secretpw" not in result.stdout + result.stderr
    assert "Loading chart file" not in result.stdout


def test_a_statement_timeout_names_chart_and_table_and_the_next_chart_goes_on(postgis):
    database = postgis.new_database("timeout")
    uri = postgis.uri_for(database)
    first = convert(uri, [])  # the tables
    assert first.returncode == 0, first.stdout
    blocker = postgis.admin_connect(database)
    try:
        blocker.execute("BEGIN")
        blocker.execute('LOCK TABLE "AREA_COMMON_M_10" IN ACCESS EXCLUSIVE MODE')
        target = postgis.keywords_for(database) + " options='-c statement_timeout=2000'"
        result = convert(target, [cell_path("US5BOSCD"), cell_path("US4MD81M")], timeout=120)
    finally:
        blocker.execute("ROLLBACK")
        blocker.close()
    lines = result.stdout.splitlines()
    failed = [line for line in lines if "statement timeout" in line]
    assert len(failed) == 2, result.stdout  # each chart waits for the locked table, then gives up
    assert all("AREA_COMMON_M_10" in line for line in failed)
    assert any("US5BOSCD.000" in line for line in failed)
    assert postgis.password not in result.stdout
    rerun = convert(uri, [cell_path("US5BOSCD")])
    assert "error" not in rerun.stdout.lower()
    counts = db_dump.canonical_postgis(uri)
    assert {row[0] for row in counts["AREA_COMMON_M_10"]} == {str(cell_path("US5BOSCD"))}


def test_a_connection_killed_mid_chart_rolls_it_back_and_the_run_reconnects(postgis):
    database = postgis.new_database("killed")
    uri = postgis.uri_for(database)
    assert convert(uri, []).returncode == 0
    blocker = postgis.admin_connect(database)
    killer = postgis.admin_connect(database)
    killed = []

    def kill_the_waiting_converter():
        for _ in range(600):
            rows = killer.execute("SELECT pid FROM pg_stat_activity WHERE application_name = 'keelson' "
                                  "AND wait_event_type = 'Lock'").fetchall()
            if rows:
                killer.execute("SELECT pg_terminate_backend(%s)", (rows[0][0],))
                killed.append(rows[0][0])
                blocker.execute("ROLLBACK")
                return
            time.sleep(0.05)

    try:
        blocker.execute("BEGIN")
        blocker.execute('LOCK TABLE "AREA_COMMON_M_10" IN ACCESS EXCLUSIVE MODE')
        thread = threading.Thread(target=kill_the_waiting_converter)
        thread.start()
        # One writer: its one connection is killed and made again.
        result = convert(uri, [cell_path("US5BOSCD"), cell_path("US4MD81M")], timeout=120, jobs=1)
        thread.join()
    finally:
        blocker.close()
        killer.close()
    assert killed, result.stdout
    lines = result.stdout.splitlines()
    assert any("AREA_COMMON_M_10" in line and "US5BOSCD.000" in line and "rolled back" in line
               for line in lines), result.stdout
    assert any(line.startswith("[DEBUG] Reconnected to database") for line in lines), result.stdout
    names = {row[0] for rows in db_dump.canonical_postgis(uri).values() for row in rows}
    assert names == {str(cell_path("US4MD81M"))}


def test_ctrl_c_mid_chart_rolls_it_back_and_a_rerun_writes_it(postgis, converted):
    database = postgis.new_database("interrupted")
    uri = postgis.uri_for(database)
    assert convert(uri, []).returncode == 0
    blocker = postgis.admin_connect(database)
    watcher = postgis.admin_connect(database)
    try:
        # The converter waits for a locked layer table, SIGINT comes, then the lock goes: Python's handler
        # runs at the question before the next layer.
        blocker.execute("BEGIN")
        blocker.execute('LOCK TABLE "AREA_COMMON_M_10" IN ACCESS EXCLUSIVE MODE')
        child = subprocess.Popen(db_dump.convert_command(uri, [cell_path("US5BOSCD"), cell_path("US4MD81M")]),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(600):
            if watcher.execute("SELECT 1 FROM pg_stat_activity WHERE application_name = 'keelson' "
                               "AND wait_event_type = 'Lock'").fetchall():
                break
            time.sleep(0.05)
        child.send_signal(signal.SIGINT)
        time.sleep(0.2)
        blocker.execute("ROLLBACK")
        out, err = child.communicate(timeout=120)
    finally:
        blocker.close()
        watcher.close()
    assert child.returncode == -signal.SIGINT, err  # KeyboardInterrupt, raised by process_charts
    assert "KeyboardInterrupt" in err
    lines = out.splitlines()
    # Two writers (jobs 2 into PostGIS) wait for the lock: each chart being written is rolled back, and the
    # lines say so chart by chart in list order.
    rolled_back = [line for line in lines if line.startswith("[INTERRUPTED] Run stopped, chart rolled back: ")]
    assert rolled_back[0] == f"[INTERRUPTED] Run stopped, chart rolled back: {cell_path('US5BOSCD')}", out
    assert lines[-1] == rolled_back[-1] and len(rolled_back) <= 2, out
    assert all(rows == [] for rows in db_dump.canonical_postgis(uri).values())

    assert convert(uri, [cell_path("US5BOSCD")]).returncode == 0
    expected = db_dump.canonical_postgis(postgis.uri_for(converted[2]))
    written = db_dump.canonical_postgis(uri)
    for table in db_dump.LAYER_TABLES:
        assert written[table] == [row for row in expected[table] if row[0] == str(cell_path("US5BOSCD"))], table


def test_four_converters_with_overlapping_lists_write_each_chart_once_and_a_killed_one_is_completed(
        postgis, tmp_path):
    # The shared cells three times each, each copy another cell (a chart is its cell: its DSID's DSNM).
    names = []
    for copy in range(3):
        for cell in CELL_NAMES:
            folder = tmp_path / f"copy{copy}" / cell
            folder.mkdir(parents=True)
            names.append(db_dump.another_cell(cell_path(cell), folder / f"{cell}.000", f"{cell[:-1]}{copy}.000"))
    lists = [names[i::2] + names[:3] for i in range(2)] + [names[::-1], names[3:] + names[:3]]

    reference = postgis.new_database("alone")
    assert convert(postgis.uri_for(reference), names).returncode == 0
    expected = db_dump.canonical_postgis(postgis.uri_for(reference))

    database = postgis.new_database("four")
    uri = postgis.uri_for(database)
    processes = [subprocess.Popen(db_dump.convert_command(uri, charts), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True) for charts in lists]
    time.sleep(3)
    processes[0].kill()  # SIGKILL, mid-run
    outputs = [process.communicate(timeout=900)[0] for process in processes]
    for output in outputs[1:]:
        assert "error" not in output.lower(), output
    assert convert(uri, lists[0]).returncode == 0  # the rerun of the killed one
    assert db_dump.canonical_postgis(uri) == expected
    import psycopg

    with psycopg.connect(uri) as db:
        registered = [row[0] for row in db.execute('SELECT "CHART_NAME" FROM "CHART_FILE_NAME"')]
    assert sorted(registered) == sorted(map(str, names))
