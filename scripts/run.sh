#!/usr/bin/env bash
# Sets up, builds and starts the installer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh" run
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMVORA_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$here/build" --target zemvora-installer -j"$(nproc)"
exec "$here/build/src/app/zemvora-installer"
