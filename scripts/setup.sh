#!/usr/bin/env bash
# Installs what building and testing the installer needs on Debian 12 (run as
# root), then the page's npm packages from their lockfiles.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost-dev zlib1g-dev libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  adb
  xvfb xauth xdotool x11-utils imagemagick
  chromium
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  clang libclang-rt-14-dev
)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

npm_ci() {
  if [ -f "$1/package-lock.json" ]; then
    (cd "$1" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
npm_ci "$here/ui"
npm_ci "$here/tests/e2e"
