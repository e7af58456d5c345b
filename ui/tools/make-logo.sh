#!/bin/sh
# Draws the installer logo: a shield emblem beside the word "Zemvora",
# on a transparent 2063x491 canvas, written as 8-bit RGBA.
#
# The result is committed as ui/src/img/zemvora_logo.png so that building the
# page does not need ImageMagick; run this again only to change the artwork.
#
# Needs: ImageMagick's convert, and ui/node_modules (npm ci) for the Assistant
# Bold face used for the lettering.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
font="$here/node_modules/@expo-google-fonts/assistant/700Bold/Assistant_700Bold.ttf"
out="${1:-$here/src/img/zemvora_logo.png}"

if [ ! -f "$font" ]; then
    echo "make-logo: font not found: $font (run npm ci in ui/ first)" >&2
    exit 1
fi
if ! command -v convert >/dev/null 2>&1; then
    echo "make-logo: ImageMagick convert is required" >&2
    exit 1
fi

navy='#1d3a66'
teal='#2a9d8f'

# Shield outline: flat top with sloped shoulders, curved sides meeting in a point.
shield='M 245,12 L 470,78 L 470,215 C 470,355 375,440 245,482 C 115,440 20,355 20,215 L 20,78 Z'
inner='M 245,52 L 432,107 L 432,218 C 432,335 352,408 245,442 C 138,408 58,335 58,218 L 58,107 Z'

convert -size 2063x491 xc:none \
    -fill "$navy" -stroke none -draw "path '$shield'" \
    -fill none -stroke white -strokewidth 10 -draw "path '$inner'" \
    -stroke none -fill white -font "$font" -pointsize 300 \
    -gravity NorthWest -annotate +168+40 'Z' \
    -fill "$teal" -draw "path 'M 112,370 C 190,342 300,342 378,370 L 368,392 C 292,366 198,366 122,392 Z'" \
    -fill "$navy" -pointsize 360 -annotate +540+30 'Zemvora' \
    -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt \
    -strip \
    "PNG32:$out"

echo "make-logo: wrote $out"
