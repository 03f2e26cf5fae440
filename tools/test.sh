#!/usr/bin/env bash
# Runs every test: the C++ unit tests (CTest) and the Python tests (pytest),
# then prints a line per runner and, last, the totals over both:
#   all: N passed, N failed, N skipped
# Exits non-zero when the build fails, a test fails or a runner cannot finish.
# The Python tests run this tree's code: the package (both extension modules and python/keelson) is
# installed from the tree into the virtual environment first, .venv as tools/install-deps.sh makes it
# or the one whose interpreter PYTHON names.
set -euo pipefail
cd "$(dirname "$0")/.."

in_venv() { "$1" -c 'import sys; sys.exit(sys.prefix == sys.base_prefix)' 2>/dev/null; }
if [ -z "${PYTHON:-}" ] || ! in_venv "$PYTHON"; then
  # The tree is installed before the tests: never into an interpreter of the system.
  [ -n "${PYTHON:-}" ] && echo "test.sh: $PYTHON is no virtual environment's; using ${VENV:-.venv}"
  PYTHON=${VENV:-.venv}/bin/python
  if ! in_venv "$PYTHON"; then
    echo "test.sh: no virtual environment at ${VENV:-.venv}: run tools/install-deps.sh first" >&2
    exit 2
  fi
fi
BUILD=${BUILD:-build/dev}
jobs=$(nproc)

cmake -S . -B "$BUILD" -G Ninja -DKEELSON_BUILD_MODULE=OFF -DKEELSON_BUILD_TESTS=ON \
  -DKEELSON_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "$jobs"

# Both runners run whatever the other one found; their reports give the totals.
reports=$PWD/$BUILD/test-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --output-junit "$reports/ctest.xml" || status=1
# This tree's package into the environment (incremental: the build folder build/cp311-* is kept), and its
# scripts first on PATH.
if "$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .; then
  PATH="$(cd "$(dirname "$PYTHON")" && pwd):$PATH" \
    "$PYTHON" -m pytest -q -rs tests/python --junitxml="$reports/pytest.xml" || status=1
else
  echo "test.sh: this tree could not be installed into $PYTHON's environment" >&2
  status=1
fi

echo
"$PYTHON" tools/junit_totals.py "C++ (CTest)=$reports/ctest.xml" "Python (pytest)=$reports/pytest.xml" || status=1
exit "$status"
