#!/usr/bin/env python3
"""Times single vector tiles drawn by keelson._tiles (no tile cache: every call draws its tile), printed as JSON.

    python3.11 bench/tile_timing.py DB [--postgis URI] [--zoom 14] [--densest 40] [--rounds 5]

The tiles are the `--densest` tiles of the zoom that meet the charts, by the size of their MVT; each is drawn once
per round, rounds in alternating order, and with --postgis from both databases back to back (which first
alternates too). Output: {"tiles": N, "spatialite": [seconds...], "postgis": [seconds...]}.
"""

from __future__ import annotations

import argparse
import json
import time

from keelson._tiles import TileSource


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("db")
    parser.add_argument("--postgis", default=None)
    parser.add_argument("--zoom", type=int, default=14)
    parser.add_argument("--densest", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    lite = TileSource(args.db)
    pg = TileSource(args.postgis) if args.postgis else None
    z = args.zoom
    sizes = sorted(((len(lite.tile(z, x, y)), (x, y)) for x, y in lite.tiles_meeting_coverage(z)), reverse=True)
    densest = [tile for _, tile in sizes[: args.densest]]
    if pg is not None:
        for x, y in densest:  # the PostGIS connection's first tiles load its catalog
            pg.tile(z, x, y)
    times: dict[str, list[float]] = {"spatialite": [], "postgis": []}
    for round_ in range(args.rounds):
        order = densest if round_ % 2 == 0 else densest[::-1]
        for i, (x, y) in enumerate(order):
            sources = [("spatialite", lite)] + ([("postgis", pg)] if pg is not None else [])
            if (i + round_) % 2:
                sources.reverse()
            for name, source in sources:
                start = time.perf_counter()
                source.tile(z, x, y)
                times[name].append(time.perf_counter() - start)
    print(json.dumps({"tiles": len(densest), "bytes": [size for size, _ in sizes[: args.densest]], **times}))


if __name__ == "__main__":
    main()
