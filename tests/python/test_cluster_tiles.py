"""Baking on a Dask cluster: a scheduler and two worker processes on 127.0.0.1 encode the tiles, this process writes
them, and the file equals the one-machine bake's tile by tile (and PMTiles byte for byte), also when a worker is
killed in the middle of the bake. The tests skip without dask.distributed, and fail without it under CI=true, where
tools/install-deps.sh has installed it."""

from __future__ import annotations

import logging
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

import served_charts
from conftest import GDAL_DATA, cell_path
from keelson import tiles
from test_tiles_bake import leftovers, read_mbtiles, read_pmtiles

ZOOMS = (12, 15)
BBOX = served_charts.BOSTON
# Small chunks: many tasks for a small bake, so that a worker killed after the first ones still holds some.
CHUNK = 4
READERS = {".mbtiles": read_mbtiles, ".pmtiles": read_pmtiles}


def distributed_or_skip():
    try:
        import distributed
    except ImportError as error:
        if os.environ.get("CI") == "true":
            pytest.fail(f"Dask cluster tests cannot run on CI: {error}")
        pytest.skip(f"Dask cluster tests skipped: {error}")
    return distributed


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def settled(probe, seconds: float = 30):
    """What `probe()` gives once it is empty, or after `seconds`: the cluster acts on a release or a death a
    moment after the call that caused it."""
    deadline = time.monotonic() + seconds
    while (found := probe()) and time.monotonic() < deadline:
        time.sleep(0.05)
    return found


class Cluster:
    """A LocalCluster of two single-threaded worker processes, and a client of it in this process."""

    def __init__(self) -> None:
        distributed = distributed_or_skip()
        self.cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                                dashboard_address=None, silence_logs=logging.CRITICAL)
        self.client = distributed.Client(self.cluster, set_as_default=False)
        self.address = self.cluster.scheduler_address
        self.seen: set[int] = set()

    def worker_pids(self) -> list[int]:
        pids = sorted(self.client.run(os.getpid).values())
        self.seen.update(pids)
        return pids

    def bake_tasks(self) -> list[str]:
        keys = self.client.run_on_scheduler(lambda dask_scheduler: [str(key) for key in dask_scheduler.tasks])
        return [key for key in keys if key.startswith("keelson-tiles-")]

    def close(self) -> None:
        self.worker_pids()
        self.client.close()
        self.cluster.close()


@pytest.fixture(scope="module")
def cluster():
    running = Cluster()
    assert len(running.worker_pids()) == 2
    yield running
    running.close()
    # No worker process outlives the cluster, the one restarted after a kill included.
    assert settled(lambda: [pid for pid in running.seen if alive(pid)]) == []


@pytest.fixture(scope="module")
def one_machine(charts_db, tmp_path_factory):
    """The threaded bake of each format, the reference the cluster's files are held to."""
    folder = tmp_path_factory.mktemp("one-machine")
    baked = {}
    for suffix in READERS:
        out = folder / f"harbour{suffix}"
        tiles.bake(charts_db, out, *ZOOMS, BBOX, workers=2)
        baked[suffix] = out
    return baked


def assert_same_bake(out, reference, suffix) -> None:
    stored, metadata = READERS[suffix](out)
    expected, expected_metadata = READERS[suffix](reference)
    assert stored.keys() == expected.keys() and stored
    assert [key for key in expected if stored[key] != expected[key]] == []
    assert metadata == expected_metadata
    if suffix == ".pmtiles":  # written in the same order, the file is the same file
        assert out.read_bytes() == reference.read_bytes()
    assert leftovers(out.parent) == []


@pytest.mark.parametrize("suffix", list(READERS))
@pytest.mark.parametrize("kill_a_worker", [False, True], ids=["all workers", "a worker killed"])
def test_the_cluster_bakes_the_file_one_machine_bakes(cluster, charts_db, one_machine, tmp_path, suffix,
                                                      kill_a_worker):
    out = tmp_path / f"harbour{suffix}"
    before = cluster.worker_pids()
    progress = []

    def on_progress(done, total, z):
        progress.append((done, total, z))
        if kill_a_worker and len(progress) == 2:
            os.kill(before[0], signal.SIGKILL)

    summary = tiles.bake(charts_db, out, *ZOOMS, BBOX, scheduler=cluster.address, chunk_tiles=CHUNK,
                         on_progress=on_progress)
    assert_same_bake(out, one_machine[suffix], suffix)
    total = summary.tiles
    steps = [b - a for a, b in zip([0] + [done for done, _, _ in progress], [done for done, _, _ in progress])]
    assert len(steps) > 10 and all(0 < step <= CHUNK for step in steps)
    assert progress[-1][:2] == (total, total) and {z for _, _, z in progress} == set(range(ZOOMS[0], ZOOMS[1] + 1))
    if kill_a_worker:  # killed while the bake had most of its tasks ahead: they were run again
        assert settled(lambda: alive(before[0])) is False
        assert progress[1][0] < total / 2
    assert settled(cluster.bake_tasks) == []


def test_a_database_replaced_between_bakes_is_read_anew_by_the_workers(cluster, charts_db, tmp_path):
    # Workers outlive a bake: a source they kept open from the last one would still read the file replaced since.
    db, out = tmp_path / "charts.sqlite", tmp_path / "many" / "harbour.pmtiles"
    out.parent.mkdir()
    shutil.copyfile(charts_db, db)
    bbox = f"--bbox={','.join(map(str, BBOX))}"
    zooms = ("--min-zoom", ZOOMS[0], "--max-zoom", ZOOMS[1])
    assert served_charts.keelson("tiles", db, out, *zooms, bbox, "--scheduler", cluster.address).returncode == 0
    replacement = tmp_path / "replacement.sqlite"
    shutil.copyfile(charts_db, replacement)
    served_charts.as_written_before_coverage(replacement)
    os.replace(replacement, db)
    result = served_charts.keelson("tiles", db, out, *zooms, bbox, "--scheduler", cluster.address)
    assert result.returncode == 0, result.stderr
    one = tmp_path / "one" / "harbour.pmtiles"
    one.parent.mkdir()
    assert served_charts.keelson("tiles", db, one, *zooms, bbox).returncode == 0
    assert_same_bake(out, one, ".pmtiles")


def test_workers_read_a_postgis_source_by_its_uri(cluster, postgis, tmp_path):
    import _keelson_core

    uri = postgis.uri_for(postgis.new_database("cluster_tiles"))
    _keelson_core.process_charts(uri, [str(cell_path("US5BOSCD"))], GDAL_DATA)
    (tmp_path / "one").mkdir()
    (tmp_path / "many").mkdir()
    one, many = tmp_path / "one" / "harbour.pmtiles", tmp_path / "many" / "harbour.pmtiles"  # the name is in the file
    tiles.bake(uri, one, *ZOOMS, BBOX, workers=2)
    tiles.bake(uri, many, *ZOOMS, BBOX, scheduler=cluster.address, chunk_tiles=CHUNK)
    assert_same_bake(many, one, ".pmtiles")


def test_ctrl_c_cancels_the_tasks_and_leaves_the_output_as_it_was(cluster, charts_db, tmp_path):
    out = tmp_path / "harbour.pmtiles"
    out.write_bytes(b"the previous bake")

    def on_progress(done, total, z):
        if done == CHUNK:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(tiles.InterruptedBake) as raised:
        tiles.bake(charts_db, out, *ZOOMS, BBOX, scheduler=cluster.address, chunk_tiles=CHUNK,
                   on_progress=on_progress)
    assert CHUNK <= raised.value.done < raised.value.total
    assert out.read_bytes() == b"the previous bake"
    assert leftovers(tmp_path) == []
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert settled(cluster.bake_tasks) == []  # nothing of the bake is left on the scheduler


def test_keelson_tiles_with_a_scheduler_writes_the_one_machine_file(cluster, charts_db, one_machine, tmp_path):
    out = tmp_path / "harbour.pmtiles"
    bbox = ",".join(map(str, BBOX))
    result = served_charts.keelson("tiles", charts_db, out, "--min-zoom", ZOOMS[0], "--max-zoom", ZOOMS[1],
                                   f"--bbox={bbox}", "--scheduler", cluster.address)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Wrote ")
    assert_same_bake(out, one_machine[".pmtiles"], ".pmtiles")


def test_ctrl_c_of_keelson_tiles_with_a_scheduler_says_what_the_threaded_bake_says(cluster, charts_db, tmp_path):
    out = tmp_path / "charts.mbtiles"
    out.write_bytes(b"an older bake")
    child = subprocess.Popen([sys.executable, "-m", "keelson", "tiles", str(charts_db), str(out), "--min-zoom", "8",
                              "--max-zoom", "16", "--scheduler", cluster.address],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = child.stderr.readline()  # the bar, drawn once the first tiles are written
        assert line.startswith("[") and "tiles, zoom" in line, line
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == -signal.SIGINT, err
    assert "Traceback" not in err
    last = err.splitlines()[-1]
    assert last.startswith("keelson: interrupted after ") and last.endswith(f"{out} was not written"), err
    assert out.read_bytes() == b"an older bake" and leftovers(tmp_path) == []
    assert settled(cluster.bake_tasks) == []


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# Python code run before the command: a Python without dask.distributed.
WITHOUT_DASK = "import sys; sys.modules['distributed'] = None"


@pytest.mark.parametrize("name,prelude,message", [
    ("without dask", WITHOUT_DASK, "keelson: baking on a Dask cluster needs dask.distributed: "
                                   "pip install 'keelson[cluster]'"),
    ("no scheduler there", "", "keelson: cannot reach the Dask scheduler at tcp://127.0.0.1:"),
])
def test_a_scheduler_that_cannot_be_used_is_one_line_and_no_file(charts_db, tmp_path, name, prelude, message):
    if not prelude:
        distributed_or_skip()
    out = tmp_path / "harbour.mbtiles"
    code = f"{prelude}\nfrom keelson.cli import entry\nentry()"
    env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s")
    result = subprocess.run([sys.executable, "-c", code, "tiles", str(charts_db), str(out), "--min-zoom", "12",
                             "--max-zoom", "13", "--scheduler", f"tcp://127.0.0.1:{free_port()}"],
                            capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 2, result.stderr
    assert result.stderr.splitlines()[-1].startswith(message) and "Traceback" not in result.stderr, result.stderr
    assert not out.exists() and leftovers(tmp_path) == []
