"""Converting over a Dask cluster into PostGIS: a real scheduler and two worker processes on 127.0.0.1. The
database equals a one-machine conversion's, also when a worker is killed mid-run."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import db_dump
from conftest import CELL_NAMES, CELLS_DIR, GDAL_DATA, OVERLAP_CELL, cell_files
from keelson import cli, cluster_convert
from keelson.cluster import ClusterError, client_for

distributed = pytest.importorskip("distributed") if os.environ.get("CI") != "true" else __import__("distributed")


@pytest.fixture(scope="module")
def cluster():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=":0")
    yield cluster
    cluster.close()


def all_cells() -> list[str]:
    return [str(path) for path in cli.find_cells([str(CELLS_DIR / name) for name in (*CELL_NAMES, OVERLAP_CELL)],
                                                 updates=True)]


def state(uri):
    """The layers and coverage by chart name, and each chart's edition record."""
    import psycopg

    with psycopg.connect(uri) as db:
        editions = db.execute('SELECT r."CHART_NAME", e."EDTN", e."UPDN", e."FILES" FROM "CHART_EDITION" e '
                              'JOIN "CHART_FILE_NAME" r USING ("CHART_UID") ORDER BY 1').fetchall()
    return db_dump.canonical_postgis(uri), editions


@pytest.fixture(scope="module")
def one_machine(postgis):
    uri = postgis.uri_for(postgis.new_database("cluster_reference"))
    result = subprocess.run([sys.executable, "-m", "keelson", "convert", uri, *all_cells(), "--resources", GDAL_DATA],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return state(uri)


def test_the_command_over_a_cluster_writes_what_one_machine_writes(cluster, postgis, one_machine):
    uri = postgis.uri_for(postgis.new_database("cluster_cli"))
    result = subprocess.run([sys.executable, "-m", "keelson", "convert", uri, *all_cells(), "--resources", GDAL_DATA,
                             "--scheduler", cluster.scheduler_address], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Converted 4 of 4 charts" in result.stdout, result.stdout
    assert state(uri) == one_machine


def test_a_worker_killed_mid_run_loses_no_chart(cluster, postgis, one_machine):
    uri = postgis.uri_for(postgis.new_database("cluster_killed"))
    client = distributed.Client(cluster.scheduler_address, set_as_default=False)
    try:
        pids = client.run(os.getpid)  # worker address -> process
        killed = []

        def kill_while_working():
            # As soon as a worker holds a task: its chart is being read or written then.
            while not killed:
                for address, tasks in client.processing().items():
                    if tasks and address in pids:
                        os.kill(pids[address], signal.SIGKILL)
                        killed.append(address)
                        return
                time.sleep(0.005)

        killer = threading.Thread(target=kill_while_working, daemon=True)
        killer.start()
        finished = []
        done = cluster_convert.convert(
            client, uri, all_cells(), GDAL_DATA, apply_updates=True, check_crc=True, interrupted=lambda: False,
            on_event=lambda event: event["event"] == "chart_finished" and finished.append(event["result"]["status"]))
        killer.join(timeout=60)
        assert done and killed
        assert len(finished) == 4 and "failed" not in finished, finished
        assert state(uri) == one_machine
    finally:
        client.close()


def test_ctrl_c_stops_the_tasks_and_leaves_only_whole_charts(cluster, postgis, one_machine):
    uri = postgis.uri_for(postgis.new_database("cluster_stopped"))
    client = distributed.Client(cluster.scheduler_address, set_as_default=False)
    stop = threading.Event()  # Ctrl-C's flag, set once the first chart is in
    try:
        done = cluster_convert.convert(client, uri, all_cells(), GDAL_DATA, apply_updates=True, check_crc=True,
                                       on_event=lambda event: event["event"] == "chart_finished" and stop.set(),
                                       interrupted=stop.is_set)
        assert not done
        # The workers' runs stop at their next check; what they were writing is rolled back.
        deadline = time.monotonic() + 60
        while client.processing() and any(client.processing().values()) and time.monotonic() < deadline:
            time.sleep(0.05)
    finally:
        client.close()
    layers, editions = state(uri)
    reference_layers, reference_editions = one_machine
    assert editions and set(editions) <= set(reference_editions)
    written = {row[0] for row in editions}
    for table, rows in layers.items():
        assert rows == [row for row in reference_layers[table] if row[0] in written], table


@pytest.mark.parametrize("charts, groups", [
    (["a/US5BOSCD.000", "b/US4MD81M.000", "c/US5BOSCD.001"], [[0, 2], [1]]),
    (["x/us5boscd.000", "y/US5BOSCD.000"], [[0, 1]]),
    ([], []),
])
def test_a_cells_entries_go_to_one_task_in_list_order(charts, groups):
    assert cluster_convert.cell_groups(charts) == groups


def test_without_dask_the_scheduler_option_says_how_to_install_it(monkeypatch):
    monkeypatch.setitem(sys.modules, "distributed", None)
    with pytest.raises(ClusterError, match=r"pip install 'keelson\[cluster\]'"):
        client_for("tcp://127.0.0.1:1", "--scheduler")
