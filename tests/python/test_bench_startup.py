"""bench/run.py starts as a fresh clone runs it: from the interpreter the project's environment was made from (no
keelson installed there), its in-process figures importing this tree's module build like its child processes do.
Toy parameters: what is checked is that every figure asked for runs, not what it measures."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import chromium

REPO = Path(__file__).resolve().parents[2]
# Every figure but the two that import _keelson_core in the bench's own process.
SKIP = "folder,ogr2ogr,floor,long,updates,postgis,bake,serve,tile,tile-postgis,crc"


def test_bench_runs_its_in_process_figures_from_its_own_module_build(tmp_path):
    driver, why = chromium.start()
    if driver is None:
        pytest.fail(why) if os.environ.get("CI") == "true" else pytest.skip(f"browser tests skipped: {why}")
    driver.quit()
    in_project_venv = Path(sys.prefix).resolve() == (REPO / ".venv").resolve()
    # From the project's .venv, the bench is started as a fresh clone starts it: by the bare interpreter.
    python = sys._base_executable if in_project_venv else sys.executable
    build = REPO / "build" / "bench-startup"  # kept between runs: the module build is incremental
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    finished = subprocess.run(
        [python, str(REPO / "bench" / "run.py"), "--skip", SKIP, "--build", str(build), "--work", str(tmp_path),
         "--viewer-loads", "1", "--viewer-pans", "1", "--first-render-pairs", "1"],
        capture_output=True, text=True, env=environment, cwd=tmp_path, timeout=1500)
    output = finished.stdout + finished.stderr
    assert finished.returncode == 0, output[-4000:]
    modules = [line for line in finished.stdout.splitlines() if line.startswith("== Modules: ")]
    assert modules == [f"== Modules: {build.parent / 'bench-startup-module' / 'package'}"], output[-4000:]
    summary = finished.stdout.split("== Summary", 1)[-1]
    assert "11. viewer: page load to idle" in summary and "13. first render" in summary, output[-4000:]
