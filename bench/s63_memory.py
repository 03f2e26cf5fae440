#!/usr/bin/env python3
"""Encrypted (S-63) charts against the same charts plain, as ratios measured in one run.

    .venv/bin/python bench/s63_memory.py [--copies 50] [--work DIR] [--interrupt-after 1.0]

1. Peak resident memory: --copies distinct charts (bench/regional_set.py: copies of US4MD81M and US5BOSCD side
   by side) converted into a fresh SpatiaLite database by one process, plain against encrypted (each copy
   zipped, Blowfish-encrypted and signed by the test signer, tests/python/s63.py, with its permit and the test
   SA key). Each conversion runs in a process of its own, which reports its own peak (ru_maxrss). Goal: the
   encrypted run within 1.2x of the plain one, since only the charts being read are decrypted at a time.
   The wall times beside it show what decrypting a file at each open costs.
2. Interruption: `keelson convert` over the encrypted folder, SIGINT after --interrupt-after seconds, and the
   time from the signal to the process's exit (goal: under a second).

Runs the keelson installed in this Python (pip install . first).
"""

from __future__ import annotations

import argparse
import json
import random
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "bench"))
sys.path.insert(0, str(REPO / "tests" / "python"))

import regional_set  # noqa: E402
import s63  # noqa: E402

GDAL_DATA = "/usr/share/gdal/"

CONVERT = """
import json, resource, sys, _keelson_core
_keelson_core.process_charts(sys.argv[1], sys.argv[3:], sys.argv[2], **json.loads(sys.stdin.read()))
print(json.dumps(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
"""


def encrypted_copy(plain: list[Path], root: Path) -> tuple[list[Path], dict]:
    """Each plain cell encrypted and signed under root, in a folder of its own; PERMIT.TXT and IHO.PUB at root."""
    server, administrator = s63.test_key(1), s63.test_key(2)
    paths = []
    for source in plain:
        target = root / source.parent.name / source.name
        target.parent.mkdir(parents=True)
        target.write_bytes(s63.encrypted(source.read_bytes(), source.name))
        s63.signature_path(target).write_text(
            s63.signature_text(target.read_bytes(), server, administrator, random.Random(7)), newline="")
        paths.append(target)
    cells = sorted({path.stem for path in paths})
    (root / "PERMIT.TXT").write_text(s63.permit_text([s63.cell_permit(cell) for cell in cells]), newline="")
    (root / "IHO.PUB").write_text(s63.public_key_text(administrator), newline="")
    return paths, {"hw_id": s63.HW_ID, "sa_key": str(root / "IHO.PUB")}


def peak_kib(database: Path, charts: list[Path], keywords: dict) -> int:
    result = subprocess.run([sys.executable, "-c", CONVERT, str(database), GDAL_DATA, *map(str, charts)],
                            input=json.dumps(keywords), capture_output=True, text=True, check=True)
    return json.loads(result.stdout.strip().splitlines()[-1])


def interruption_seconds(database: Path, folder: Path, keywords: dict, after: float) -> tuple[float, int]:
    child = subprocess.Popen([sys.executable, "-m", "keelson", "convert", str(database), str(folder),
                              "--hw-id", keywords["hw_id"], "--sa-key", keywords["sa_key"]],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(after)
    if child.poll() is not None:
        raise SystemExit(f"the conversion ended within {after} s: give a smaller --interrupt-after")
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    child.wait()
    return time.monotonic() - sent, child.returncode


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--copies", type=int, default=50)
    parser.add_argument("--work", type=Path)
    parser.add_argument("--interrupt-after", type=float, default=1.0)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.work) as temporary:
        work = Path(temporary)
        plain = regional_set.make_regional_set(work / "plain", args.copies)
        encrypted, keywords = encrypted_copy(plain, work / "encrypted")
        plain_bytes = sum(path.stat().st_size for path in plain)

        started = time.monotonic()
        plain_peak = peak_kib(work / "plain.sqlite", plain, {})
        plain_seconds = time.monotonic() - started
        started = time.monotonic()
        encrypted_peak = peak_kib(work / "encrypted.sqlite", encrypted, keywords)
        encrypted_seconds = time.monotonic() - started
        print(f"1. peak resident memory, {len(plain)} charts ({plain_bytes / 1e6:.1f} MB of cells): "
              f"plain {plain_peak / 1024:.1f} MiB, encrypted {encrypted_peak / 1024:.1f} MiB, "
              f"ratio {encrypted_peak / plain_peak:.2f}x (goal <= 1.2x); wall time {plain_seconds:.1f} s"
              f" against {encrypted_seconds:.1f} s, {encrypted_seconds / plain_seconds:.2f}x")

        seconds, code = interruption_seconds(work / "interrupted.sqlite", work / "encrypted", keywords,
                                             args.interrupt_after)
        print(f"2. SIGINT {args.interrupt_after:.1f} s into the encrypted run: exited after {seconds:.2f} s"
              f" (exit {code}; goal < 1 s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
