"""The `keelson` command: convert cells, list what a database holds, draw a preview, bake and serve vector tiles.

Like common command-line tools, it ends quietly when its output pipe is closed (`keelson info db | head`)
and on Ctrl-C, and the `keelson` entry then stops by that signal, so that a shell sees 141 or 130 (and a
shell loop around it stops too). A chart being written when Ctrl-C comes is rolled back whole; running the
same command again completes the database.
"""

from __future__ import annotations

import argparse
import contextlib
import math
import os
import signal
import sys
import threading
import time
from pathlib import Path
from typing import Iterator, Sequence

from keelson import __version__, catalogue, cluster, cluster_convert, database, report
from keelson.interruption import ctrl_c_sets

# The statuses a shell gives a program stopped by these signals.
EXIT_INTERRUPTED = 128 + signal.SIGINT
EXIT_CLOSED_PIPE = 128 + signal.SIGPIPE


class UsageError(Exception):
    pass


# ---------------------------------------------------------------------------
# convert

def is_signature_file(path: Path) -> bool:
    """An S-63 signature file: beside the file it signs, named by the converter's own rule."""
    from keelson import _s63

    signed = _s63.signed_name(path.name)
    return bool(signed) and (path.parent / signed).exists()


def update_number(path: Path) -> int:
    """An update file's number by its name (NAME.001 to NAME.999), 0 for any other name (an exchange set's
    CATALOG.031 among them)."""
    suffix = path.suffix[1:]
    if len(suffix) != 3 or not suffix.isdigit() or path.name.upper() == "CATALOG.031":
        return 0
    return int(suffix)


def exchange_set_root(path: Path, top: Path) -> Path:
    """The folder of the exchange set `path` belongs to: the nearest folder above it, up to `top`, that holds a
    CATALOG.031, else `top`."""
    for folder in path.parents:
        if (folder / "CATALOG.031").exists() or folder == top:
            return folder
        if top not in folder.parents:
            break
    return top


def find_cells(inputs: Sequence[str], updates: bool = False) -> list[Path]:
    """Cell files named directly, and base cells (*.000) found in folders, in a stable order (S-63 signature
    files, which are named like cells, left out). With `updates`, then the update files found in folders that
    the converter does not find with a base cell of their own exchange set (an update-only delivery, or a
    volume of the media other than its base cell's), by cell and number: each is applied to its chart as the
    database holds it."""
    cells: list[Path] = []
    delivered: list[tuple[Path, Path]] = []  # (update file, its exchange set's folder)
    bases: set[tuple[str, Path]] = set()     # (cell name, its exchange set's folder)
    for entry in inputs:
        path = Path(entry)
        if path.is_dir():
            files = [p for p in path.rglob("*") if p.is_file() and not is_signature_file(p)]
            found = [p for p in files if p.suffix.lower() == ".000"]
            cells.extend(sorted(found, key=lambda p: (p.relative_to(path).as_posix().lower(), p.as_posix())))
            if updates:
                bases.update((p.stem.upper(), exchange_set_root(p, path)) for p in found)
                delivered.extend((p, exchange_set_root(p, path)) for p in files if update_number(p))
        elif path.exists():
            cells.append(path)
        else:
            raise UsageError(f"no such cell file or folder: {entry}")
    alone = [p for p, root in delivered if (p.stem.upper(), root) not in bases]
    return cells + sorted(alone, key=lambda p: (p.stem.upper(), update_number(p), p.as_posix()))


def database_target(text: str) -> Path | str:
    """A PostgreSQL connection string as it is, a SpatiaLite file as a path."""
    return text if database.is_postgres_target(text) else Path(text)


def present(target: Path | str) -> bool:
    return not isinstance(target, Path) or target.exists()


@contextlib.contextmanager
def opened(target: Path | str):
    """A read-only connection to an existing database; a PostgreSQL one that cannot be had is a usage error,
    named without its password."""
    shown = database.printable_target(target)
    if isinstance(target, Path):
        if not target.is_file():
            raise UsageError(f"no such database: {target}")
        db = database.connect(target)
    else:
        try:
            db = database.connect(target)
        except Exception as error:  # psycopg's OperationalError, a malformed connection string
            message = " ".join(str(error).split())
            password = database.password_of(target)
            if password:
                message = message.replace(password, "***")
            raise UsageError(f"cannot open database {shown}: {message}") from None
    with contextlib.closing(db):
        yield db


def show_lines(events: report.ConvertEvents) -> None:
    if events.lines:
        print("\n".join(events.lines), flush=True)
    events.lines.clear()


def read_counts(db_path: Path | str) -> dict[str, int]:
    if not present(db_path):
        return {}
    try:
        with contextlib.closing(database.connect(db_path)) as db:
            return database.row_counts(db)
    except Exception:  # an unreadable database is reported by the conversion itself
        return {}


def s63_arguments(args: argparse.Namespace) -> dict:
    """The S-63 keywords of `process_charts`: none unless a HW_ID (--hw-id or KEELSON_HW_ID) or a user permit
    with its M_KEY is given."""
    hw_id = args.hw_id or os.environ.get("KEELSON_HW_ID") or None
    if args.user_permit and not args.m_key:
        raise UsageError("--user-permit needs --m-key, the manufacturer's key it was made with")
    if not hw_id and not args.user_permit:
        if args.permits or args.sa_key:
            raise UsageError("--permits and --sa-key need the installation's HW_ID (--hw-id or KEELSON_HW_ID) "
                             "or --user-permit with --m-key")
        return {}
    sa_key = args.sa_key or os.environ.get("KEELSON_SA_KEY") or None
    return {"hw_id": hw_id, "user_permit": args.user_permit, "m_key": args.m_key,
            "permit_files": list(args.permits), "sa_key": sa_key}


def add_s63_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--hw-id", metavar="HW_ID",
                   help="this installation's S-63 HW_ID, five characters (default: $KEELSON_HW_ID); "
                        "S-63 encrypted cells are read only with it or with --user-permit")
    p.add_argument("--user-permit", metavar="PERMIT",
                   help="the installation's 28-character S-63 user permit, instead of --hw-id (needs --m-key)")
    p.add_argument("--m-key", metavar="M_KEY", help="the manufacturer key the user permit was made with")


def convert(args: argparse.Namespace) -> int:
    import _keelson_core

    cells = find_cells(args.inputs, updates=not args.no_updates)
    if not cells:
        raise UsageError("no cells found in " + ", ".join(args.inputs))
    resources = Path(args.resources) if args.resources else catalogue.default_resource_folder()
    if resources is None:
        raise UsageError("no S-57 catalogue found (s57objectclasses.csv, s57attributes.csv); "
                         "name its folder with --resources DIR")
    if not catalogue.holds_catalogue(resources):
        raise UsageError(f"{resources} lacks {' or '.join(catalogue.CATALOGUE_FILES)}")
    resource_text = str(resources).rstrip("/") + "/"
    out = database_target(args.out)
    shown = database.printable_target(out)

    apply_updates = not args.no_updates
    check_crc = not args.no_crc
    s63 = s63_arguments(args)
    client = None
    if args.scheduler:
        if not isinstance(out, str):
            raise UsageError("--scheduler converts into PostgreSQL only: the workers write into one database "
                             "concurrently, which a SpatiaLite file does not allow")
        if s63:
            raise UsageError("--scheduler converts no S-63 cells: the permits would travel to the workers")
        try:
            client = cluster.client_for(args.scheduler, "--scheduler")
        except cluster.ClusterError as error:
            raise UsageError(str(error)) from None
    before = read_counts(out)
    start = time.monotonic()
    summary = report.RunReport(cells)
    progress = None if args.verbose else report.Progress(len(cells))
    # The converter's own lines with --verbose (both streams, in the order written), shown as each chart is done.
    events = report.ConvertEvents(summary, progress, keep_lines=args.verbose)

    def on_event(event) -> None:
        events(event)
        if args.verbose and event["event"] == "chart_finished":
            show_lines(events)

    stop = threading.Event()  # set by Ctrl-C
    with ctrl_c_sets(stop):
        try:
            if stop.is_set():
                pass
            elif client is not None:
                with contextlib.closing(client):
                    cluster_convert.convert(client, str(out), cells, resource_text, apply_updates=apply_updates,
                                            check_crc=check_crc, on_event=on_event, interrupted=stop.is_set,
                                            jobs=args.jobs)
            else:
                _keelson_core.process_charts(str(out), [str(cell) for cell in cells], resource_text,
                                             apply_updates=apply_updates, check_crc=check_crc, on_event=on_event,
                                             jobs=args.jobs, interrupted=stop.is_set, **s63)
        except KeyboardInterrupt:  # a caller's own SIGINT handler that raises
            stop.set()
        finally:
            if args.verbose:
                show_lines(events)
    if stop.is_set():
        if progress:
            progress.close()
        print(f"keelson: interrupted after {events.done} of {len(cells)} charts (the chart being written is "
              f"rolled back); run the same command again to complete {shown}", file=sys.stderr)
        return EXIT_INTERRUPTED
    if progress:
        progress.close()
    summary.print_summary(shown, time.monotonic() - start, apply_updates, before, read_counts(out))
    return 1 if summary.failed else 0


# ---------------------------------------------------------------------------
# permits

def permits(args: argparse.Namespace) -> int:
    from keelson import _s63

    hw_id = args.hw_id or os.environ.get("KEELSON_HW_ID") or None
    if args.user_permit:
        if not args.m_key:
            raise UsageError("--user-permit needs --m-key")
        try:
            hw_id = _s63.hw_id_of(args.user_permit, args.m_key)
        except ValueError as error:
            print(f"keelson: {error}", file=sys.stderr)
            return 1
    if not hw_id:
        raise UsageError("the installation's HW_ID is needed: --hw-id, KEELSON_HW_ID or --user-permit")
    rows, errors = _s63.read_permits(args.files, hw_id)
    for error in errors:
        print(f"keelson: {error}", file=sys.stderr)
    print(f"{'CELL':<8}  {'STATE':<11}  {'EXPIRY':<10}  {'SERVER':<6}  SOURCE")
    for row in rows:
        expiry = row["expiry"]
        shown = f"{expiry[:4]}-{expiry[4:6]}-{expiry[6:]}" if len(expiry) == 8 else "-"
        line = f"{row['cell'] or '-':<8}  {row['state']:<11}  {shown:<10}  {row['data_server'] or '-':<6}  {row['source']}"
        if row["why"]:
            line += f"  ({row['why']})"
        print(line)
    usable = sum(row["state"] in ("valid", "expired") for row in rows)
    print(f"{len(rows)} cell permits, {usable} usable")
    return 1 if errors or usable < len(rows) else 0


# ---------------------------------------------------------------------------
# info

def sources_line(files) -> str:
    """Where a chart's files were read from: their folder, or the folder that holds all of theirs."""
    folders = sorted({os.path.dirname(file) for file in files})
    count = f"{len(files)} file" + ("s" if len(files) > 1 else "")
    if len(folders) == 1:
        return f"read from {count} in {folders[0] or '.'}"
    try:
        common = os.path.commonpath(folders) or "."
    except ValueError:  # relative and absolute paths: no folder holds them all
        return f"read from {count} in {len(folders)} folders"
    return f"read from {count} in {len(folders)} folders below {common}"


def info(args: argparse.Namespace) -> int:
    target = database_target(args.database)
    with opened(target) as db:
        entries = database.charts(db)
        editions = database.editions(db)
        tables = database.layer_tables(db)
        per_table = {table: database.rows_per_chart(db, table) for table in tables}
    print(f"{database.printable_target(target)}: {len(entries)} chart(s), {len(tables)} layer table(s)")
    for entry in entries:
        scale = f"1:{entry.scale}" if entry.scale else "unknown"
        edition = editions.get(entry.uid)
        if edition is None:
            state = "edition not recorded"
        else:
            applied = report.update_range(edition.applied).replace(" + ", "", 1) or "no update"
            issued = edition.update_issue_date or edition.base_issue_date
            state = (f"edition {edition.edition}, update {edition.update} ({applied} applied"
                     + (f", issued {issued}" if issued else "") + ")")
            if not edition.complete:
                state += ", incomplete (it reported errors when it was read; read again on the next run)"
            if edition.files:
                state += ", " + sources_line(edition.files)
        print(f"\n{entry.name or '(unnamed)'}  chart {entry.uid}, scale {scale}, level {entry.level}, {state}")
        for table in tables:
            print(f"  {table:<24} {per_table[table].get(entry.uid, 0):>9}")
    return 0


# ---------------------------------------------------------------------------
# preview

def preview(args: argparse.Namespace) -> int:
    from keelson.preview import PreviewError, draw_preview

    if args.width < 100 or args.height < 100:
        raise UsageError("--width and --height must be at least 100 pixels")
    target = database_target(args.database)
    with opened(target):  # exists and opens; draw_preview reads it on its own connection
        pass
    try:
        draw_preview(target, Path(args.out), chart_name=args.chart, width=args.width, height=args.height)
    except PreviewError as error:  # no such chart, or none at all
        raise UsageError(str(error)) from None
    print(f"wrote {args.out}")
    return 0


# ---------------------------------------------------------------------------
# tiles

def positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"needs a whole number of at least 1, not {text!r}")
    return value


def parse_bbox(text: str) -> tuple[float, float, float, float]:
    """W,S,E,N in degrees (WGS 84), west of east and south of north."""
    try:
        values = tuple(float(part) for part in text.split(","))
    except ValueError:
        values = ()
    if len(values) != 4 or not all(map(math.isfinite, values)):
        raise UsageError(f"--bbox takes W,S,E,N in degrees, not {text!r}")
    west, south, east, north = values
    if not (-180 <= west < east <= 180 and -90 <= south < north <= 90):
        raise UsageError(f"--bbox {text}: needs -180 <= W < E <= 180 and -90 <= S < N <= 90")
    return values


def bake_tiles(args: argparse.Namespace) -> int:
    from keelson import tiles

    target = database_target(args.database)
    if not present(target):
        raise UsageError(f"no such database: {target}")
    out = Path(args.out)
    try:
        tiles.output_format(out)
    except ValueError as error:
        raise UsageError(str(error)) from None
    if not out.parent.is_dir():
        raise UsageError(f"no such folder: {out.parent}")
    if not 0 <= args.min_zoom <= args.max_zoom <= tiles.MAX_ZOOM:
        raise UsageError(f"zooms must satisfy 0 <= --min-zoom <= --max-zoom <= {tiles.MAX_ZOOM}")
    bbox = parse_bbox(args.bbox) if args.bbox else None
    progress = report.TileProgress()
    try:
        summary = tiles.bake(target, out, args.min_zoom, args.max_zoom, bbox, on_progress=progress,
                             scheduler=args.scheduler)
    except cluster.ClusterError as error:  # one line: what to install, or which scheduler did not answer
        progress.close()
        print(f"keelson: {error}", file=sys.stderr)
        return 2
    except tiles.InterruptedBake as stop:
        progress.close()
        print(f"keelson: interrupted after {stop.done} of {stop.total} tiles; {out} was not written",
              file=sys.stderr)
        return EXIT_INTERRUPTED
    progress.close()
    print(f"Wrote {summary.written} tiles ({summary.tiles - summary.written} empty left out) of zooms "
          f"{args.min_zoom}-{args.max_zoom} into {out} ({summary.size / 1e6:.1f} MB) in "
          f"{report.format_duration(summary.seconds)}")
    return 0


# ---------------------------------------------------------------------------
# serve

def serve(args: argparse.Namespace) -> int:
    from keelson.serve import create_app, run, tile_connections

    target = database_target(args.database)
    if not present(target):
        raise UsageError(f"no such database: {target}")
    if not 0 <= args.port <= 65535:
        raise UsageError("--port takes 0 to 65535 (0: any free port)")
    try:
        connections = tile_connections(args.connections)
    except ValueError as error:
        raise UsageError(f"--connections: {error}") from None
    try:
        app = create_app(target, cors=args.cors, connections=connections)
    except ValueError as error:
        raise UsageError(f"--cors: {error}") from None
    shown = database.printable_target(target)

    def announce(url: str) -> None:
        print(f"Serving {shown} at {url} (Ctrl-C stops)", flush=True)

    try:
        run(app, args.host, args.port, announce=announce)
    except OSError as error:
        print(f"keelson: error: cannot serve on {args.host}:{args.port}: {error.strerror or error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("keelson: interrupted, server stopped", file=sys.stderr)
        return EXIT_INTERRUPTED
    return 0


# ---------------------------------------------------------------------------

def version_line() -> tuple[str, bool]:
    """The package's and the converter module's versions, and whether the module imports."""
    try:
        import _keelson_core
    except ImportError as error:
        return f"keelson {__version__}, _keelson_core not importable: {error}", False
    return f"keelson {__version__}, _keelson_core {getattr(_keelson_core, '__version__', 'unknown')}", True


class VersionAction(argparse.Action):
    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        line, importable = version_line()
        print(line)
        parser.exit(0 if importable else 1)


class Parser(argparse.ArgumentParser):
    def print_help(self, file=None) -> None:
        # argparse's own writer ignores a failed write; a closed pipe must end the command as elsewhere.
        print(self.format_help(), end="", file=file or sys.stdout)


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(prog="keelson", description="S-57 ENC cells to SpatiaLite layers")
    parser.add_argument("--version", action=VersionAction,
                        help="show the package's and the converter module's versions and exit")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = commands.add_parser(
        "convert", help="convert cells into a SpatiaLite or PostGIS database",
        description="Converts base cells with their update files applied, and keeps a database current: a chart "
                    "converted before is left alone when its edition and update are the same, replaced when "
                    "newer updates or a new edition are there, and removed when an update cancels the cell.")
    p.add_argument("out", metavar="OUT", help="SpatiaLite file to create or extend, or a PostgreSQL database with "
                   "PostGIS: a postgresql://USER:PASSWORD@HOST:PORT/DBNAME URI or a libpq keyword string "
                   "('host=... dbname=...')")
    p.add_argument("inputs", metavar="INPUT", nargs="+",
                   help="a cell file, or a folder searched recursively for base cells (*.000)")
    p.add_argument("--resources", metavar="DIR",
                   help="folder of s57objectclasses.csv and s57attributes.csv (default: GDAL's data folder)")
    p.add_argument("--no-updates", action="store_true",
                   help="read each base cell alone, without its update files (NAME.001, ...)")
    p.add_argument("--no-crc", action="store_true",
                   help="do not check cells and update files against the CRC-32 their exchange set's CATALOG.031 "
                        "lists (by default a file that fails is not read)")
    p.add_argument("--verbose", action="store_true", help="show the converter's own lines instead of a progress bar")
    p.add_argument("--jobs", type=positive_int, default=os.cpu_count() or 1, metavar="N",
                   help="charts worked on at once: one written, the others read meanwhile (default: the "
                        f"machine's cores, {os.cpu_count() or 1}; with --scheduler, on each worker)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="convert over the Dask cluster whose scheduler is at ADDRESS (tcp://HOST:8786) into a "
                        f"PostgreSQL database; needs {cluster.INSTALL_HINT}")
    add_s63_arguments(p)
    p.add_argument("--permits", metavar="FILE", action="append", default=[],
                   help="an S-63 PERMIT.TXT beyond those found in the exchange sets (may be repeated)")
    p.add_argument("--sa-key", metavar="FILE",
                   help="the S-63 scheme administrator's public key, IHO.PUB or IHO.CRT (default: $KEELSON_SA_KEY); "
                        "without it the data servers' keys are not authenticated")
    p.set_defaults(run=convert)

    p = commands.add_parser("permits", help="list the cell permits of S-63 PERMIT.TXT files for a HW_ID",
                            description="Lists each cell permit with its state (valid, expired, malformed, "
                                        "wrong HW_ID, or undecodable where OpenSSL has no Blowfish) and expiry "
                                        "date.")
    p.add_argument("files", metavar="PERMIT.TXT", nargs="+", help="permit file")
    add_s63_arguments(p)
    p.set_defaults(run=permits)

    p = commands.add_parser("info", help="list the charts and the rows per layer of a database")
    p.add_argument("database", metavar="DB", help="SpatiaLite file, or PostgreSQL URI or keyword string")
    p.set_defaults(run=info)

    p = commands.add_parser("preview", help="draw a chart of a database into a PNG")
    p.add_argument("database", metavar="DB", help="SpatiaLite file, or PostgreSQL URI or keyword string")
    p.add_argument("--out", required=True, metavar="PNG", help="picture to write")
    p.add_argument("--chart", metavar="NAME",
                   help="chart name as registered, or its file name (US5BOSCD.000); default: the first chart")
    p.add_argument("--width", type=int, default=1200, help="width in pixels (default 1200)")
    p.add_argument("--height", type=int, default=900, help="height in pixels (default 900)")
    p.set_defaults(run=preview)

    p = commands.add_parser(
        "tiles", help="bake vector tiles of a database into an MBTiles or PMTiles file",
        description="Bakes the Mapbox Vector Tiles of zooms A to B that meet a chart's coverage into OUT: "
                    "OUT.mbtiles (MBTiles 1.3) or OUT.pmtiles (PMTiles v3), gzip tiles. The file appears under "
                    "its name only when it is complete.")
    p.add_argument("database", metavar="DB", help="SpatiaLite file, or PostgreSQL URI or keyword string")
    p.add_argument("out", metavar="OUT", help="file to write, ending in .mbtiles or .pmtiles (replaced if present)")
    p.add_argument("--min-zoom", type=int, required=True, metavar="A", help="lowest zoom to bake")
    p.add_argument("--max-zoom", type=int, required=True, metavar="B", help="highest zoom to bake")
    p.add_argument("--bbox", metavar="W,S,E,N", help="bake only tiles that meet this box (degrees, WGS 84)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="encode on the workers of this Dask scheduler (tcp://HOST:8786), which reach DB by the same "
                        "name; needs pip install 'keelson[cluster]'")
    p.set_defaults(run=bake_tiles)

    p = commands.add_parser(
        "serve", help="serve vector tiles, TileJSON and a viewer over HTTP",
        description="Serves /tiles/{z}/{x}/{y}.pbf, /tilejson.json, /charts.json, /style.json and a viewer at /, "
                    "reading the database read-only, until Ctrl-C.")
    p.add_argument("database", metavar="DB", help="SpatiaLite file, or PostgreSQL URI or keyword string")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1: this machine only)")
    p.add_argument("--port", type=int, default=8080, help="port to listen on (default 8080; 0: any free port)")
    p.add_argument("--cors", action="append", default=[], metavar="ORIGIN",
                   help="let pages of ORIGIN (scheme://host[:port]) read the tiles, style, sprites and glyphs, "
                        "to embed the chart in a page served elsewhere; repeatable; * for any origin "
                        "(default: none, only the server's own page)")
    p.add_argument("--connections", type=int, metavar="N",
                   help="database connections the tiles are read over at most; more requests at once wait for one "
                        "(default: KEELSON_TILE_CONNECTIONS, else 8)")
    p.set_defaults(run=serve)
    return parser


def run(argv: Sequence[str] | None) -> int:
    parser = build_parser()
    try:
        args = parser.parse_args(argv)  # exits 2 with a usage line on argument errors
    except SystemExit as stop:  # also --help and --version
        return stop.code if isinstance(stop.code, int) else 0 if stop.code is None else 1
    try:
        return args.run(args)
    except UsageError as error:
        parser.print_usage(sys.stderr)
        print(f"keelson: error: {error}", file=sys.stderr)
        return 2


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command and returns its exit status: EXIT_CLOSED_PIPE when its output pipe was closed,
    EXIT_INTERRUPTED on Ctrl-C, each without a traceback."""
    try:
        status = run(argv)
        sys.stdout.flush()  # a closed pipe shows here, not at the interpreter's exit
        return status
    except KeyboardInterrupt:
        with contextlib.suppress(OSError):
            print("keelson: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # Nothing more to say, and nothing left for the interpreter's last flush to fail on.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.dup2(devnull, sys.stderr.fileno())
        os.close(devnull)
        return EXIT_CLOSED_PIPE


def entry() -> None:
    """The `keelson` command (the console script and `python -m keelson`). After a closed pipe or Ctrl-C
    it stops by that signal, as common tools do: a shell sees 141 or 130, and a shell loop running it
    stops on Ctrl-C instead of taking the next command."""
    status = main()
    if status in (EXIT_CLOSED_PIPE, EXIT_INTERRUPTED):
        number = signal.Signals(status - 128)
        with contextlib.suppress(OSError):
            sys.stdout.flush()
            sys.stderr.flush()
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
    sys.exit(status)


if __name__ == "__main__":
    entry()
