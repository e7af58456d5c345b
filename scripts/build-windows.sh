#!/usr/bin/env bash
# Cross-builds the Windows installer with MinGW-w64 (run scripts/setup.sh once).
#
#   scripts/build-windows.sh [--tests] [BUILD_DIR] [-- CMAKE_ARGS...]
#
# Without --tests: the product, BUILD_DIR/src/app/zemvora-installer.exe
# (default BUILD_DIR: build-win), embedding the adb files of the tree's adb/
# folder (see README.md for where they come from).
# With --tests: the test tree (default BUILD_DIR: build-wintest): the installer
# around the fake adb.exe (with and without the tests' stand-in APK of the
# app) and the probe that scripts/test-windows.sh runs under Wine.
#
# The asset store generator runs on this machine, so it is built natively
# first, alone, in BUILD_DIR/host-tools.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"

tests=0
dir=""
extra=()
while (($#)); do
  case "$1" in
    --tests) tests=1 ;;
    --) shift; extra=("$@"); break ;;
    *) dir="$1" ;;
  esac
  shift
done
if [ -z "$dir" ]; then
  if ((tests)); then dir="$here/build-wintest"; else dir="$here/build-win"; fi
fi

host="$dir/host-tools"
cmake -S "$here" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMVORA_BUILD_APP=OFF \
  -DZEMVORA_BUILD_TESTS=OFF -DZEMVORA_BUILD_UI=OFF -DADB_ASSETS_DIR="$host" >/dev/null
cmake --build "$host" -j"$jobs" --target assetgen

args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake"
  -DZEMVORA_ASSETGEN="$host/assetgen" -DCMAKE_BUILD_TYPE=Release)
if ((tests)); then
  args+=(-DZEMVORA_BUILD_TESTS=ON -DADB_ASSETS_DIR="$dir/fakeadb-assets")
  targets=(zemvora-installer-fakeadb zemvora-installer-fakeadb-apk window_probe)
else
  args+=(-DZEMVORA_BUILD_TESTS=OFF)
  targets=(zemvora-installer)
fi
cmake -S "$here" -B "$dir" "${args[@]}" "${extra[@]}" >/dev/null
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
