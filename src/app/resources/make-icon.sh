#!/usr/bin/env bash
# Makes the installer's icons from the logo artwork with ImageMagick.
# Usage: make-icon.sh LOGO.png OUT.ico
#        make-icon.sh LOGO.png THEME_DIR NAME SIZE...
#
# The artwork is the shield emblem followed by the word mark; the icons show
# the emblem alone, centred on a transparent square. The first form makes the
# Windows icon set in the sizes Windows asks for (title bar, taskbar,
# Explorer views); the second makes one PNG per size in an icon theme's
# layout, THEME_DIR/<SIZE>x<SIZE>/apps/NAME.png.
set -euo pipefail
if (($# != 2 && $# < 4)); then
  echo "usage: $0 LOGO.png OUT.ico | $0 LOGO.png THEME_DIR NAME SIZE..." >&2
  exit 2
fi
if ! command -v convert >/dev/null || ! command -v identify >/dev/null; then
  echo "$0: ImageMagick (convert, identify) is needed to make the icons" >&2
  exit 1
fi
logo="$1"
out="$2"
# The emblem lies within the artwork's left part, as wide as the artwork is
# high; the word mark starts further right.
height="$(identify -format '%h' "$logo")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
convert "$logo" -crop "${height}x${height}+0+0" +repage -trim +repage "$tmp/emblem.png"
side="$(identify -format '%[fx:max(w,h)]' "$tmp/emblem.png")"
convert "$tmp/emblem.png" -background none -gravity center -extent "${side}x${side}" "$tmp/square.png"
# No time stamps, so that the same artwork gives the same files.
same=(-strip -define png:exclude-chunks=date,time)

if (($# == 2)); then
  convert "$tmp/square.png" "${same[@]}" -define icon:auto-resize=256,64,48,40,32,24,20,16 \
    "$out.tmp.ico"
  mv "$out.tmp.ico" "$out"
  exit 0
fi

name="$3"
shift 3
for size in "$@"; do
  dir="$out/${size}x${size}/apps"
  mkdir -p "$dir"
  convert "$tmp/square.png" -resize "${size}x${size}" "${same[@]}" "png32:$dir/$name.png.tmp"
  mv "$dir/$name.png.tmp" "$dir/$name.png"
done
