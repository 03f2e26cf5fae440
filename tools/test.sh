#!/usr/bin/env bash
# Runs every test: the C++ unit tests (CTest) and the Python tests (pytest),
# then prints a line per runner and, last, the totals over both:
#   all: N passed, N failed, N skipped
# Exits non-zero when the build fails, a test fails or a runner cannot finish.
# Expects the module installed (tools/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3.11}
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
"$PYTHON" -m pytest -q -rs tests/python --junitxml="$reports/pytest.xml" || status=1

echo
"$PYTHON" tools/junit_totals.py "C++ (CTest)=$reports/ctest.xml" "Python (pytest)=$reports/pytest.xml" || status=1
exit "$status"
