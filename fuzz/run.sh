#!/usr/bin/env bash
# Builds the ISO 8211 fuzz target with clang and fuzzes it for SECONDS.
# Exits non-zero when libFuzzer reports a finding (crash, sanitizer report,
# leak, timeout); the input is kept under $BUILD/fuzz/artifacts/.
#
#   fuzz/run.sh 600
#
# Environment: KEELSON_FUZZ_BUILD (build directory, default build-fuzz),
# KEELSON_SHARED_CELLS (the NOAA cells used as seeds).
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEELSON_FUZZ_BUILD:-$root/build-fuzz}
cells=${KEELSON_SHARED_CELLS:-$root/../shared/cells}

cmake -S "$root" -B "$build" -G Ninja -DKEELSON_FUZZ=ON -DKEELSON_BUILD_MODULE=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 fuzz_iso8211 iso8211_fuzz_seeds

work=$build/fuzz
seeds=$work/seeds
corpus=$work/corpus
artifacts=$work/artifacts
mkdir -p "$seeds" "$corpus" "$artifacts"

# Seeds: the synthetic forms, every update file whole, the first 64 KiB of
# every base cell, and one base cell whole.
"$work/iso8211_fuzz_seeds" "$seeds"
whole=()
if [ -d "$cells" ]; then
  for file in "$cells"/*/*.[0-9][0-9][0-9]; do
    name=$(basename "$file")
    case "$name" in
      *.000) head -c 65536 "$file" >"$seeds/head_$name"
             if [ ${#whole[@]} -eq 0 ]; then
               cp "$file" "$seeds/whole_$name"
               whole+=("$seeds/whole_$name")
             fi ;;
      *)     cp "$file" "$seeds/$name" ;;
    esac
  done
  chmod u+w "$seeds"/* 2>/dev/null || true
fi

# Every seed once at full length (a whole cell is longer than -max_len).
"$work/fuzz_iso8211" -rss_limit_mb=2048 "$seeds"/* >"$work/seeds.log" 2>&1 || {
  cat "$work/seeds.log"; echo "fuzz_iso8211: a seed failed" >&2; exit 1; }

exec "$work/fuzz_iso8211" -max_len=65536 -timeout=25 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" \
  "$corpus" "$seeds"
