#!/usr/bin/env python3
"""Baking on a Dask cluster against the threaded bake, as ratios measured in one run.

    .venv/bin/python bench/cluster_bake.py [--pairs 5] [--zooms 13,15] [--bbox W,S,E,N] [--work DIR]
                                           [--world-tiles 30e6]

The bench's three charts (run.py's BAKE_CELLS: US4MD81M with US5MD1MC inside it, and US5BOSCD, converted as figure 7
converts them) are baked at zooms 13-15 into MBTiles by keelson.tiles.bake, in alternating order: on 2 threads of
this process (workers=2), and on a LocalCluster of this machine, 2 worker processes of 1 thread each, with this
process writing. Medians of --pairs pairs.

Printed: the ratio threaded / cluster wall time (goal >= 0.9: no loss for the distribution on one machine); the
cost per tile as tiles per second per worker (from the cluster's run: tiles / (seconds x workers)); the writer's
rate (the same tiles written again into MBTiles and PMTiles by this process alone, without encoding); and the
on-paper time of a worldwide z0-16 bake on 1, 8 and 64 workers from those two rates, with the method.

Runs the keelson installed in the project's .venv (the workers are processes of the same Python): install the tree
there first (`.venv/bin/python -m pip install --no-build-isolation --no-deps .`). Needs dask.distributed
(pip install 'keelson[cluster]', which tools/install-deps.sh installs).
"""

from __future__ import annotations

import argparse
import logging
import sqlite3
import statistics
import sys
import tempfile
import time
from pathlib import Path

import run as bench_run

CLUSTER_WORKERS = 2


def bake_seconds(db: Path, out: Path, zooms, bbox, **how) -> tuple[float, int]:
    out.unlink(missing_ok=True)
    from keelson import tiles

    start = time.perf_counter()
    summary = tiles.bake(db, out, *zooms, bbox, **how)
    return time.perf_counter() - start, summary.tiles


def writer_rate(mbtiles: Path, work: Path) -> dict[str, float]:
    """Tiles per second that this process writes, per format, of tiles already encoded (those of `mbtiles`)."""
    from keelson import tiles
    from pmtiles.tile import zxy_to_tileid

    with sqlite3.connect(mbtiles) as connection:
        rows = [(z, x, (1 << z) - 1 - row, data) for z, x, row, data in connection.execute(
            "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")]
        metadata_rows = dict(connection.execute("SELECT name, value FROM metadata"))
    connection.close()
    rows.sort(key=lambda r: zxy_to_tileid(*r[:3]))
    import json

    metadata = {**metadata_rows, "minzoom": int(metadata_rows["minzoom"]), "maxzoom": int(metadata_rows["maxzoom"]),
                "bounds": [float(v) for v in metadata_rows["bounds"].split(",")],
                "center": [float(v) for v in metadata_rows["center"].split(",")],
                "json": json.loads(metadata_rows["json"])}
    metadata["center"][2] = int(metadata["center"][2])
    rates = {}
    for kind, writer_type in (("mbtiles", tiles.MBTilesWriter), ("pmtiles", tiles.PMTilesWriter)):
        out = work / f"rewrite.{kind}"
        out.unlink(missing_ok=True)
        start = time.perf_counter()
        writer = writer_type(out)
        for z, x, y, data in rows:
            writer.add(z, x, y, data)
        writer.finish(metadata)
        rates[kind] = len(rows) / (time.perf_counter() - start)
    return rates


def main() -> int:
    bench_run.run_in_project_environment()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=5, help="alternating pairs of bakes (default 5)")
    parser.add_argument("--zooms", default="%d,%d" % bench_run.BAKE_ZOOMS, help="A,B: zooms to bake (default 13,15)")
    parser.add_argument("--bbox", default=None, help="W,S,E,N: bake only there (a small check run)")
    parser.add_argument("--work", type=Path, default=None, help="scratch folder (default: a temporary one)")
    parser.add_argument("--world-tiles", type=float, default=30e6,
                        help="tiles of a worldwide z0-16 bake that meet a chart drawn at their zoom (default 30e6, "
                             "an assumption; count them on the converted catalogue with TileSource."
                             "tiles_meeting_coverage)")
    args = parser.parse_args()
    zooms = tuple(int(v) for v in args.zooms.split(","))
    bbox = tuple(float(v) for v in args.bbox.split(",")) if args.bbox else None
    try:
        import distributed
    except ImportError:
        sys.exit("needs dask.distributed: pip install 'keelson[cluster]'")

    holder = None
    if args.work is None:
        holder = tempfile.TemporaryDirectory(prefix="keelson-cluster-bench-")
        work = Path(holder.name)
    else:
        work = args.work
        work.mkdir(parents=True, exist_ok=True)
    cells_dir = bench_run.REPO / "tests" / "data"
    db = bench_run.tile_database(work, cells_dir, bench_run.BAKE_CELLS, "bake")

    cluster = distributed.LocalCluster(n_workers=CLUSTER_WORKERS, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR)
    client = distributed.Client(cluster, set_as_default=False)
    try:
        threaded_out, cluster_out = work / "threaded.mbtiles", work / "cluster.mbtiles"
        # A first cluster bake imports keelson on each worker, as a long bake's first seconds do.
        bake_seconds(db, cluster_out, (zooms[0], zooms[0]), bbox, scheduler=client)
        threaded_runs, cluster_runs = [], []
        tiles_baked = 0
        for i in range(args.pairs):
            order = ["threaded", "cluster"] if i % 2 == 0 else ["cluster", "threaded"]
            for which in order:
                if which == "threaded":
                    seconds, tiles_baked = bake_seconds(db, threaded_out, zooms, bbox, workers=CLUSTER_WORKERS)
                    threaded_runs.append(seconds)
                else:
                    seconds, tiles_baked = bake_seconds(db, cluster_out, zooms, bbox, scheduler=client)
                    cluster_runs.append(seconds)
    finally:
        client.close()
        cluster.close()

    threaded, clustered = statistics.median(threaded_runs), statistics.median(cluster_runs)
    # Each pair ran back to back: the median of their ratios shrugs off a pair that others' load slowed.
    ratio = statistics.median(t / c for t, c in zip(threaded_runs, cluster_runs))
    with sqlite3.connect(cluster_out) as connection:
        drawn = connection.execute("SELECT count(*) FROM tiles").fetchone()[0]
    connection.close()
    per_worker = tiles_baked / (clustered * CLUSTER_WORKERS)
    rates = writer_rate(cluster_out, work)
    print(f"== Bake of zooms {zooms[0]}-{zooms[1]} of {', '.join(bench_run.BAKE_CELLS)}"
          f"{f' within {args.bbox}' if bbox else ''}: {tiles_baked} tiles ({drawn} drawn), "
          f"median of {args.pairs} alternating pairs")
    print(f"  threaded, 1 process, {CLUSTER_WORKERS} threads: {threaded:.2f} s  "
          f"(runs: {', '.join(f'{s:.2f}' for s in threaded_runs)})")
    print(f"  Dask LocalCluster, {CLUSTER_WORKERS} worker processes x 1 thread: {clustered:.2f} s  "
          f"(runs: {', '.join(f'{s:.2f}' for s in cluster_runs)})")
    print(f"  ratio threaded / cluster, median of the pairs' ratios: {ratio:.2f}x (goal >= 0.9)")
    print(f"  per tile: {per_worker:.0f} tiles/s per worker ({1000 / per_worker:.2f} ms of a worker per tile,"
          f" scheduling and transfer included); writer: {rates['mbtiles']:.0f} drawn tiles/s into MBTiles,"
          f" {rates['pmtiles']:.0f} into PMTiles")

    world = args.world_tiles
    drawn_share = drawn / tiles_baked if tiles_baked else 1.0
    writer = min(rates.values())
    print(f"== On paper: a worldwide z0-16 bake of {world:.3g} tiles (--world-tiles), {drawn_share:.0%} of them drawn"
          " as here")
    print("  method: T(w) = max(N / (r * w), N * d / W): N tiles, r tiles/s per worker, w workers, d the share drawn,"
          " W the writer's tiles/s (one process writes every drawn tile); the tiles here are harbour and approach"
          " charts, denser than the world's average tile, so T is an upper bound for the encoding")
    for workers in (1, 8, 64):
        encoding = world / (per_worker * workers)
        writing = world * drawn_share / writer
        bound = "the writer" if writing > encoding else "the workers"
        print(f"  {workers:>2} workers: {max(encoding, writing) / 3600:.1f} h"
              f" (encoding {encoding / 3600:.2f} h, writing {writing / 3600:.2f} h: {bound} bound it)")
    if holder is not None:
        holder.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
