#!/usr/bin/env bash
# Builds the Debian package of the Linux installer: a Release build of the
# product in build-package/ (or the folder given), made into
# <folder>/zemvora-installer_<version>_<arch>.deb by CPack. Run after the
# set-up (`bash scripts/setup.sh package`, or the test set-up).
#
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$here/build-package}"
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMVORA_BUILD_TESTS=OFF >/dev/null
# Everything the package holds: the executable, its window module, the icons
# and the documents.
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)
echo "Package: $(ls "$dir"/*.deb)"
