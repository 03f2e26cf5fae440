"""Set-up shared by the tests that run `keelson convert` long enough to interrupt it: the real cells copied
into folders of their own, each copy another cell, and reading a running command's output up to a mark."""

from __future__ import annotations

import shutil
import time
from pathlib import Path

import db_dump
from conftest import cell_files


def copied_charts(folder: Path, names: tuple[str, ...], copies: int) -> list[Path]:
    """The cells `names` with their update files, `copies` times each under folders of their own; the base
    cells, copy by copy. Each copy is another cell (a chart is its cell): its base cell's DSNM told apart."""
    paths = []
    for copy in range(copies):
        for name in names:
            target = folder / str(copy) / name
            target.mkdir(parents=True)
            for source in cell_files(name):
                shutil.copyfile(source, target / source.name)
            base = target / f"{name}.000"
            if copy:
                db_dump.another_cell(cell_files(name)[0], base, f"{name[:-1]}{copy}.000")
            paths.append(base)
    return paths


def wait_for_lines(stream, count: int, mark: str, deadline: float) -> None:
    """Reads `stream` until `count` lines holding `mark` have come, failing at `deadline` (monotonic) or
    when the stream ends first."""
    seen = 0
    while seen < count:
        assert time.monotonic() < deadline, f"no {count} lines with {mark!r}"
        line = stream.readline()
        assert line, f"the run ended before {count} lines with {mark!r}"
        seen += mark in line
