#!/usr/bin/env bash
# Makes the Windows icon set from the logo artwork with ImageMagick.
# Usage: make-icon.sh LOGO.png OUT.ico
#
# The artwork is the shield emblem followed by the word mark; the icon shows
# the emblem alone, centred on a transparent square, in the sizes Windows
# asks for (title bar, taskbar, Explorer views).
set -euo pipefail
logo="$1"
out="$2"
# The emblem lies within the artwork's left part, as wide as the artwork is
# high; the word mark starts further right.
height="$(identify -format '%h' "$logo")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
convert "$logo" -crop "${height}x${height}+0+0" +repage -trim +repage "$tmp/emblem.png"
side="$(identify -format '%[fx:max(w,h)]' "$tmp/emblem.png")"
convert "$tmp/emblem.png" -background none -gravity center -extent "${side}x${side}" \
  -strip -define png:exclude-chunks=date,time -define icon:auto-resize=256,64,48,40,32,24,20,16 \
  "$out.tmp.ico"
mv "$out.tmp.ico" "$out"
