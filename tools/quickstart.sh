#!/usr/bin/env bash
# Installs what is missing, converts the sample cell and shows what the
# database holds.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3.11}
OUT=${1:-keelson-demo.sqlite}

bash tools/install-deps.sh
rm -f "$OUT"
"$PYTHON" - "$OUT" <<'PY'
import sqlite3
import sys

import _keelson_core

out = sys.argv[1]
_keelson_core.process_charts(out, ["tests/data/US5BOSCD/US5BOSCD.000"], "/usr/share/gdal/")

with sqlite3.connect(out) as db:
    tables = [name for (name,) in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND "
        "(name = 'CHART_FILE_NAME' OR name GLOB '*_[0-9]*') AND name NOT GLOB 'idx_*' ORDER BY name")]
    print(f"\n{out}:")
    for name in tables:
        (count,) = db.execute(f'SELECT count(*) FROM "{name}"').fetchone()
        print(f"  {name:<24} {count:>7} rows")
PY
