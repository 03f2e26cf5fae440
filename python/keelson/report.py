"""The report of a `keelson convert` run, from the converter's events alone (`_keelson_core.process_charts`'s
`on_event`): a progress bar, the converter's lines on request, and the summary built from the result the
converter hands over as each chart is finished.
"""

from __future__ import annotations

import shutil
import sys
import time
from typing import Mapping, Sequence

# The [CHART] words: a chart whose edition the converter tracks.
TRACKED = ("added", "updated", "unchanged", "cancelled")
# Why a chart at the same edition and update was read again, as the summary says it.
REREAD_REASONS = {"files changed": "files changed", "files unrecorded": "files not recorded before",
                  "incomplete": "incomplete before"}
WRITTEN_BEFORE_COVERAGE = "written before SCAMIN and coverage"
# Why an entry was skipped, as the summary says it.
SKIP_REASONS = {"already applied": "the chart has this update already",
                "older edition": "an update of an edition the chart has left",
                "re-issue held": "the chart is at this re-issue's update or later"}


def format_duration(seconds: float) -> str:
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}" if hours else f"{minutes}:{secs:02d}"


def update_range(applied: Sequence[int]) -> str:
    """The updates applied as the summary names them (" + updates 1–5"); "" for none."""
    if not applied:
        return ""
    if len(applied) == 1:
        return f" + update {applied[0]}"
    return f" + updates {applied[0]}\u2013{applied[-1]}"


def applied_updates(result: Mapping) -> range:
    first_last = result["applied"]
    return range(first_last[0], first_last[1] + 1) if first_last else range(0)


def chart_errors(result: Mapping) -> list[str]:
    """The failure lines of a chart's result. A cancelled cell's notice of the update file that cancels it is
    no failure."""
    errors = list(result["errors"])
    if result["status"] == "cancelled":
        errors = [line for line in errors if not line.endswith("the cell is cancelled")]
    return errors


# What the summary counts, in the order it names them.
OUTCOMES = ("added", "updated", "unchanged", "skipped", "removed", "failed", "not converted")


def outcome_of(result: Mapping) -> str:
    """Which of OUTCOMES a chart's result is."""
    status = result["status"]
    if status == "skipped":
        return "skipped"
    if status == "cancelled":
        return "removed" if result["was"] != "absent" else "skipped"
    if status in TRACKED:
        return status
    if status == "failed" or chart_errors(result):
        return "failed"
    return "unchanged" if result["was"] != "absent" else "added"


def incomplete(result: Mapping) -> bool:
    """A chart written short of what its files hold: its reading reported failures, or an update file of its
    chain was left out (a gap, a file that failed its check)."""
    return result["status"] in ("added", "updated") and (result["incomplete"] or bool(chart_errors(result)))


def describe_chart(name: str, result: Mapping) -> tuple[str, str]:
    """The chart with the updates applied ("US5BOSCD.000 + updates 1–5") and what happened to it.

    A chart converted without its edition tracked (no [CHART] line) is "added" or "already in the database"
    by what the database held before, or "failed" when it reported errors."""
    status = result["status"]
    if status == "skipped":
        return name, "skipped: " + SKIP_REASONS.get(result["reason"], "a later file of the same cell was converted")
    if status not in TRACKED:
        if status == "failed" or chart_errors(result):
            return name, "failed"
        return name, "already in the database" if result["was"] != "absent" else "added"
    # An update file delivered alone is named as it is.
    chart = name + update_range(applied_updates(result)) if name.lower().endswith(".000") else name
    edition, update = result["edition"], result["update"]
    state = f"edition {edition}, update {update}"
    short = ", incomplete" if incomplete(result) else ""
    if status == "added":
        return chart, f"added{short} ({state})"
    if status == "unchanged":
        return chart, f"unchanged ({state})"
    if status == "cancelled":
        return name, "cancelled, removed from the database" if result["was"] != "absent" else "cancelled"
    if result["was"] == "unrecorded":
        return chart, f"updated{short} (was of unrecorded edition, now {state})"
    reason = result["reason"]
    if reason in REREAD_REASONS:
        return chart, f"updated{short} ({REREAD_REASONS[reason]})"
    if reason == WRITTEN_BEFORE_COVERAGE:
        return chart, f"rewritten with SCAMIN and coverage ({state})"
    was_edition, was_update = result["was_edition"], result["was_update"]
    if was_edition == edition:
        return chart, f"updated{short} from update {was_update} to {update}"
    return chart, f"updated{short} from edition {was_edition} update {was_update} to edition {edition} update {update}"


class RunReport:
    """What a conversion did with each chart, from the converter's results, and the summary it ends with."""

    def __init__(self, cells: Sequence) -> None:
        self.cells = list(cells)
        self.outcomes: dict[int, tuple[str, str]] = {}  # by index: (chart with its updates, what happened)
        self.counted: dict[int, tuple[str, bool]] = {}  # by index: (one of OUTCOMES, incomplete)
        self.failed: dict[str, list[str]] = {}          # cell -> its failure lines
        self.warnings: list[str] = []

    def settle(self, result: Mapping) -> tuple[str, str]:
        """One chart's result; returns what the summary says of it."""
        cell = self.cells[result["index"]]
        errors = chart_errors(result)
        if errors or result["status"] == "failed":
            self.failed[str(cell)] = errors
        self.warnings.extend(result["warnings"])
        outcome = describe_chart(cell.name, result)
        self.outcomes[result["index"]] = outcome
        self.counted[result["index"]] = (outcome_of(result), incomplete(result))
        return outcome

    def print_summary(self, shown: str, elapsed: float, apply_updates: bool, before: Mapping[str, int],
                      after: Mapping[str, int]) -> None:
        # A chart the converter gave no result for (the run stopped before it) was not converted.
        for index, cell in enumerate(self.cells):
            if index not in self.outcomes:
                self.outcomes[index] = (cell.name, "not converted")
                self.counted[index] = ("not converted", False)
                self.failed.setdefault(str(cell), [])
        counts = {outcome: 0 for outcome in OUTCOMES}
        for outcome, _ in self.counted.values():
            counts[outcome] += 1
        short = sum(1 for _, short in self.counted.values() if short)
        # Every chart the database now holds as its files give it, an incomplete one too.
        converted = len(self.cells) - counts["failed"] - counts["not converted"]
        tally = ", ".join(f"{count} {outcome}" for outcome, count in counts.items() if count)
        if short:
            tally += f" ({short} incomplete)"
        print(f"Converted {converted} of {len(self.cells)} charts into {shown} "
              f"in {format_duration(elapsed)}" + ("" if apply_updates else " (update files not applied)")
              + (f": {tally}" if tally else ""))
        outcomes = [self.outcomes[index] for index in sorted(self.outcomes)]
        if outcomes:
            width = max(len(chart) for chart, _ in outcomes)
            for chart, what in outcomes:
                print(f"  {chart:<{width}}  {what}")
        if self.warnings:
            print(f"{len(self.warnings)} warning(s):")
            for line in self.warnings:
                print(f"  {line}")
        if self.failed:
            print(f"{len(self.failed)} chart(s) reported errors:")
            for cell, errors in self.failed.items():
                print(f"  {cell}")
                for line in errors[:5]:
                    print(f"      {line}")
                if len(errors) > 5:
                    print(f"      ... {len(errors) - 5} more")
        if after:
            print("Rows per layer, change in this run:")
            for table, count in after.items():
                print(f"  {table:<24} {count - before.get(table, 0):>+9}")


# ---------------------------------------------------------------------------
# The converter's events

class ConvertEvents:
    """What `keelson convert` makes of the converter's events (an `on_event` callback): the progress bar,
    the converter's lines when asked for (--verbose: kept in `lines`, both streams in the order written),
    each chart's outcome in the summary and the count of charts done. It reads no line's text: the lines
    are only passed on, and nothing else depends on them.

    `first` is the index in the summary of the run's first chart (a run per chart with --verbose)."""

    def __init__(self, summary: RunReport, progress: Progress | None = None, keep_lines: bool = False) -> None:
        self.summary, self.progress = summary, progress
        self.lines: list[str] | None = [] if keep_lines else None
        self.first = 0
        self.done = 0  # charts finished: whole in the database, however the run ends

    def __call__(self, event: Mapping) -> None:
        kind = event["event"]
        if kind == "line":
            if self.lines is not None:
                self.lines.append(event["text"])
        elif kind == "chart_started":
            if self.progress is not None:
                index = self.first + event["index"]
                self.progress.show(index, self.summary.cells[index].name, settled=False)
        elif kind == "chart_finished":
            self.done += 1
            index = self.first + event["index"]
            chart, what = self.summary.settle({**event["result"], "index": index})
            if self.progress is not None:
                self.progress.show(index + 1, f"{chart}: {what}")


# ---------------------------------------------------------------------------
# Progress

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
