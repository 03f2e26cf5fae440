#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and fuzzes
# them for SECONDS in all: a third for the ISO 8211 reader (fuzz_iso8211),
# the rest for the whole conversion (fuzz_pipeline: a cell file through the
# driver into a database that must pass PRAGMA integrity_check). Every seed
# runs once at full length first. Exits non-zero when libFuzzer reports a
# finding (crash, sanitizer report, leak, timeout) in either target; the
# input is kept under $BUILD/fuzz/artifacts/<target>/, the corpus under
# $BUILD/fuzz/data/<target>/.
#
#   fuzz/run.sh 600
#
# Environment: KEELSON_FUZZ_BUILD (build directory, default build-fuzz),
# KEELSON_FUZZ_TMP (where fuzz_pipeline writes its cell and database;
# default /dev/shm).
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEELSON_FUZZ_BUILD:-$root/build-fuzz}
cells=$root/tests/data  # the NOAA cells, seeds of both targets
iso_seconds=$((seconds / 3))
pipeline_seconds=$((seconds - iso_seconds))

cmake -S "$root" -B "$build" -G Ninja -DKEELSON_FUZZ=ON -DKEELSON_BUILD_MODULE=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 fuzz_iso8211 iso8211_fuzz_seeds fuzz_pipeline pipeline_fuzz_seeds

work=$build/fuzz
export UBSAN_OPTIONS=print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}

# Seeds of both targets from the real cells: every update file whole, the
# first 64 KiB of every base cell, and one base cell whole.
add_cell_seeds() {
  local seeds=$1
  local whole=0
  for file in "$cells"/*/*.[0-9][0-9][0-9]; do
    local name
    name=$(basename "$file")
    case "$name" in
      *.000) head -c 65536 "$file" >"$seeds/head_$name"
             if [ $whole -eq 0 ]; then cp "$file" "$seeds/whole_$name"; whole=1; fi ;;
      *)     cp "$file" "$seeds/$name" ;;
    esac
  done
  chmod u+w "$seeds"/* 2>/dev/null || true
}

# fuzz TARGET SECONDS EXTRA_FLAGS...: the seed pass, then fuzzing; the
# output goes to $work/TARGET.log, the tail of it on failure.
failed=()
fuzz() {
  local target=$1 budget=$2
  shift 2
  local seeds=$work/data/$target/seeds corpus=$work/data/$target/corpus artifacts=$work/artifacts/$target
  local log=$work/$target.log
  echo "== $target: seed pass, then ${budget}s of fuzzing (log: $log)"
  # Every seed once at full length (a whole cell is longer than -max_len).
  if ! "$work/$target" -rss_limit_mb=4096 "$@" "$seeds"/* >"$work/$target.seeds.log" 2>&1; then
    tail -n 60 "$work/$target.seeds.log"
    echo "$target: a seed failed" >&2
    failed+=("$target")
    return 0
  fi
  if ! "$work/$target" -max_len=65536 -rss_limit_mb=4096 -max_total_time="$budget" \
       -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "$target: finding kept under $artifacts/" >&2
    failed+=("$target")
    return 0
  fi
  grep -E '^(#[0-9]+ *DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" || true
  grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true
}

for target in fuzz_iso8211 fuzz_pipeline; do
  mkdir -p "$work/data/$target/seeds" "$work/data/$target/corpus" "$work/artifacts/$target"
done

"$work/iso8211_fuzz_seeds" "$work/data/fuzz_iso8211/seeds"
add_cell_seeds "$work/data/fuzz_iso8211/seeds"
fuzz fuzz_iso8211 "$iso_seconds" -timeout=25

"$work/pipeline_fuzz_seeds" "$work/data/fuzz_pipeline/seeds"
add_cell_seeds "$work/data/fuzz_pipeline/seeds"
# The driver and the loader print a line for every step: keep them out of
# the log (sanitizer and libFuzzer reports still reach it).
fuzz fuzz_pipeline "$pipeline_seconds" -timeout=60 -close_fd_mask=3

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]}" >&2
  exit 1
fi
