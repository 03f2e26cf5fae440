#!/usr/bin/env bash
# Installs what is missing, converts the sample cell and shows what the
# database holds.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3.11}
OUT=${1:-keelson-demo.sqlite}

bash tools/install-deps.sh
rm -f "$OUT"
"$PYTHON" -m keelson convert "$OUT" tests/data/US5BOSCD/US5BOSCD.000
"$PYTHON" -m keelson info "$OUT"
