#!/usr/bin/env bash
# Sets up, builds and runs every test suite, in stages:
#   full     the Release tree with every suite: unit, HTTP, page build,
#            end-to-end, load, the Linux window, and the Debian package
#            made from that tree's product and checked;
#   windows  the Windows test build (MinGW-w64) with the HTTP and Windows
#            suites under Wine;
#   asan     the unit and HTTP suites under AddressSanitizer+UBSan;
#   tsan     the same under ThreadSanitizer;
#   fuzz     the fuzz targets of the pure back-end functions.
# Every stage runs even when an earlier one failed; the end prints one line
# per stage, and the exit status is non-zero when any stage failed. Each
# stage's output is printed and also kept in build/artifacts/stages/, beside
# what the suites keep there (screenshots; a failed page test's screenshot
# in artifacts/e2e/failed/).
#
#   scripts/test.sh [STAGE...]     (default: all of them, in the order above)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
artifacts="$here/build/artifacts"
all_stages=(full windows asan tsan fuzz)
stages=("$@")
((${#stages[@]})) || stages=("${all_stages[@]}")

# build_and_test DIR CTEST_SELECTION TARGETS CMAKE_ARGS...
# (CTEST_SELECTION: ctest's -R, -E or -L with its pattern, split at the blank)
build_and_test() {
  local dir="$1" selection="$2" targets="$3"
  shift 3
  cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" ${targets:+--target $targets}
  # One more suite than cores: the HTTP suites' shards mostly wait.
  (cd "$dir" && ctest --output-on-failure -j$((jobs + 1)) $selection)
}

# The Release configuration (-O3, as the package ships) with every suite.
# The package's suites run last, on the product just tested.
stage_full() {
  build_and_test "$here/build" "" "" -DCMAKE_BUILD_TYPE=Release -DZEMVORA_BUILD_APP=ON \
    -DZEMVORA_BUILD_TESTS=ON
}

# The Windows installer, cross-built with MinGW-w64: the HTTP suites of the
# tree above and the Windows-only cases run against it under Wine.
stage_windows() {
  JOBS="$jobs" bash "$here/scripts/test-windows.sh" "$here/build"
}

# The sanitizer trees embed the page that the full tree made.
sanitized='-L ^sanitized$'
sanitized_targets="unit_tests http_tests"
stage_asan() {
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build_and_test "$here/build-asan" "$sanitized" "$sanitized_targets" -DCMAKE_BUILD_TYPE=Debug \
    -DZEMVORA_SANITIZE=address -DZEMVORA_BUILD_UI=OFF
}
stage_tsan() {
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build_and_test "$here/build-tsan" "$sanitized" "$sanitized_targets" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMVORA_SANITIZE=thread -DZEMVORA_BUILD_UI=OFF
}

# Fuzzing of the pure back-end functions with libFuzzer under ASan+UBSan:
# 20 seconds per target from the committed seed corpora.
stage_fuzz() {
  bash "$here/tests/fuzz/run.sh" 20
}

for s in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $s "* ]] || { echo "usage: $0 [${all_stages[*]}]..." >&2; exit 2; }
done

# Without the packages nothing can run.
bash "$here/scripts/setup.sh" test || { echo "test: the set-up failed" >&2; exit 1; }

mkdir -p "$artifacts/stages"
summary=()
failed=0
for s in "${stages[@]}"; do
  log="$artifacts/stages/$s.log"
  echo "=== stage $s (its output is kept in $log)"
  start=$SECONDS
  # Each stage stops at its first failing step, in a shell of its own.
  (set -e; "stage_$s") 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  took=$((SECONDS - start))
  if ((status == 0)); then verdict=passed; else verdict="FAILED (status $status)"; failed=1; fi
  summary+=("$(printf 'stage %-8s %-20s %3dm%02ds' "$s" "$verdict" $((took / 60)) $((took % 60)))")
  # The stages' logs live in the full tree, which a stage may have made anew.
  mkdir -p "$artifacts/stages"
done

echo "=== summary"
printf '%s\n' "${summary[@]}" | tee "$artifacts/stages/summary.txt"
exit "$failed"
