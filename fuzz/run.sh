#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and fuzzes
# them for SECONDS in all, a quarter each: the ISO 8211 reader
# (fuzz_iso8211), the update reader (fuzz_update: a base cell and its update
# files in memory), the S-63 readers (fuzz_s63: permits, signature files,
# the SA's key, the zip a cell decrypts to) and the whole conversion
# (fuzz_pipeline: a cell, or a base cell with update files, through the
# driver into an in-memory database that must pass PRAGMA quick_check). Every seed runs once at
# full length first. Exits non-zero when libFuzzer reports a finding (crash,
# sanitizer report, leak, timeout) in any target; the input is kept under
# $BUILD/fuzz/artifacts/<target>/, the corpus under $BUILD/fuzz/data/<target>/.
#
#   fuzz/run.sh 600
#
# Seeds: the corpus cut out of the real cells (fuzz/corpus, see
# fuzz/cut_seeds.cpp), the real update files, small synthetic files, and
# S-63 files the test signer made (fuzz/corpus/s63, tests/python/s63.py).
# Environment: KEELSON_FUZZ_BUILD (build directory, default build-fuzz),
# KEELSON_FUZZ_TMP (where fuzz_pipeline writes its cell files; default
# /dev/shm).
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEELSON_FUZZ_BUILD:-$root/build-fuzz}
corpus=$root/fuzz/corpus
cells=$root/tests/data
budget=$((seconds / 4))

cmake -S "$root" -B "$build" -G Ninja -DKEELSON_FUZZ=ON -DKEELSON_BUILD_MODULE=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 fuzz_iso8211 iso8211_fuzz_seeds fuzz_update fuzz_s63 fuzz_pipeline pipeline_fuzz_seeds

work=$build/fuzz
export UBSAN_OPTIONS=print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}

# fuzz TARGET SECONDS EXTRA_FLAGS...: the seed pass, then fuzzing; the
# output goes to $work/TARGET.log, the tail of it on failure.
failed=()
fuzz() {
  local target=$1 time=$2
  shift 2
  local seeds=$work/data/$target/seeds corpus=$work/data/$target/corpus artifacts=$work/artifacts/$target
  local log=$work/$target.log
  echo "== $target: seed pass, then ${time}s of fuzzing (log: $log)"
  # Every seed once at full length.
  if ! "$work/$target" -rss_limit_mb=4096 "$@" "$seeds"/* >"$work/$target.seeds.log" 2>&1; then
    tail -n 60 "$work/$target.seeds.log"
    echo "$target: a seed failed" >&2
    failed+=("$target")
    return 0
  fi
  if ! "$work/$target" -max_len=65536 -rss_limit_mb=4096 -max_total_time="$time" \
       -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "$target: finding kept under $artifacts/" >&2
    failed+=("$target")
    return 0
  fi
  grep -E '^(#[0-9]+ *DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" || true
  grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true
}

for target in fuzz_iso8211 fuzz_update fuzz_s63 fuzz_pipeline; do
  rm -rf "$work/data/$target/seeds"
  mkdir -p "$work/data/$target/seeds" "$work/data/$target/corpus" "$work/artifacts/$target"
done

"$work/iso8211_fuzz_seeds" "$work/data/fuzz_iso8211/seeds"
cp "$corpus"/cells/* "$cells"/*/*.[0-9][0-9][1-9] "$work/data/fuzz_iso8211/seeds/"
fuzz fuzz_iso8211 "$budget" -timeout=25

"$work/pipeline_fuzz_seeds" "$work/data/fuzz_pipeline/seeds"
cp "$corpus"/cells/* "$corpus"/updates/* "$work/data/fuzz_pipeline/seeds/"
cp "$corpus"/updates/* "$work/data/fuzz_pipeline/seeds"/*.001 "$work/data/fuzz_update/seeds/"
chmod -R u+w "$work/data"
fuzz fuzz_update "$budget" -timeout=25

cp "$corpus"/s63/* "$work/data/fuzz_s63/seeds/"
fuzz fuzz_s63 "$budget" -timeout=25

# The driver and the loader print a line for every step: keep them out of
# the log (sanitizer and libFuzzer reports still reach it).
fuzz fuzz_pipeline "$((seconds - 3 * budget))" -timeout=60 -close_fd_mask=3

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]}" >&2
  exit 1
fi
