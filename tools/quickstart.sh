#!/usr/bin/env bash
# Installs what is missing (tools/install-deps.sh: Debian packages, and keelson in the virtual
# environment .venv), converts the sample cell, shows what the database holds and how to look at it.
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=${1:-keelson-demo.sqlite}

bash tools/install-deps.sh
if [ -n "${PYTHON:-}" ] && "$PYTHON" -c 'import sys; sys.exit(sys.prefix == sys.base_prefix)'; then
  bin=$(dirname "$PYTHON")
else
  bin=${VENV:-.venv}/bin
fi

rm -f "$OUT"
"$bin/keelson" convert "$OUT" tests/data/US5BOSCD/US5BOSCD.000
"$bin/keelson" info "$OUT"

cat <<EOF

To see the chart, serve the database and open the address it prints in a browser:

  source $bin/activate
  keelson serve $OUT        # http://127.0.0.1:8080/ until Ctrl-C

README.md goes on from there: "The chart in a browser" explains what the chart shows.
EOF
