#!/usr/bin/env python3
"""Conversion speed and memory, as ratios measured in one run.

    .venv/bin/python bench/run.py [--regional 100,1000] [--charts 100,400,1000] [--folder 15] [--per-cell]
                                  [--pairs 7] [--build DIR] [--work DIR]

1. A folder of distinct charts against ogr2ogr, as a user meets it: the real cells (each alone in its
   folder, so that no reader applies their update files) and --folder copies of them moved side by side
   (bench/regional_set.py); `keelson convert` over the folder in one process against ogr2ogr one process
   per cell, the first into a fresh SpatiaLite database (`ogr2ogr -f SQLite -dsco SPATIALITE=YES`), the
   rest `-append`; wall and CPU time, medians of alternating pairs. With --per-cell also cell by cell
   (1b): each real cell added to a database that already holds it and converted into a fresh one.
2. Against the write floor (bench_floor: the same rows copied into the same tables, SpatiaLite's
   triggers off and each R*Tree filled in bulk, one transaction), fresh and existing database, median of
   alternating pairs.
3. One run over many distinct charts side by side (--regional copies from bench/regional_set.py):
   per-chart CPU and wall time of the last tenth against the first tenth (chart 1, which creates the
   tables, left out). 3b: the same over copies that all stack on the real cells' spots (the real cells
   under --charts distinct paths), the R*Tree's worst case.
4. Peak resident memory of the folder run (load-ahead included) against ogr2ogr's largest process, and
   the resident memory over the long runs (first tenth against last tenth).
5. Update files (bench_convert --updates): each cell with all its update files against the base cell
   alone, fresh databases, median of alternating pairs (goal <= 1.2x); and a rerun over an unchanged
   folder of N charts (the three chains under distinct paths) against the full conversion of that
   folder (goal <= 5%).

6. PostGIS (a throwaway server from tools/postgis-server.sh, fsync on as a server would run): the folder of
   figure 1 into a fresh PostGIS database by one converter process and by two processes each given half of
   it (halves of equal size in bytes), as rows per second (goal: two >= 1.7x one); and one process into PostGIS against the same
   folder into a fresh SpatiaLite file (goal: within 1.5x). Needs PostgreSQL, PostGIS and psycopg.

7. Baking vector tiles: the charts whose scale bands meet every zoom of 13-15 (US4MD81M with US5MD1MC inside
   it, US5BOSCD; not the 1:1,590,000 US1AK90M) converted into one database, zooms 13-15 baked by
   `keelson tiles` into MBTiles against `ogr2ogr -f MBTILES -dsco MINZOOM=13 -dsco MAXZOOM=15` over the same
   layer tables, median of alternating pairs (goal: keelson >= 5x faster); the tiles each wrote per zoom
   beside it, to show that both cover the same tile set.
8. Serving vector tiles: `keelson serve` over the same database, 8 concurrent clients (keep-alive connections,
   gzip) each asking for distinct tiles of zooms 11-16 that meet the charts, none asked twice: tiles per
   second and the latency's median and 99th percentile (goal >= 300 tiles/s with p99 <= 100 ms on 2 cores).
9. One tile: the 40 densest z14 tiles (by MVT size) of the same database, each drawn by keelson._tiles with no tile
   cache, 5 rounds: median and 99th percentile (goal: median <= 5 ms, p99 <= 25 ms).
10. The same tiles from PostGIS (the four charts converted into a throwaway server) against SpatiaLite, drawn
   back to back in alternating order: the ratio of the medians (goal <= 1.5x).
   Every figure runs this tree's package, built in --build's sibling folder `bench-module` (both extension
   modules beside python/keelson) and put first on the module path of this Python and of every Python it starts;
   without pybind11, the keelson installed in this Python. Run outside a virtual environment, the bench runs itself
   again under the project's .venv (made by tools/install-deps.sh), which holds what the figures need.
11. The chart viewer (bench/viewer.py): in headless Chromium with software WebGL, the sample chart at zoom 14 from
   page load to the map's idle event (goal <= 2 s) and panning one screen (goal <= 1 s), medians.
10. Exchange-set checks: the folder of figure 1 with the real cells' update chains, as one exchange set whose
   CATALOG.031 lists every file with its CRC-32; what a run spends before it reads a chart (bench_files: the
   catalogue read once, every file's length and CRC-32 read and checked against it) against the whole
   conversion of the set with update files applied (bench_convert --updates, fresh database), medians of
   alternating runs (goal <= 3%).
12. Exchange-set checks: reading CATALOG.031 and the CRC-32 of every file it lists against converting the
   same folder (goal <= 3%).
13. First render (bench/viewer.py): from page load to the map's first idle event, the chart page against a plain
   MapLibre page (one plain layer per table: fill for areas, line for lines, circle for points; no sprite, no
   glyphs) over the same tiles of the sample chart at zoom 14, from the same server program and browser; a fresh
   server process and a new browser for every load, pages in alternating order, medians (goal <= 1.5x).
14. Every core (`jobs`): one run over 100 distinct charts side by side (figure 3's set) with `jobs` 2 (one
   chart written while the next is read) against `jobs` 1 (each read at its turn), into SpatiaLite and into
   PostGIS, peak memory of each (goal >= 1.5x SpatiaLite, >= 1.7x PostGIS); and from the per-chart cost
   measured, the time of a 15,000-cell conversion on 1, 8 and 64 workers of a Dask cluster, on paper.

Wall-clock times on a shared machine are noisy: the ratios are medians of pairs run back to back in
alternating order, and CPU time (user + system) is given beside them. Needs cmake, ninja, ogr2ogr and
pybind11 (for `keelson convert`; without it the folder runs through bench_convert); the cells are the
NOAA cells in tests/data.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from regional_set import make_regional_set, renamed_cell

REPO = Path(__file__).resolve().parents[1]
GDAL_DATA = "/usr/share/gdal/"
PROJECT_PYTHON = REPO / ".venv" / "bin" / "python"


def in_virtual_environment() -> bool:
    return sys.prefix != sys.base_prefix


def run_in_project_environment() -> None:
    """Outside a virtual environment, the bench runs again under the one tools/install-deps.sh made (.venv): it
    holds what the figures need beside this tree's modules (pybind11, psycopg, selenium, waitress)."""
    if not in_virtual_environment() and PROJECT_PYTHON.exists():
        os.execv(str(PROJECT_PYTHON), [str(PROJECT_PYTHON), str(Path(__file__).resolve()), *sys.argv[1:]])


def use_module_build(package: Path) -> None:
    """This tree's modules and package for every Python of the bench: the child processes (PYTHONPATH) and this one,
    whose figures 11 and 13 import _keelson_core themselves."""
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(package), os.environ.get("PYTHONPATH")]))
    sys.path.insert(0, str(package))
CELLS = ["US4MD81M", "US5BOSCD", "US1AK90M"]


@dataclass
class Run:
    wall: float  # seconds
    cpu: float  # user + system seconds
    maxrss_kb: int


def timed(command: list[str], stdout=subprocess.DEVNULL, env=None) -> Run:
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({process.returncode}): {' '.join(command)}")
    return Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss)


def remove_db(path: Path) -> None:
    for suffix in ("", "-journal", "-wal", "-shm"):
        Path(str(path) + suffix).unlink(missing_ok=True)


def median(values):
    return statistics.median(values) if values else float("nan")


def build(build_dir: Path) -> Path:
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DKEELSON_BENCH=ON", "-DKEELSON_BUILD_MODULE=OFF", "-DKEELSON_BUILD_TESTS=OFF",
                    "-DKEELSON_WERROR=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j", "2", "--target", "bench_convert", "bench_floor",
                    "bench_files"],
                    check=True, stdout=subprocess.DEVNULL)
    return build_dir / "bench"


def python_module_available() -> bool:
    return subprocess.run([sys.executable, "-c", "import _keelson_core"], capture_output=True).returncode == 0


class Bench:
    def __init__(self, bin_dir: Path, cells_dir: Path, work: Path, pairs: int):
        self.convert = str(bin_dir / "bench_convert")
        self.floor = str(bin_dir / "bench_floor")
        self.files = str(bin_dir / "bench_files")
        self.work = work
        self.pairs = pairs
        self.python = python_module_available()
        # Each cell alone in a folder of its own, under two paths: the cell (a) and a copy of it that is
        # another cell (b: its DSID's DSNM ends in "B" instead; a database knows a chart by its DSNM).
        self.cell = {}
        for name in CELLS:
            source = cells_dir / name / f"{name}.000"
            if not source.exists():
                continue
            for copy in ("a", "b"):
                folder = work / "cells" / copy / name
                folder.mkdir(parents=True, exist_ok=True)
                link = folder / source.name
                if link.exists() or link.is_symlink():
                    continue
                if copy == "a":
                    link.symlink_to(source)
                else:
                    link.write_bytes(renamed_cell(source.read_bytes(), source.name, f"{name[:-1]}B"))
            self.cell[name] = (work / "cells" / "a" / name / source.name, work / "cells" / "b" / name / source.name)

    # The commands, each a whole process.
    def keelson(self, db: Path, cell: Path) -> list[str]:
        return [self.convert, str(db), GDAL_DATA, str(cell)]

    def keelson_python(self, db: Path, cell: Path) -> list[str]:
        code = "import sys, _keelson_core; _keelson_core.process_charts(sys.argv[1], [sys.argv[2]], sys.argv[3])"
        return [sys.executable, "-c", code, str(db), str(cell), GDAL_DATA]

    @staticmethod
    def ogr_fresh(db: Path, cell: Path) -> list[str]:
        return ["ogr2ogr", "-f", "SQLite", "-dsco", "SPATIALITE=YES", str(db), str(cell)]

    @staticmethod
    def ogr_append(db: Path, cell: Path) -> list[str]:
        return ["ogr2ogr", "-append", "-f", "SQLite", str(db), str(cell)]

    def pair_runs(self, first, second) -> list[tuple[Run, Run]]:
        """Alternating pairs; first/second are (prepare, command) with prepare() run untimed."""
        results = []
        for i in range(self.pairs):
            order = (first, second) if i % 2 == 0 else (second, first)
            runs = {}
            for side in order:
                prepare, command = side
                prepare()
                runs[id(side)] = timed(command)
            results.append((runs[id(first)], runs[id(second)]))
        return results

    def fresh_pair(self, name: str, other: str):
        """keelson (or the Python module, or the floor) against `other` into fresh databases."""
        cell = self.cell[name][0]
        db_k, db_o = self.work / "k.sqlite", self.work / "o.sqlite"
        ours = {"keelson": self.keelson, "python": self.keelson_python}
        if other == "floor":
            source = self.base(name, "keelson")
            second = (lambda: remove_db(db_o), [self.floor, str(source), str(db_o)])
        else:
            second = (lambda: remove_db(db_o), self.ogr_fresh(db_o, cell))
        mine = ours["python" if other == "ogr2ogr-python" else "keelson"]
        return self.pair_runs((lambda: remove_db(db_k), mine(db_k, cell)), second)

    def base(self, name: str, kind: str) -> Path:
        """A database that already holds the cell (path a), made once."""
        path = self.work / f"base-{kind}-{name}.sqlite"
        if not path.exists():
            cell = self.cell[name][0]
            timed(self.keelson(path, cell) if kind == "keelson" else self.ogr_fresh(path, cell))
        return path

    def append_pair(self, name: str, other: str):
        """keelson adding the cell (path b) to a database that holds it (path a), against `other`."""
        cell_b = self.cell[name][1]
        db_k, db_o = self.work / "k.sqlite", self.work / "o.sqlite"
        base_k = self.base(name, "keelson")

        def copy_k():
            remove_db(db_k)
            shutil.copyfile(base_k, db_k)

        if other == "floor":
            def copy_f():
                remove_db(db_o)
                shutil.copyfile(base_k, db_o)
            second = (copy_f, [self.floor, str(base_k), str(db_o)])
        else:
            base_o = self.base(name, "ogr")

            def copy_o():
                remove_db(db_o)
                shutil.copyfile(base_o, db_o)
            second = (copy_o, self.ogr_append(db_o, cell_b))
        mine = self.keelson_python if other == "ogr2ogr-python" else self.keelson
        return self.pair_runs((copy_k, mine(db_k, cell_b)), second)


def summarize(pairs: list[tuple[Run, Run]], inverse: bool = False) -> dict:
    """Median ratio other/ours (or ours/other with inverse) by wall and by CPU time."""
    if inverse:
        wall = [a.wall / b.wall for a, b in pairs]
        cpu = [a.cpu / b.cpu for a, b in pairs]
    else:
        wall = [b.wall / a.wall for a, b in pairs]
        cpu = [b.cpu / a.cpu for a, b in pairs]
    return {
        "ratio": median(wall), "cpu_ratio": median(cpu),
        "ours": median([a.wall for a, _ in pairs]), "other": median([b.wall for _, b in pairs]),
        "ours_rss": median([a.maxrss_kb for a, _ in pairs]), "other_rss": median([b.maxrss_kb for _, b in pairs]),
    }


def long_run(bench: Bench, cells_dir: Path, count: int, keep: bool = False) -> dict:
    """`count` charts in one run: the real cells in turn, each copy another cell (its DSNM told apart) on the
    same spot."""
    folder = bench.work / f"many-{count}"
    shutil.rmtree(folder, ignore_errors=True)
    files = []
    available = [name for name in CELLS if name in bench.cell]
    for i in range(count):
        name = available[i % len(available)]
        files.append(str(chain_folder(folder / f"{i:05d}", cells_dir, name, False, f"{name[:2]}{i:06d}")))
    return run_many(bench, folder, files, keep)


def run_many(bench: Bench, folder: Path, files: list, keep: bool = False) -> dict:
    """One bench_convert run over `files` into folder/many.sqlite, timed chart by chart."""
    count = len(files)
    folder.mkdir(parents=True, exist_ok=True)
    db = folder / "many.sqlite"
    start = time.perf_counter()
    process = subprocess.Popen([bench.convert, str(db), GDAL_DATA, *map(str, files)], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, bufsize=1)
    marks = []  # (time, resident kB, CPU seconds) when each chart starts, then at the end
    status_file = f"/proc/{process.pid}/status"
    stat_file = f"/proc/{process.pid}/stat"
    ticks = os.sysconf("SC_CLK_TCK")

    def cpu_seconds() -> float:
        try:
            with open(stat_file) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime
        except (OSError, IndexError, ValueError):
            return float("nan")

    def resident_kb() -> int:
        try:
            with open(status_file) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    for line in process.stdout:
        if line.startswith("[DEBUG] Loading chart file") or line.startswith("[DEBUG] Closing database"):
            marks.append((time.perf_counter(), resident_kb(), cpu_seconds()))
    _, status, usage = os.wait4(process.pid, 0)
    total = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0 or len(marks) != count + 1:
        raise RuntimeError(f"the {count}-chart run failed")
    per_chart = [marks[i + 1][0] - marks[i][0] for i in range(count)]
    tenth = max(1, count // 10)
    # Chart 1 also creates the layer tables; the tenths are otherwise the same mix of cells.
    first = per_chart[1:tenth + 1]
    last = per_chart[-tenth:]
    # CPU time per chart: what the machine's other load does not change.
    cpu_per_chart = [marks[i + 1][2] - marks[i][2] for i in range(count - 1)]
    cpu_first = statistics.mean(cpu_per_chart[1:tenth + 1])
    cpu_last = statistics.mean(cpu_per_chart[-tenth:])
    rss = [kb for _, kb, _ in marks[:-1]]
    size = db.stat().st_size
    if not keep:
        shutil.rmtree(folder, ignore_errors=True)
    return {
        "count": count, "total": total, "cpu": usage.ru_utime + usage.ru_stime, "mean": total / count,
        "first": statistics.mean(first), "last": statistics.mean(last),
        "ratio": statistics.mean(last) / statistics.mean(first),
        "cpu_first": cpu_first, "cpu_last": cpu_last, "cpu_ratio": cpu_last / cpu_first,
        "deciles": [statistics.mean(per_chart[i * tenth:(i + 1) * tenth]) for i in range(10)] if count >= 10 else [],
        "rss_first": max(rss[:tenth]), "rss_last": max(rss[-tenth:]), "maxrss": usage.ru_maxrss,
        "db_mb": size / 1e6,
    }


def chain_folder(folder: Path, cells_dir: Path, name: str, with_updates: bool, stem: str | None = None) -> Path:
    """The base cell, and its update files when asked, in a folder of their own: linked, or with `stem` copies
    that are another cell (a database holds each cell once)."""
    folder.mkdir(parents=True, exist_ok=True)
    files = sorted((cells_dir / name).glob(f"{name}.[0-9][0-9][0-9]"))
    for source in files if with_updates else files[:1]:
        target = folder / source.name
        if target.exists() or target.is_symlink():
            continue
        if stem is None:
            target.symlink_to(source)
        else:
            target.write_bytes(renamed_cell(source.read_bytes(), source.name, stem))
    return folder / f"{name}.000"


def update_figures(bench: Bench, cells_dir: Path, charts: int, show) -> list[str]:
    """Figure 5: what applying update files costs, and what a rerun over an unchanged folder costs."""
    summary = []
    updates = [bench.convert, "--updates"]
    show(f"== 5a. A cell with its update files against the base cell alone (--updates, fresh databases,"
         f" median of {bench.pairs} alternating pairs)")
    ratios = []
    for name in CELLS:
        base = chain_folder(bench.work / "chains" / "base" / name, cells_dir, name, False)
        chain = chain_folder(bench.work / "chains" / "all" / name, cells_dir, name, True)
        db_base, db_chain = bench.work / "u-base.sqlite", bench.work / "u-chain.sqlite"
        pairs = bench.pair_runs((lambda: remove_db(db_chain), updates + [str(db_chain), GDAL_DATA, str(chain)]),
                                (lambda: remove_db(db_base), updates + [str(db_base), GDAL_DATA, str(base)]))
        s = summarize(pairs, inverse=True)
        ratios.append(s["ratio"])
        count = len(list((cells_dir / name).glob(f"{name}.[0-9][0-9][0-9]"))) - 1
        show(f"  {name} + {count} updates: {s['ratio']:4.2f}x wall ({s['ours']:.2f} s vs {s['other']:.2f} s),"
             f" {s['cpu_ratio']:4.2f}x CPU")
    summary.append(f"5. with update files / base cell alone: {min(ratios):.2f}x to {max(ratios):.2f}x"
                   " (goal <= 1.2x)")

    show(f"== 5b. A rerun over an unchanged folder of {charts} charts against its full conversion (--updates)")
    folder = bench.work / f"unchanged-{charts}"
    shutil.rmtree(folder, ignore_errors=True)
    files = [str(chain_folder(folder / f"{i:05d}", cells_dir, CELLS[i % len(CELLS)], True, f"US{i:06d}"))
             for i in range(charts)]
    db = folder / "charts.sqlite"
    full = []
    for _ in range(max(1, bench.pairs // 3)):
        remove_db(db)
        full.append(timed(updates + [str(db), GDAL_DATA, *files]))
    reruns = [timed(updates + [str(db), GDAL_DATA, *files]) for _ in range(bench.pairs)]
    full_wall, rerun_wall = median([r.wall for r in full]), median([r.wall for r in reruns])
    ratio = rerun_wall / full_wall
    show(f"  full conversion {full_wall:.2f} s ({median([r.cpu for r in full]):.2f} s CPU), rerun {rerun_wall:.3f} s"
         f" ({median([r.cpu for r in reruns]):.3f} s CPU): {ratio * 100:.1f}%")
    summary.append(f"5. rerun over an unchanged folder of {charts} charts: {ratio * 100:.1f}% of a full conversion"
                   f" ({rerun_wall:.2f} s vs {full_wall:.1f} s; goal <= 5%)")
    shutil.rmtree(folder, ignore_errors=True)
    return summary


# ---------------------------------------------------------------------------
# A folder of distinct charts, and many distinct charts side by side.

def build_module(build_dir: Path) -> Path | None:
    """This tree's package (Release) in `build_dir`/package: `_keelson_core` beside the folder `keelson`, which holds
    python/keelson and the package's other extension modules, to be put on PYTHONPATH; None without pybind11."""
    found = subprocess.run([sys.executable, "-m", "pybind11", "--cmakedir"], capture_output=True, text=True)
    if found.returncode != 0:
        return None
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DKEELSON_BENCH=ON", "-DKEELSON_BUILD_MODULE=ON", "-DKEELSON_BUILD_TESTS=OFF",
                    "-DKEELSON_WERROR=OFF", f"-Dpybind11_DIR={found.stdout.strip()}",
                    f"-DPython_EXECUTABLE={sys.executable}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j", "2"], check=True, stdout=subprocess.DEVNULL)
    package = build_dir / "package"
    shutil.rmtree(package, ignore_errors=True)
    shutil.copytree(REPO / "python" / "keelson", package / "keelson", ignore=shutil.ignore_patterns("__pycache__"))
    # The install rules put each module where the package expects it.
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(package)], check=True,
                   stdout=subprocess.DEVNULL)
    return package


def regional_files(work: Path, count: int) -> list[Path]:
    """`count` distinct charts side by side (bench/regional_set.py), made once per work folder."""
    folder = work / f"regional-{count}"
    marker = folder / "complete"
    if not marker.exists():
        shutil.rmtree(folder, ignore_errors=True)
        paths = make_regional_set(folder / "cells", count)
        marker.write_text("\n".join(map(str, paths)))
    return [Path(line) for line in marker.read_text().splitlines()]


def folder_of_charts(bench: Bench, cells_dir: Path, regional: int) -> Path:
    """A folder of distinct charts as a user keeps them: the real cells, each alone in its folder (so that no
    reader applies their update files), and `regional` copies moved side by side."""
    folder = bench.work / f"folder-{regional}"
    if not folder.exists():
        for name in CELLS:
            source = cells_dir / name / f"{name}.000"
            if source.exists():
                (folder / "real" / name).mkdir(parents=True)
                (folder / "real" / name / source.name).symlink_to(source)
        for i, path in enumerate(regional_files(bench.work, regional)):
            (folder / "regional" / f"{i:05d}").mkdir(parents=True)
            (folder / "regional" / f"{i:05d}" / path.name).symlink_to(path)
    return folder


def folder_pairs(bench: Bench, folder: Path, module_dir: Path | None, pairs: int) -> dict:
    """keelson over the folder in one process (`keelson convert`, else bench_convert) against ogr2ogr one process
    per cell (the first into a fresh database, the rest -append), alternating; medians."""
    cells = sorted(str(p) for p in folder.rglob("*.000"))
    db_k, db_o = bench.work / "folder-k.sqlite", bench.work / "folder-o.sqlite"
    if module_dir is not None:  # on PYTHONPATH (main)
        ours = [sys.executable, "-m", "keelson", "convert", str(db_k), str(folder), "--resources", GDAL_DATA]
    else:
        ours = [bench.convert, str(db_k), GDAL_DATA, *cells]

    def keelson() -> Run:
        remove_db(db_k)
        return timed(ours)

    def ogr2ogr() -> Run:
        remove_db(db_o)
        runs = [timed(Bench.ogr_fresh(db_o, Path(cells[0])))]
        runs += [timed(Bench.ogr_append(db_o, Path(cell))) for cell in cells[1:]]
        return Run(sum(r.wall for r in runs), sum(r.cpu for r in runs), max(r.maxrss_kb for r in runs))

    results = []
    for i in range(pairs):
        if i % 2 == 0:
            k = keelson()
            o = ogr2ogr()
        else:
            o = ogr2ogr()
            k = keelson()
        results.append((k, o))
    s = summarize(results)
    s["charts"] = len(cells)
    s["mb"] = sum(Path(c).stat().st_size for c in cells) / 1e6
    s["through"] = "keelson convert" if module_dir is not None else "bench_convert"
    return s


def layer_rows(db: Path) -> int:
    """Rows in the layer tables of a SpatiaLite database written by the converter."""
    import sqlite3

    with sqlite3.connect(db) as connection:
        tables = [name for (name,) in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB '*_10'")]
        return sum(connection.execute(f'SELECT count(*) FROM "{name}"').fetchone()[0] for name in tables)


def postgis_figures(bench: Bench, folder: Path, pairs: int, show) -> list[str]:
    """The folder into PostGIS by one and by two converter processes, and into SpatiaLite by one."""
    sys.path.insert(0, str(REPO / "tests" / "python"))
    import pg_server

    server, why = pg_server.start()
    if server is None:
        show(f"== 6. PostGIS: skipped, {why}")
        return []
    try:
        with server.admin_connect("postgres") as admin:
            # The test server runs without fsync; a server keeping data does not.
            admin.execute("ALTER SYSTEM SET fsync = on")
            admin.execute("SELECT pg_reload_conf()")
        cells = sorted(str(p) for p in folder.rglob("*.000"))
        # The folder shared out by size, largest first to the lighter half, as two converters would
        # share a portfolio; alternate cells would give one of them every large copy.
        halves: tuple[list[str], list[str]] = ([], [])
        load = [0, 0]
        for cell in sorted(cells, key=lambda c: -Path(c).stat().st_size):
            lighter = 0 if load[0] <= load[1] else 1
            halves[lighter].append(cell)
            load[lighter] += Path(cell).stat().st_size
        db_s = bench.work / "folder-s.sqlite"

        def spatialite() -> Run:
            remove_db(db_s)
            return timed([bench.convert, str(db_s), GDAL_DATA, *cells])

        def one() -> Run:
            uri = server.uri_for(server.new_database("one"))
            return timed([bench.convert, uri, GDAL_DATA, *cells])

        def two() -> Run:
            uri = server.uri_for(server.new_database("two"))
            start = time.perf_counter()
            processes = [subprocess.Popen([bench.convert, uri, GDAL_DATA, *half], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL) for half in halves]
            cpu = 0.0
            for process in processes:
                _, status, usage = os.wait4(process.pid, 0)
                if os.waitstatus_to_exitcode(status) != 0:
                    raise RuntimeError("bench_convert into PostGIS failed")
                cpu += usage.ru_utime + usage.ru_stime
            return Run(time.perf_counter() - start, cpu, 0)

        runs = {"spatialite": [], "one": [], "two": []}
        for i in range(pairs):
            order = ("spatialite", "one", "two") if i % 2 == 0 else ("two", "one", "spatialite")
            for name in order:
                runs[name].append({"spatialite": spatialite, "one": one, "two": two}[name]())
        rows = layer_rows(db_s)
        wall = {name: median([r.wall for r in values]) for name, values in runs.items()}
        show(f"== 6. PostGIS: the folder of {len(cells)} charts ({rows} rows), median of {pairs} rounds")
        show(f"  SpatiaLite, one process: {wall['spatialite']:.1f} s, {rows / wall['spatialite']:.0f} rows/s")
        show(f"  PostGIS, one process:    {wall['one']:.1f} s, {rows / wall['one']:.0f} rows/s")
        show(f"  PostGIS, two processes:  {wall['two']:.1f} s, {rows / wall['two']:.0f} rows/s")
        scaling = wall["one"] / wall["two"]
        against = wall["one"] / wall["spatialite"]
        show(f"  two processes / one: {scaling:.2f}x the rows per second; PostGIS / SpatiaLite, one process:"
             f" {against:.2f}x the time")
        return [f"6. PostGIS, two converters / one: {scaling:.2f}x rows/s (goal >= 1.7x)",
                f"6. PostGIS / SpatiaLite, one converter: {against:.2f}x the time (goal <= 1.5x)"]
    finally:
        pg_server.stop(server)


TILE_CELLS = ["US4MD81M", "US5MD1MC", "US5BOSCD", "US1AK90M"]
# Figure 7's bake: zooms at which each of these charts is drawn (1:80,000 from zoom 10 to 16, the two 1:12,000
# harbour charts from zoom 13 on), so that both bakes draw every chart at every zoom over the same tiles.
# US1AK90M (1:1,590,000) is drawn only up to about zoom 11; ogr2ogr, which knows no scale bands, would make
# every tile of Alaska from it.
BAKE_CELLS = ["US4MD81M", "US5MD1MC", "US5BOSCD"]
BAKE_ZOOMS = (13, 15)


def tile_database(work: Path, cells_dir: Path, names: list[str] = TILE_CELLS, name: str = "tiles") -> Path | None:
    """The charts `names` converted by `keelson` into work/NAME.sqlite (made once)."""
    db = work / f"{name}.sqlite"
    if db.exists():
        return db
    cells = [cells_dir / cell / f"{cell}.000" for cell in names]
    missing = [str(cell) for cell in cells if not cell.exists()]
    if missing:
        raise RuntimeError("cells missing: " + ", ".join(missing))
    folder = work / f"{name}-cells"
    for cell in cells:  # each base cell alone: the figures compare tiles, not update files
        (folder / cell.stem).mkdir(parents=True, exist_ok=True)
        link = folder / cell.stem / cell.name
        if not link.exists():
            link.symlink_to(cell)
    subprocess.run([sys.executable, "-m", "keelson", "convert", str(db), str(folder), "--resources", GDAL_DATA],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return db


def tile_module_available() -> bool:
    return subprocess.run([sys.executable, "-c", "import keelson._tiles"], capture_output=True).returncode == 0


def bake_figures(work: Path, db: Path, pairs: int, show) -> list[str]:
    """Figure 7: `keelson tiles` against `ogr2ogr -f MBTILES` over the same layer tables, charts and zooms."""
    import sqlite3

    with sqlite3.connect(db) as connection:
        tables = [name for (name,) in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB '*_10' ORDER BY name")]
    connection.close()
    low, high = BAKE_ZOOMS
    ours_out, gdal_out = work / "bake-k.mbtiles", work / "bake-o.mbtiles"
    ours = [sys.executable, "-m", "keelson", "tiles", str(db), str(ours_out), "--min-zoom", str(low),
            "--max-zoom", str(high)]
    gdal = ["ogr2ogr", "-f", "MBTILES", str(gdal_out), str(db), *tables,
            "-dsco", f"MINZOOM={low}", "-dsco", f"MAXZOOM={high}"]
    show(f"== 7. Baking zooms {low}-{high} of {', '.join(BAKE_CELLS)} (charts whose scale bands meet every one of"
         f" those zooms) into MBTiles from the same {len(tables)} layer tables, median of {pairs} alternating pairs")
    runs = []
    for i in range(pairs):
        order = ((ours, ours_out), (gdal, gdal_out)) if i % 2 == 0 else ((gdal, gdal_out), (ours, ours_out))
        timed_runs = {}
        for command, out in order:
            out.unlink(missing_ok=True)
            timed_runs[command[0]] = timed(command)
        runs.append((timed_runs[sys.executable], timed_runs["ogr2ogr"]))
    s = summarize(runs)

    def tiles_per_zoom(path: Path) -> dict[int, int]:
        with sqlite3.connect(path) as connection:
            counts = dict(connection.execute("SELECT zoom_level, count(*) FROM tiles GROUP BY zoom_level"))
        connection.close()
        return counts

    ours_tiles, gdal_tiles = tiles_per_zoom(ours_out), tiles_per_zoom(gdal_out)
    show(f"  keelson tiles: {s['ours']:.2f} s ({sum(ours_tiles.values())} tiles, {ours_out.stat().st_size / 1e6:.1f} MB);"
         f" ogr2ogr: {s['other']:.2f} s ({sum(gdal_tiles.values())} tiles, {gdal_out.stat().st_size / 1e6:.1f} MB)")
    show("  tiles per zoom, keelson / ogr2ogr: " + ", ".join(
        f"z{z} {ours_tiles.get(z, 0)}/{gdal_tiles.get(z, 0)}" for z in range(low, high + 1))
         + " (every chart is drawn at every zoom: the same tile set but for tiles at the coverage's edge)")
    show(f"  {s['ratio']:.1f}x wall, {s['cpu_ratio']:.1f}x CPU")
    return [f"7. bake z{low}-{high} of {len(BAKE_CELLS)} charts vs ogr2ogr -f MBTILES: {s['ratio']:.1f}x wall,"
            f" {s['cpu_ratio']:.1f}x CPU (goal >= 5x)"]


def serve_figures(db: Path, clients: int, seconds: float, show) -> list[str]:
    """Figure 8: `keelson serve` under `clients` concurrent clients asking for distinct tiles."""
    import http.client
    import random
    import threading

    code = ("import sys; from keelson._tiles import TileSource; s = TileSource(sys.argv[1]); "
            "print('\\n'.join(f'{z} {x} {y}' for z in range(11, 17) for x, y in s.tiles_meeting_coverage(z)))")
    listing = subprocess.run([sys.executable, "-c", code, str(db)], check=True, capture_output=True, text=True)
    wanted = [tuple(map(int, line.split())) for line in listing.stdout.splitlines()]
    random.Random(1).shuffle(wanted)
    server = subprocess.Popen([sys.executable, "-m", "keelson", "serve", str(db), "--port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        port = int(line.split("http://127.0.0.1:")[1].split("/")[0])
        lock = threading.Lock()
        position = [0]
        latencies: list[float] = []
        statuses: dict[int, int] = {}
        stop_at = [0.0]

        def next_tile():
            with lock:
                if position[0] >= len(wanted) or time.perf_counter() > stop_at[0]:
                    return None
                position[0] += 1
                return wanted[position[0] - 1]

        def client() -> None:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            mine, codes = [], {}
            while (tile := next_tile()) is not None:
                start = time.perf_counter()
                connection.request("GET", "/tiles/%d/%d/%d.pbf" % tile, headers={"Accept-Encoding": "gzip"})
                response = connection.getresponse()
                response.read()
                mine.append(time.perf_counter() - start)
                codes[response.status] = codes.get(response.status, 0) + 1
            connection.close()
            with lock:
                latencies.extend(mine)
                for status, count in codes.items():
                    statuses[status] = statuses.get(status, 0) + count

        start = time.perf_counter()
        stop_at[0] = start + seconds
        threads = [threading.Thread(target=client) for _ in range(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.perf_counter() - start
    finally:
        server.send_signal(2)
        server.wait(timeout=30)
    latencies.sort()
    rate = len(latencies) / elapsed
    p50 = latencies[len(latencies) // 2] * 1000
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] * 1000
    show(f"== 8. Serving: {clients} concurrent clients, distinct tiles of zooms 11-16 ({len(wanted)} meet the charts),"
         f" {elapsed:.1f} s")
    show(f"  {len(latencies)} tiles ({', '.join(f'{n} x {s}' for s, n in sorted(statuses.items()))}):"
         f" {rate:.0f} tiles/s, latency median {p50:.1f} ms, p99 {p99:.1f} ms")
    return [f"8. serve, {clients} clients: {rate:.0f} tiles/s, p99 {p99:.0f} ms (goal >= 300 tiles/s, p99 <= 100 ms)"]


def tile_figures(work: Path, db: Path, with_postgis: bool, show) -> list[str]:
    """Figures 9 and 10: single tiles from SpatiaLite (bench/tile_timing.py), and from PostGIS beside them."""
    import json

    server = None
    command = [sys.executable, str(REPO / "bench" / "tile_timing.py"), str(db), "--zoom", "14"]
    try:
        if with_postgis:
            sys.path.insert(0, str(REPO / "tests" / "python"))
            import pg_server

            server, why = pg_server.start()
            if server is None:
                show(f"== 10. Tiles from PostGIS: skipped, {why}")
            else:
                uri = server.uri_for(server.new_database("tiles"))
                subprocess.run([sys.executable, "-m", "keelson", "convert", uri, str(work / "tiles-cells"),
                                "--resources", GDAL_DATA], check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                command += ["--postgis", uri]
        result = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
    finally:
        if server is not None:
            pg_server.stop(server)

    def spread(times: list[float]) -> tuple[float, float]:
        ordered = sorted(times)
        return median(ordered) * 1000, ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))] * 1000

    p50, p99 = spread(result["spatialite"])
    show(f"== 9. One z14 tile from SpatiaLite: the {result['tiles']} densest tiles"
         f" ({min(result['bytes']) / 1000:.0f}-{max(result['bytes']) / 1000:.0f} kB), {len(result['spatialite'])} draws")
    show(f"  median {p50:.2f} ms, p99 {p99:.2f} ms")
    summary = [f"9. one z14 tile from SpatiaLite: median {p50:.2f} ms, p99 {p99:.1f} ms (goal <= 5 ms, p99 <= 25 ms)"]
    if result["postgis"]:
        pg50, pg99 = spread(result["postgis"])
        ratio = pg50 / p50
        show(f"== 10. The same tiles from PostGIS: median {pg50:.2f} ms, p99 {pg99:.2f} ms;"
             f" {ratio:.2f}x SpatiaLite's median")
        summary.append(f"10. tiles from PostGIS / SpatiaLite: {ratio:.2f}x the median time (goal <= 1.5x)")
    return summary


JOBS_RUN = """
import sys, _keelson_core
_keelson_core.process_charts(sys.argv[1], sys.argv[4:], sys.argv[2], jobs=int(sys.argv[3]), on_event=lambda e: None)
"""


def jobs_figures(bench: Bench, count: int, pairs: int, with_postgis: bool, show) -> list[str]:
    """Figure 14: one run over `count` distinct charts with jobs 2 against jobs 1, into SpatiaLite and PostGIS."""
    files = [str(path) for path in regional_files(bench.work, count)]
    server = None
    if with_postgis:
        sys.path.insert(0, str(REPO / "tests" / "python"))
        import pg_server

        server, why = pg_server.start()
        if server is None:
            show(f"== 14. PostGIS part skipped: {why}")
    try:
        def one_run(target: str, jobs: int) -> Run:
            if target == "spatialite":
                db = bench.work / "jobs.sqlite"
                remove_db(db)
                db = str(db)
            else:
                db = server.uri_for(server.new_database(f"jobs{jobs}"))
            start = time.perf_counter()
            process = subprocess.Popen([sys.executable, "-c", JOBS_RUN, db, GDAL_DATA, str(jobs), *files])
            _, status, usage = os.wait4(process.pid, 0)
            if os.waitstatus_to_exitcode(status) != 0:
                raise RuntimeError(f"the jobs {jobs} run into {target} failed")
            return Run(time.perf_counter() - start, usage.ru_utime + usage.ru_stime, usage.ru_maxrss)

        summary = []
        per_chart = {}
        for target in ["spatialite"] + (["postgis"] if server is not None else []):
            runs: dict[int, list[Run]] = {1: [], 2: []}
            for i in range(pairs):
                for jobs in ((1, 2) if i % 2 == 0 else (2, 1)):
                    runs[jobs].append(one_run(target, jobs))
            wall = {jobs: median([r.wall for r in values]) for jobs, values in runs.items()}
            peak = {jobs: max(r.maxrss_kb for r in values) / 1024 for jobs, values in runs.items()}
            speed = wall[1] / wall[2]
            goal = 1.5 if target == "spatialite" else 1.7
            per_chart[target] = wall[2] / count
            show(f"== 14. {count} distinct charts into {target}, median of {pairs} alternating pairs")
            show(f"  jobs 1: {wall[1]:.1f} s ({wall[1] / count * 1000:.0f} ms per chart), peak RSS {peak[1]:.0f} MB")
            show(f"  jobs 2: {wall[2]:.1f} s ({wall[2] / count * 1000:.0f} ms per chart), peak RSS {peak[2]:.0f} MB")
            show(f"  jobs 2 / jobs 1: {speed:.2f}x (goal >= {goal}x)")
            summary.append(f"14. {target}, jobs 2 / jobs 1: {speed:.2f}x (goal >= {goal}x), peak RSS "
                           f"{peak[1]:.0f} / {peak[2]:.0f} MB")
        # On paper: every worker a machine like this one converting at its jobs-2 rate, the database keeping up.
        cost = per_chart.get("postgis", per_chart["spatialite"])
        estimates = ", ".join(f"{workers} worker(s) {15000 * cost / workers / 3600:.2f} h" for workers in (1, 8, 64))
        show(f"  on paper, 15,000 cells at {cost * 1000:.0f} ms per chart per 2-core worker: {estimates}"
             " (the database server's insert rate bounds it once it cannot keep up)")
        summary.append(f"14. on paper, 15,000 cells: {estimates}")
        return summary
    finally:
        if server is not None:
            pg_server.stop(server)


def show_many(show, label: str, r: dict) -> None:
    show(f"  {label}: {r['total']:.1f} s ({r['cpu']:.1f} s CPU), {r['mean'] * 1000:.0f} ms per chart;"
         f" database {r['db_mb']:.0f} MB")
    show(f"    CPU time per chart: last tenth / first tenth {r['cpu_ratio']:.2f}"
         f" ({r['cpu_last'] * 1000:.0f} / {r['cpu_first'] * 1000:.0f} ms);"
         f" wall {r['ratio']:.2f} ({r['last'] * 1000:.0f} / {r['first'] * 1000:.0f} ms)")
    if r["deciles"]:
        show("    per chart by tenth (ms): " + " ".join(f"{d * 1000:.0f}" for d in r["deciles"]))
    show(f"    resident memory: first tenth {r['rss_first'] / 1024:.0f} MB, last tenth"
         f" {r['rss_last'] / 1024:.0f} MB, peak {r['maxrss'] / 1024:.0f} MB")


def catalogue_bytes(entries: list[tuple[str, str]]) -> bytes:
    """CATALOG.031 listing (FILE with backslashes, CRCS) entries: an ISO 8211 file of CATD records."""
    def layout(fields: list[tuple[str, bytes]]) -> tuple[bytes, bytes]:
        directory, area = b"", b""
        for tag, body in fields:
            directory += tag.encode() + b"%04d%05d" % (len(body), len(area))
            area += body
        return directory + b"\x1e", area

    described = [("0000", "00", "", "0001CATD", ""), ("0001", "05", "ISO/IEC 8211 Record Identifier", "", "(I(5))"),
                 ("CATD", "16", "Catalogue Directory Field",
                  "RCNM!RCID!FILE!LFIL!VOLM!IMPL!SLAT!WLON!NLAT!ELON!CRCS!COMT", "(A(2),I(10),3A,A(3),4R,2A)")]
    directory, area = layout([(tag, (codes + "00;&   " + name + "\x1f" + names + "\x1f" + formats + "\x1e").encode())
                              for tag, codes, name, names, formats in described])
    out = b"%05d3LE1 09%05d ! 4504" % (24 + len(directory) + len(area), 24 + len(directory)) + directory + area
    for rcid, (name, crc) in enumerate(entries, 1):
        catd = (b"CD%010d" % rcid + name.encode() + b"\x1f\x1fV01X01\x1fBIN" + b"\x1f" * 4 + crc.encode()
                + b"\x1f\x1f\x1e")
        directory, area = layout([("0001", b"%05d\x1e" % rcid), ("CATD", catd)])
        out += b"%05d D     %05d   4504" % (24 + len(directory) + len(area), 24 + len(directory)) + directory + area
    return out


def exchange_set_figures(bench: Bench, cells_dir: Path, regional: int, show) -> list[str]:
    """Figure 10: the exchange-set checks (catalogue and CRC-32 of every file) against the set's conversion."""
    import zlib

    root = bench.work / "exchange-set" / "ENC_ROOT"
    shutil.rmtree(root.parent, ignore_errors=True)
    sources = []  # (folder below the root, file)
    for name in CELLS + ["US5MD1MC"]:
        sources += [(name, path) for path in sorted((cells_dir / name).glob(f"{name}.[0-9][0-9][0-9]"))]
    for i, path in enumerate(regional_files(bench.work, regional)):
        sources.append((f"R{i:05d}", path))
    entries = []
    for folder, path in sources:
        (root / folder).mkdir(parents=True, exist_ok=True)
        (root / folder / path.name).symlink_to(path.resolve())
        entries.append((f"{folder}\\{path.name}", "%08X" % zlib.crc32(path.read_bytes())))
    (root / "CATALOG.031").write_bytes(catalogue_bytes(entries))
    cells = sorted(str(root / folder / path.name) for folder, path in sources if path.suffix == ".000")
    megabytes = sum(path.stat().st_size for _, path in sources) / 1e6
    db = bench.work / "exchange-set.sqlite"
    conversions, checks, check_cpu = [], [], []
    for i in range(bench.pairs):
        for side in ("convert", "files") if i % 2 == 0 else ("files", "convert"):
            if side == "convert":
                remove_db(db)
                conversions.append(timed([bench.convert, "--updates", str(db), GDAL_DATA, *cells]))
            else:
                out = subprocess.run([bench.files, *cells], capture_output=True, text=True, check=True).stdout
                seconds, cpu, files, listed, differing = out.split()
                assert int(files) == len(entries) == int(listed) and int(differing) == 0, out
                checks.append(float(seconds))
                check_cpu.append(float(cpu))
    conversion, check = median([r.wall for r in conversions]), median(checks)
    conversion_cpu, cpu = median([r.cpu for r in conversions]), median(check_cpu)
    share, cpu_share = check / conversion, cpu / conversion_cpu
    show(f"== 12. Exchange-set checks: {len(cells)} charts, {len(entries)} files ({megabytes:.0f} MB) listed in one"
         f" CATALOG.031, median of {bench.pairs} alternating runs")
    show(f"  catalogue and CRC-32s {check * 1000:.0f} ms ({cpu * 1000:.0f} ms CPU), conversion {conversion:.2f} s"
         f" ({conversion_cpu:.2f} s CPU): {share * 100:.1f}% wall, {cpu_share * 100:.1f}% CPU")
    return [f"12. exchange-set checks / folder conversion: {share * 100:.1f}% wall, {cpu_share * 100:.1f}% CPU"
            f" ({check * 1000:.0f} ms vs {conversion:.1f} s; goal <= 3%)"]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--charts", default="100", help="sizes of the long run, comma-separated (e.g. 100,400,1000)")
    parser.add_argument("--pairs", type=int, default=7, help="alternating pairs per comparison")
    parser.add_argument("--build", type=Path, default=REPO / "build" / "bench", help="build folder (Release)")
    parser.add_argument("--work", type=Path, default=None, help="scratch folder (default: a temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the long runs' databases in the work folder")
    parser.add_argument("--skip", default="",
                        help="comma-separated goals to skip: folder,ogr2ogr,floor,long,python,updates,postgis,"
                             "bake,serve,tile,tile-postgis,viewer,first-render,crc,jobs")
    parser.add_argument("--unchanged-charts", type=int, default=30,
                        help="charts in the unchanged folder of figure 5 (default 30)")
    parser.add_argument("--folder", type=int, default=15,
                        help="regional copies in the folder beside the real cells (default 15: 18 charts)")
    parser.add_argument("--folder-pairs", type=int, default=3, help="alternating pairs of the folder comparison")
    parser.add_argument("--regional", default="100",
                        help="sizes of the run over distinct charts side by side, comma-separated (e.g. 100,1000)")
    parser.add_argument("--serve-seconds", type=float, default=20.0,
                        help="how long the serving figure asks for tiles (default 20)")
    parser.add_argument("--per-cell", action="store_true",
                        help="also compare with ogr2ogr cell by cell (fresh and -append) and through Python")
    parser.add_argument("--viewer-loads", type=int, default=5, help="page loads of figure 11 (default 5)")
    parser.add_argument("--viewer-pans", type=int, default=8, help="pans of figure 11 (default 8)")
    parser.add_argument("--first-render-pairs", type=int, default=5,
                        help="alternating page pairs of figure 13 (default 5)")
    parser.add_argument("--jobs-charts", type=int, default=100, help="distinct charts of figure 14 (default 100)")
    parser.add_argument("--jobs-pairs", type=int, default=3, help="alternating pairs of figure 14 (default 3)")
    args = parser.parse_args()
    skip = set(filter(None, args.skip.split(",")))
    if not args.per_cell:
        skip.add("per-cell")
    sizes = [int(n) for n in args.charts.split(",") if n]
    regional_sizes = [int(n) for n in args.regional.split(",") if n]

    def show(line: str) -> None:
        print(line, flush=True)

    cells_dir = REPO / "tests" / "data"
    if shutil.which("ogr2ogr") is None:
        skip.add("ogr2ogr")
    # The C++ tools only for the figures that run them.
    tool_figures = {"folder", "floor", "long", "updates", "crc", "postgis", "per-cell"}
    bin_dir = build(args.build) if not tool_figures <= skip else args.build / "bench"
    module_dir = build_module(args.build.parent / (args.build.name + "-module"))
    if module_dir is not None:
        # Every Python of the bench runs this tree's modules and package, whatever this Python has installed.
        use_module_build(module_dir)
        import _keelson_core

        show(f"== Modules: {Path(_keelson_core.__file__).parent}")
    elif not in_virtual_environment():
        show("== Modules: no pybind11 in this Python and no .venv (tools/install-deps.sh makes it): the figures run"
             " the keelson installed in this Python")

    work_holder = None
    if args.work is None:
        work_holder = tempfile.TemporaryDirectory(prefix="keelson-bench-")
        work = Path(work_holder.name)
    else:
        work = args.work
        work.mkdir(parents=True, exist_ok=True)
    bench = Bench(bin_dir, cells_dir, work, args.pairs)
    if "python" in skip:
        bench.python = False
    summary = []

    if "folder" not in skip and "ogr2ogr" not in skip:
        folder = folder_of_charts(bench, cells_dir, args.folder)
        f = folder_pairs(bench, folder, module_dir, args.folder_pairs)
        show(f"== 1. A folder of {f['charts']} distinct charts ({f['mb']:.0f} MB) against ogr2ogr one process per cell,"
             f" median of {args.folder_pairs} alternating pairs")
        show(f"  {f['through']}: {f['ours']:.1f} s, ogr2ogr {f['other']:.1f} s: {f['ratio']:.1f}x wall,"
             f" {f['cpu_ratio']:.1f}x CPU")
        show(f"  peak resident memory: keelson {f['ours_rss'] / 1024:.0f} MB, ogr2ogr {f['other_rss'] / 1024:.0f} MB")
        summary.insert(0, f"1. folder of {f['charts']} charts vs ogr2ogr: {f['ratio']:.1f}x wall,"
                          f" {f['cpu_ratio']:.1f}x CPU (goal >= 10x)")
        summary.append(f"4. peak RSS, folder of {f['charts']} charts: keelson {f['ours_rss'] / 1024:.0f} MB,"
                       f" ogr2ogr {f['other_rss'] / 1024:.0f} MB (goal: below)")
    if "per-cell" not in skip and "ogr2ogr" not in skip:
        show(f"== 1b. Against ogr2ogr cell by cell: whole processes, median of {args.pairs} alternating pairs"
             " (ogr2ogr time / ours)")
        for mode, pair in (("append", bench.append_pair), ("fresh", bench.fresh_pair)):
            ratios = []
            for name in bench.cell:
                s = summarize(pair(name, "ogr2ogr"))
                ratios.append(s["ratio"])
                line = (f"  {mode:6} {name}: {s['ratio']:5.1f}x wall ({s['ours']:.2f} s vs {s['other']:.2f} s),"
                        f" {s['cpu_ratio']:4.1f}x CPU")
                if bench.python:
                    p = summarize(pair(name, "ogr2ogr-python"))
                    line += f"; via Python {p['ratio']:5.1f}x ({p['ours']:.2f} s)"
                show(line)
                if name == "US4MD81M" and mode == "fresh":
                    summary.append(f"4b. peak RSS, {name} fresh: keelson {s['ours_rss'] / 1024:.0f} MB,"
                                   f" ogr2ogr {s['other_rss'] / 1024:.0f} MB")
            summary.append(f"1b. vs ogr2ogr per cell, {mode}: {min(ratios):.1f}x to {max(ratios):.1f}x faster")
    if "floor" not in skip:
        show(f"== 2. Against the write floor (bench_floor), median of {args.pairs} alternating pairs (ours / floor)")
        for mode, pair in (("append", bench.append_pair), ("fresh", bench.fresh_pair)):
            ratios = []
            for name in bench.cell:
                s = summarize(pair(name, "floor"), inverse=True)
                ratios.append(s["ratio"])
                show(f"  {mode:6} {name}: {s['ratio']:4.2f}x wall ({s['ours']:.2f} s vs {s['other']:.2f} s),"
                     f" {s['cpu_ratio']:4.2f}x CPU")
            summary.append(f"2. vs write floor, {mode}: {min(ratios):.2f}x to {max(ratios):.2f}x (goal <= 1.3x)")
    if "long" not in skip:
        show("== 3. One run over many distinct charts side by side (bench/regional_set.py)")
        for count in regional_sizes:
            r = run_many(bench, bench.work / f"regional-run-{count}", regional_files(bench.work, count),
                         args.keep and args.work is not None)
            show_many(show, f"{count} charts", r)
            summary.append(f"3. {count} distinct charts: last/first tenth {r['cpu_ratio']:.2f} CPU (goal <= 1.2),"
                           f" {r['ratio']:.2f} wall, {r['mean'] * 1000:.0f} ms per chart")
        show("== 3b. One run over many stacked copies (the real cells in turn under distinct paths): the worst case")
        for count in sizes:
            r = long_run(bench, cells_dir, count, args.keep and args.work is not None)
            show_many(show, f"{count} charts", r)
            summary.append(f"3b. {count} stacked copies: last/first tenth {r['cpu_ratio']:.2f} CPU,"
                           f" {r['ratio']:.2f} wall, {r['mean'] * 1000:.0f} ms per chart, {r['total']:.0f} s total")
            summary.append(f"4c. {count} stacked copies: resident memory first tenth {r['rss_first'] / 1024:.0f} MB,"
                           f" last tenth {r['rss_last'] / 1024:.0f} MB")
    if "updates" not in skip:
        summary += update_figures(bench, cells_dir, args.unchanged_charts, show)
    if "crc" not in skip:
        summary += exchange_set_figures(bench, cells_dir, args.folder, show)
    if "postgis" not in skip:
        summary += postgis_figures(bench, folder_of_charts(bench, cells_dir, args.folder), args.folder_pairs, show)
    if not {"bake", "serve", "tile"} <= skip:
        if not tile_module_available():
            show("== 7, 8. Tiles: skipped, keelson._tiles is not importable in this Python")
        else:
            tiles_db = tile_database(work, cells_dir)
            if "bake" not in skip and "ogr2ogr" not in skip:
                summary += bake_figures(work, tile_database(work, cells_dir, BAKE_CELLS, "bake"), args.folder_pairs,
                                        show)
            if "serve" not in skip:
                summary += serve_figures(tiles_db, 8, args.serve_seconds, show)
            if "tile" not in skip:
                summary += tile_figures(work, tiles_db, "tile-postgis" not in skip and "postgis" not in skip, show)
    if not {"viewer", "first-render"} <= skip:
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        from viewer import first_render_figures, viewer_figures

        if "viewer" not in skip:
            summary += viewer_figures(show, loads=args.viewer_loads, pans=args.viewer_pans)
        if "first-render" not in skip:
            summary += first_render_figures(show, pairs=args.first_render_pairs)
    if "jobs" not in skip:
        summary += jobs_figures(bench, args.jobs_charts, args.jobs_pairs, "postgis" not in skip, show)
    show("== Summary")
    for line in sorted(summary, key=lambda text: int("".join(c for c in text.split(".")[0] if c.isdigit()))):
        show("  " + line)
    if work_holder is not None:
        work_holder.cleanup()
    return 0


if __name__ == "__main__":
    run_in_project_environment()
    sys.exit(main())
