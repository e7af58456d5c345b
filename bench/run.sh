#!/usr/bin/env bash
# Sets up, builds a Release tree of its own (build-bench) and runs the
# benchmark. The table is printed and kept in bench/RESULTS.md together with
# the date and the machine. Extra arguments go to the benchmark program
# (--quick for a short run, --only PART to run one part).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
# BENCH_SKIP_SETUP=1 leaves out the package step on a machine already set up.
if [ "${BENCH_SKIP_SETUP:-0}" != 1 ]; then bash "$here/bench/setup.sh"; fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMVORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target zemvora_bench

table="$(mktemp)"
trap 'rm -f "$table"' EXIT
load="$(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/zemvora_bench" --markdown "$table" "$@"

# Replace the block between the markers of bench/RESULTS.md with this run.
results="$here/bench/RESULTS.md"
model="$(lscpu | sed -n 's/^Model name: *//p' | head -n1)"
block="$(mktemp)"
{
  echo "<!-- latest:begin -->"
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on ${model:-unknown CPU}, $(nproc) cores" \
    "($(uname -sr)); load average before the run: $load."
  if [ "$#" -gt 0 ]; then echo "Arguments: $*"; fi
  echo
  cat "$table"
  echo "<!-- latest:end -->"
} >"$block"
if [ -f "$results" ] && grep -q '<!-- latest:begin -->' "$results"; then
  awk -v blockfile="$block" '
    /<!-- latest:begin -->/ { while ((getline line < blockfile) > 0) print line; skip = 1; next }
    /<!-- latest:end -->/ { skip = 0; next }
    !skip { print }' "$results" >"$results.new"
  mv "$results.new" "$results"
else
  { echo "# Benchmark results"; echo; cat "$block"; } >"$results"
fi
rm -f "$block"
echo "Kept in $results"
