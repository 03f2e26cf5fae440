#!/usr/bin/env bash
# Runs every test: the C++ unit tests (CTest) and the Python tests (pytest).
# Expects the module installed (tools/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3.11}
BUILD=${BUILD:-build/dev}
jobs=$(nproc)

cmake -S . -B "$BUILD" -G Ninja -DKEELSON_BUILD_MODULE=OFF -DKEELSON_BUILD_TESTS=ON \
  -DKEELSON_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "$jobs"
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs"

"$PYTHON" -m pytest -q tests/python
