#!/usr/bin/env bash
# Sets up, builds and runs every test suite: the full build, the Windows build
# under Wine, the product, its Debian package and the unit tests in a Release
# build, then the unit and HTTP suites again under AddressSanitizer+UBSan and
# under ThreadSanitizer, and last the fuzz targets of the pure back-end
# functions.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
bash "$here/scripts/setup.sh" test

# build_and_test DIR CTEST_SELECTION TARGETS CMAKE_ARGS...
# (CTEST_SELECTION: ctest's -R or -E with its pattern, split at the blank)
build_and_test() {
  local dir="$1" selection="$2" targets="$3"
  shift 3
  cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" ${targets:+--target $targets}
  (cd "$dir" && ctest --output-on-failure $selection)
}

# Every suite but the package's, which runs on the Release build below.
build_and_test "$here/build" "-E ^package_" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMVORA_BUILD_APP=ON \
  -DZEMVORA_BUILD_TESTS=ON

# The Windows installer, cross-built with MinGW-w64: the HTTP suites of the
# tree above and the Windows-only cases run against it under Wine.
JOBS="$jobs" bash "$here/scripts/test-windows.sh" "$here/build"

# The Release configuration (-O3, where GCC warns differently) of the product
# and the unit tests, and the product's Debian package made from it and
# checked (package_tests). Like the sanitizer trees below, it embeds the page
# that the full build just made.
build_and_test "$here/build-release" '-R ^(unit_tests|package_tests)$' "zemvora-installer unit_tests package_tests" \
  -DCMAKE_BUILD_TYPE=Release -DZEMVORA_BUILD_UI=OFF

# The sanitizer trees embed the page that the full build just made.
sanitized='-R ^(unit_tests|http_tests)$'
targets="unit_tests http_tests"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test "$here/build-asan" "$sanitized" "$targets" -DCMAKE_BUILD_TYPE=Debug -DZEMVORA_SANITIZE=address \
  -DZEMVORA_BUILD_UI=OFF
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build_and_test "$here/build-tsan" "$sanitized" "$targets" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEMVORA_SANITIZE=thread -DZEMVORA_BUILD_UI=OFF

# Fuzzing of the pure back-end functions with libFuzzer under ASan+UBSan:
# 20 seconds per target from the committed seed corpora.
bash "$here/tests/fuzz/run.sh" 20
