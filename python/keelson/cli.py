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
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, Sequence

from keelson import __version__, database

CATALOGUE_FILES = ("s57objectclasses.csv", "s57attributes.csv")
ERROR_MARKS = ("[ERROR]", "[EXCEPTION]", "SQL error:", "sqlite3_step() error:")
# The statuses a shell gives a program stopped by these signals.
EXIT_INTERRUPTED = 128 + signal.SIGINT
EXIT_CLOSED_PIPE = 128 + signal.SIGPIPE


class UsageError(Exception):
    pass


# ---------------------------------------------------------------------------
# convert

def find_cells(inputs: Sequence[str]) -> list[Path]:
    """Cell files named directly, and base cells (*.000) found in folders, in a stable order."""
    cells: list[Path] = []
    for entry in inputs:
        path = Path(entry)
        if path.is_dir():
            found = [p for p in path.rglob("*") if p.is_file() and p.suffix.lower() == ".000"]
            cells.extend(sorted(found, key=lambda p: (p.relative_to(path).as_posix().lower(), p.as_posix())))
        elif path.exists():
            cells.append(path)
        else:
            raise UsageError(f"no such cell file or folder: {entry}")
    return cells


def default_resource_folder() -> Path | None:
    """A folder holding both S-57 catalogue files: GDAL's data folder where it has them."""
    candidates = []
    if os.environ.get("GDAL_DATA"):
        candidates.append(Path(os.environ["GDAL_DATA"]))
    gdal_config = shutil.which("gdal-config")
    if gdal_config:
        with contextlib.suppress(OSError, subprocess.SubprocessError):
            out = subprocess.run([gdal_config, "--datadir"], capture_output=True, text=True, timeout=10)
            if out.returncode == 0 and out.stdout.strip():
                candidates.append(Path(out.stdout.strip()))
    candidates += [Path("/usr/share/gdal"), Path("/usr/local/share/gdal")]
    for folder in candidates:
        if all((folder / name).is_file() for name in CATALOGUE_FILES):
            return folder
    return None


class CapturedRun:
    """The process's stdout and stderr (file descriptors 1 and 2) sent into a file for a whole conversion;
    `take()` returns the lines written since it was last called. `stderr` writes where stderr went before
    (the progress bar)."""

    def __init__(self, sink, stderr) -> None:
        self._sink, self.stderr, self._read = sink, stderr, 0

    def take(self) -> list[str]:
        end = os.fstat(self._sink.fileno()).st_size
        data = os.pread(self._sink.fileno(), end - self._read, self._read)
        self._read = end
        return data.decode("utf-8", "replace").splitlines()


@contextlib.contextmanager
def captured_run() -> Iterator[CapturedRun]:
    sys.stdout.flush()
    sys.stderr.flush()
    with tempfile.TemporaryFile() as sink:
        saved = os.dup(1), os.dup(2)
        stderr = os.fdopen(os.dup(saved[1]), "w", encoding=sys.stderr.encoding or "utf-8", errors="replace")
        try:
            os.dup2(sink.fileno(), 1)
            os.dup2(sink.fileno(), 2)
            yield CapturedRun(sink, stderr)
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            os.close(saved[0])
            os.close(saved[1])
            stderr.close()


# A loader's failure report: led by its class and operation ("Chart::ApplyUpdate(): ...").
LOADER_REPORT = re.compile(r"^[A-Za-z_]\w*(::\w+)*\(\):")


def chart_errors(lines: Sequence[str]) -> list[str]:
    """The lines of one chart's output that report a failure."""
    errors = []
    for line in lines:
        if line.startswith(("[DEBUG]", "[CHART]", "SQLite version:", "SpatiaLite version:",
                            "init chart level tables:")):
            continue
        if any(mark in line for mark in ERROR_MARKS) or line.startswith(("ERROR", "Chart::", "DSID::", "DSPM::",
                                                                        "Feature::", "EdgeVector::")) \
                or LOADER_REPORT.match(line):
            errors.append(line)
    return errors


# The converter's closing line for a chart whose edition it tracks (see _keelson_core.process_charts).
STATUS_LINE = re.compile(
    r"^\[CHART\] (?P<word>added|updated|unchanged|cancelled) edition (?P<edition>\d+) update (?P<update>\d+)"
    r" applied (?:(?P<first>\d+)-(?P<last>\d+)|none)(?P<incomplete> incomplete)?"
    r" was (?:(?P<state>absent|unrecorded)|edition (?P<was_edition>\d+) update (?P<was_update>\d+)"
    r"(?: (?P<why>files changed|files unrecorded|incomplete))?): (?P<path>.*)$")
# Why a chart at the same edition and update was read again, as the summary says it.
REREAD_REASONS = {"files changed": "files changed", "files unrecorded": "files not recorded before",
                  "incomplete": "incomplete before"}
# The converter's line for a chart it stopped at or before, on Ctrl-C.
STOPPED_BEFORE = re.compile(r"^\[INTERRUPTED\] Run stopped before chart \((?P<position>\d+)/\d+\)")
LOADING = re.compile(r"^\[DEBUG\] Loading chart file \((?P<position>\d+)/\d+\)")


@dataclass(frozen=True)
class ChartStatus:
    word: str                   # added, updated, unchanged or cancelled
    edition: int
    update: int
    applied: range              # the updates applied on top of the base cell
    was: tuple[int, int] | str  # (edition, update) the database held, or "absent" / "unrecorded"
    incomplete: bool = False    # its reading reported failures: it is read again on the next run
    why: str = ""               # why a chart at the same edition and update was read again


def chart_status(lines: Sequence[str]) -> ChartStatus | None:
    """What the converter did with the chart, from its [CHART] line; None when it printed none."""
    for line in lines:
        match = STATUS_LINE.match(line)
        if match:
            first, last = match["first"], match["last"]
            applied = range(int(first), int(last) + 1) if first else range(0)
            was = match["state"] or (int(match["was_edition"]), int(match["was_update"]))
            return ChartStatus(match["word"], int(match["edition"]), int(match["update"]), applied, was,
                               bool(match["incomplete"]), match["why"] or "")
    return None


def warnings_of(lines: Sequence[str]) -> list[str]:
    """The converter's warnings: what it passed over without a failure of the chart (a catalogue it could not
    read)."""
    return [line for line in lines if line.startswith("[WARNING]")]


def charts_done(lines: Sequence[str], total: int) -> int:
    """How many charts a run that Ctrl-C stopped had finished, from what the converter printed: those before the
    chart it stopped before or rolled back, or all of them when it reached its end."""
    done = 0
    for line in lines:
        stopped = STOPPED_BEFORE.match(line)
        if stopped:
            return int(stopped["position"]) - 1
        loading = LOADING.match(line)
        if loading:
            done = int(loading["position"]) - 1
        elif line == "[DEBUG] Closing database...":
            done = total
    return done


def update_range(applied: range) -> str:
    if not applied:
        return ""
    if len(applied) == 1:
        return f" + update {applied[0]}"
    return f" + updates {applied[0]}\u2013{applied[-1]}"


def describe_chart(name: str, status: ChartStatus | None, failed: bool, known: bool) -> tuple[str, str]:
    """The chart with the updates applied ("US5BOSCD.000 + updates 1–5") and what happened to it.

    Without a [CHART] line (a cell converted alone into a database that does not record editions) only the
    registry tells: `known` says whether the chart was registered before."""
    if status is None:
        if failed:
            return name, "failed"
        return name, "already in the database" if known else "added"
    chart = name + update_range(status.applied)
    state = f"edition {status.edition}, update {status.update}"
    # A chart whose reading reported failures is read again on the next run.
    incomplete = ", incomplete" if status.incomplete else ""
    if status.word == "added":
        return chart, f"added ({state}){incomplete}"
    if status.word == "unchanged":
        return chart, f"unchanged ({state})"
    if status.word == "cancelled":
        return name, "cancelled, removed from the database" if status.was != "absent" else "cancelled"
    if status.was == "unrecorded":
        return chart, f"updated (was of unrecorded edition, now {state}){incomplete}"
    was_edition, was_update = status.was
    if status.why:
        return chart, f"updated ({REREAD_REASONS[status.why]}){incomplete}"
    if (was_edition, was_update) == (status.edition, status.update):
        # Written before SCAMIN and CHART_COVERAGE were stored: read again.
        return chart, f"rewritten with SCAMIN and coverage ({state})"
    if was_edition == status.edition:
        return chart, f"updated from update {was_update} to {status.update}{incomplete}"
    return chart, (f"updated from edition {was_edition} update {was_update} to edition {status.edition} update "
                   f"{status.update}{incomplete}")


def format_duration(seconds: float) -> str:
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}" if hours else f"{minutes}:{secs:02d}"


class Progress:
    """A one-line progress bar on stderr (a line per chart when stderr is not a terminal)."""

    def __init__(self, total: int, stream=sys.stderr) -> None:
        self.total, self.stream, self.start = total, stream, time.monotonic()
        self.live = stream.isatty()

    def show(self, done: int, current: str, settled: bool = True) -> None:
        """A chart started (settled=False: shown on a terminal only) or done."""
        if not settled and not self.live:
            return
        elapsed = time.monotonic() - self.start
        remaining = elapsed / done * (self.total - done) if done else None
        width = 24
        filled = width * done // self.total if self.total else width
        bar = "#" * filled + "-" * (width - filled)
        eta = format_duration(remaining) if remaining is not None else "?"
        text = (f"[{bar}] {done}/{self.total} {current}  elapsed {format_duration(elapsed)}"
                f"  remaining {eta}")
        if self.live:
            columns = shutil.get_terminal_size((100, 20)).columns
            self.stream.write("\r" + text[: columns - 1].ljust(columns - 1))
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def close(self) -> None:
        if self.live:
            self.stream.write("\n")
            self.stream.flush()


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


def read_chart_names(db_path: Path | str) -> set[str]:
    if not present(db_path):
        return set()
    try:
        with contextlib.closing(database.connect(db_path)) as db:
            return {entry.name for entry in database.charts(db)}
    except Exception:  # an unreadable database is reported by the conversion itself
        return set()


class Interruption:
    """Ctrl-C during a conversion. Inside `process_charts` the handler raises KeyboardInterrupt: the
    converter then rolls back the chart being written, closes the database and raises it. Elsewhere it
    only notes the signal and the run stops before the next chart, so that it never cuts short the
    Python steps between charts (restoring the redirected output among them)."""

    def __init__(self) -> None:
        self.seen = False
        self._converting = False

    def __call__(self, signum, frame) -> None:
        self.seen = True
        if self._converting:
            raise KeyboardInterrupt

    @contextlib.contextmanager
    def installed(self) -> Iterator[None]:
        """This handler for SIGINT, unless SIGINT is ignored (a background job) or this is not the main
        thread (Python runs handlers only there)."""
        if threading.current_thread() is not threading.main_thread() \
                or signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
            yield
            return
        previous = signal.signal(signal.SIGINT, self)
        try:
            yield
        finally:
            signal.signal(signal.SIGINT, previous)

    @contextlib.contextmanager
    def converting(self) -> Iterator[None]:
        if self.seen:
            raise KeyboardInterrupt
        self._converting = True
        try:
            yield
        finally:
            self._converting = False


def read_counts(db_path: Path | str) -> dict[str, int]:
    if not present(db_path):
        return {}
    try:
        with contextlib.closing(database.connect(db_path)) as db:
            return database.row_counts(db)
    except Exception:  # an unreadable database is reported by the conversion itself
        return {}


def convert(args: argparse.Namespace) -> int:
    import _keelson_core

    cells = find_cells(args.inputs)
    if not cells:
        raise UsageError("no cells found in " + ", ".join(args.inputs))
    resources = Path(args.resources) if args.resources else default_resource_folder()
    if resources is None:
        raise UsageError("no S-57 catalogue found (s57objectclasses.csv, s57attributes.csv); "
                         "name its folder with --resources DIR")
    if not all((resources / name).is_file() for name in CATALOGUE_FILES):
        raise UsageError(f"{resources} lacks {' or '.join(CATALOGUE_FILES)}")
    resource_text = str(resources).rstrip("/") + "/"
    out = database_target(args.out)
    shown = database.printable_target(out)

    apply_updates = not args.no_updates
    check_crc = not args.no_crc
    before = read_counts(out)
    known = read_chart_names(out)
    start = time.monotonic()
    failed: dict[str, list[str]] = {}
    warnings: list[str] = []
    outcomes: list[tuple[str, str]] = []  # (chart with its updates, what happened)
    progress = None
    interruption = Interruption()
    done = 0

    def settle(index: int, lines: list[str]) -> None:
        """Chart `index` is done; `lines` is what the converter printed for it."""
        nonlocal done
        cell = cells[index]
        done = index + 1
        status = chart_status(lines)
        errors = chart_errors(lines)
        if status is not None and status.word == "cancelled":
            # The converter reports the cancelling update file; the cancellation is no failure.
            errors = [line for line in errors if not line.endswith("the cell is cancelled")]
        if errors:
            failed[str(cell)] = errors
        warnings.extend(warnings_of(lines))
        outcome = describe_chart(cell.name, status, bool(errors), str(cell) in known)
        outcomes.append(outcome)
        progress.show(index + 1, f"{outcome[0]}: {outcome[1]}")

    try:
        with interruption.installed():
            if args.verbose:
                # The converter's own lines (both streams, in the order written), a whole run of it per cell,
                # shown as each cell is done. Its closing line tells that the cell was finished, also when
                # Ctrl-C comes as the run returns.
                for cell in cells:
                    lines: list[str] = []
                    try:
                        with captured_run() as run:
                            try:
                                with interruption.converting():
                                    _keelson_core.process_charts(str(out), [str(cell)], resource_text,
                                                                 apply_updates=apply_updates, check_crc=check_crc)
                            finally:
                                lines = run.take()
                    finally:
                        if "[DEBUG] Closing database..." in lines:
                            done += 1
                        if lines:
                            print("\n".join(lines), flush=True)
            else:
                # One run over every cell, so that the converter reads the next chart while it writes one;
                # it says when it takes on each cell, which tells its lines apart per chart.
                paths = [str(cell) for cell in cells]
                with captured_run() as run:
                    progress = Progress(len(cells), run.stderr)
                    header: list[str] = []
                    current = [-1]  # the chart being converted
                    printed: list[str] = []  # every line of the run, for the count of charts done on Ctrl-C

                    def on_chart(index: int) -> None:
                        lines = run.take()
                        printed.extend(lines)
                        if current[0] < 0:
                            header.extend(lines)  # the database's lines, before any chart
                        else:
                            settle(current[0], header + lines)
                            header.clear()
                        current[0] = index
                        progress.show(index, cells[index].name, settled=False)

                    try:
                        with interruption.converting():
                            _keelson_core.process_charts(str(out), paths, resource_text,
                                                         apply_updates=apply_updates, on_chart=on_chart,
                                                         check_crc=check_crc)
                    finally:
                        lines = run.take()
                        printed.extend(lines)
                        if interruption.seen:
                            # Ctrl-C may have cut short the Python side of a chart's end: the converter's
                            # own lines tell how far it got.
                            done = charts_done(printed, len(cells))
                        if current[0] >= 0 and not interruption.seen:
                            settle(current[0], header + lines)
                        elif current[0] < 0 and not interruption.seen:
                            # The run ended before its first chart (the database could not be opened):
                            # every chart fails with it.
                            for index in range(len(cells)):
                                settle(index, header + lines)
                        progress.close()  # while its stream is open
                        progress = None
            if interruption.seen:
                raise KeyboardInterrupt
    except KeyboardInterrupt:
        if progress:
            progress.close()
        print(f"keelson: interrupted after {done} of {len(cells)} charts (the chart being written is rolled "
              f"back); run the same command again to complete {shown}", file=sys.stderr)
        return EXIT_INTERRUPTED
    if progress:
        progress.close()
    elapsed = time.monotonic() - start

    after = read_counts(out)
    print(f"Converted {len(cells) - len(failed)} of {len(cells)} charts into {shown} "
          f"in {format_duration(elapsed)}" + ("" if apply_updates else " (update files not applied)"))
    if outcomes:
        width = max(len(chart) for chart, _ in outcomes)
        for chart, what in outcomes:
            print(f"  {chart:<{width}}  {what}")
    if warnings:
        print(f"{len(warnings)} warning(s):")
        for line in warnings:
            print(f"  {line}")
    if failed:
        print(f"{len(failed)} chart(s) reported errors:")
        for cell, errors in failed.items():
            print(f"  {cell}")
            for line in errors[:5]:
                print(f"      {line}")
            if len(errors) > 5:
                print(f"      ... {len(errors) - 5} more")
    if after:
        print("Rows per layer, change in this run:")
        for table, count in after.items():
            print(f"  {table:<24} {count - before.get(table, 0):>+9}")
    return 1 if failed else 0


# ---------------------------------------------------------------------------
# info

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
            applied = update_range(edition.applied).replace(" + ", "", 1) or "no update"
            issued = edition.update_issue_date or edition.base_issue_date
            state = (f"edition {edition.edition}, update {edition.update} ({applied} applied"
                     + (f", issued {issued}" if issued else "") + ")")
            if not edition.complete:
                state += ", incomplete (it reported errors when it was read; read again on the next run)"
        print(f"\n{entry.name or '(unnamed)'}  chart {entry.uid}, scale {scale}, level {entry.level}, {state}")
        for table in tables:
            print(f"  {table:<24} {per_table[table].get(entry.uid, 0):>9}")
    return 0


# ---------------------------------------------------------------------------
# preview

def preview(args: argparse.Namespace) -> int:
    from keelson.preview import draw_preview

    if args.width < 100 or args.height < 100:
        raise UsageError("--width and --height must be at least 100 pixels")
    target = database_target(args.database)
    with opened(target):  # exists and opens; draw_preview reads it on its own connection
        pass
    draw_preview(target, Path(args.out), chart_name=args.chart, width=args.width, height=args.height)
    print(f"wrote {args.out}")
    return 0


# ---------------------------------------------------------------------------
# tiles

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


class TileProgress:
    """The progress bar of a bake, drawn a few times a second (every 5 seconds off a terminal)."""

    def __init__(self, stream=sys.stderr) -> None:
        self.stream, self.bar, self.shown = stream, None, 0.0

    def __call__(self, done: int, total: int, z: int) -> None:
        if self.bar is None:
            self.bar = Progress(total, self.stream)
        now = time.monotonic()
        if done < total and now - self.shown < (0.2 if self.bar.live else 5.0):
            return
        self.shown = now
        self.bar.show(done, f"tiles, zoom {z}")

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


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
    try:
        tiles.tile_source_type()
    except ImportError as error:
        print(f"keelson: error: the tile module keelson._tiles is not built into this installation ({error})",
              file=sys.stderr)
        return 1
    progress = TileProgress()
    try:
        summary = tiles.bake(target, out, args.min_zoom, args.max_zoom, bbox, on_progress=progress)
    except tiles.InterruptedBake as stop:
        progress.close()
        print(f"keelson: interrupted after {stop.done} of {stop.total} tiles; {out} was not written",
              file=sys.stderr)
        return EXIT_INTERRUPTED
    progress.close()
    print(f"Wrote {summary.written} tiles ({summary.tiles - summary.written} empty left out) of zooms "
          f"{args.min_zoom}-{args.max_zoom} into {out} ({summary.size / 1e6:.1f} MB) in "
          f"{format_duration(summary.seconds)}")
    return 0


# ---------------------------------------------------------------------------
# serve

def serve(args: argparse.Namespace) -> int:
    from keelson.serve import create_app, run

    target = database_target(args.database)
    if not present(target):
        raise UsageError(f"no such database: {target}")
    if not 0 <= args.port <= 65535:
        raise UsageError("--port takes 0 to 65535 (0: any free port)")
    app = create_app(target)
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
    p.set_defaults(run=convert)

    p = commands.add_parser("info", help="list the charts and the rows per layer of a database")
    p.add_argument("database", metavar="DB", help="SpatiaLite file, or PostgreSQL URI or keyword string")
    p.set_defaults(run=info)

    p = commands.add_parser("preview", help="draw a chart of a database into a PNG")
    p.add_argument("database", metavar="DB", help="SpatiaLite file, or PostgreSQL URI or keyword string")
    p.add_argument("--out", required=True, metavar="PNG", help="picture to write")
    p.add_argument("--chart", metavar="NAME", help="chart name as registered (default: the first chart)")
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
    p.set_defaults(run=bake_tiles)

    p = commands.add_parser(
        "serve", help="serve vector tiles, TileJSON and a viewer over HTTP",
        description="Serves /tiles/{z}/{x}/{y}.pbf, /tilejson.json, /charts.json, /style.json and a viewer at /, "
                    "reading the database read-only, until Ctrl-C.")
    p.add_argument("database", metavar="DB", help="SpatiaLite file, or PostgreSQL URI or keyword string")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1: this machine only)")
    p.add_argument("--port", type=int, default=8080, help="port to listen on (default 8080; 0: any free port)")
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
