#!/usr/bin/env bash
# A long fuzzing campaign over the targets, one after another on one
# core at the lowest priority, for a machine shared with other work (not
# for CI; fuzz/run.sh is the bounded run):
#
#   fuzz/campaign.sh RUNS_ISO8211 RUNS_UPDATE RUNS_PIPELINE [RUNS_S63]
#
# Expects the targets and seeds built by fuzz/run.sh (it can be run with 0
# seconds first). Each target keeps its corpus under
# $BUILD/fuzz/campaign/<target>/ and continues from it when run again; its
# log, with libFuzzer's final statistics, is $BUILD/fuzz/campaign/<target>.log,
# and what it finds goes to $BUILD/fuzz/campaign/artifacts/<target>/.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEELSON_FUZZ_BUILD:-$root/build-fuzz}
work=$build/fuzz
out=$work/campaign
export UBSAN_OPTIONS=print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}

run() {
  local target=$1 runs=$2
  shift 2
  mkdir -p "$out/$target" "$out/artifacts/$target"
  echo "== $target: $runs inputs (log: $out/$target.log)"
  # A finding stops a target; the campaign goes on with the next.
  nice -n 19 "$work/$target" -runs="$runs" -max_len=65536 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target/" "$@" "$out/$target" "$work/data/$target/seeds" \
    >"$out/$target.log" 2>&1
  echo "$target: exit $?"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$out/$target.log" || true
}

run fuzz_iso8211 "${1:?usage: fuzz/campaign.sh RUNS_ISO8211 RUNS_UPDATE RUNS_PIPELINE}" -timeout=25
run fuzz_update "${2:?}" -timeout=25
run fuzz_pipeline "${3:?}" -timeout=60 -close_fd_mask=3
if [ -n "${4:-}" ]; then run fuzz_s63 "$4" -timeout=25; fi
