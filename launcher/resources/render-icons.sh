#!/usr/bin/env bash
# Renders the icon images that are linked into the executable. The PNG files
# are committed, so a build needs no renderer: run this only after changing an
# SVG, then commit the SVG and the PNG files together.
#
# 256, 128, 64 and 48 pixels come from icon.svg; 32, 24 and 16 pixels each
# have a drawing of their own, laid on that size's pixel grid (icon-32.svg,
# ...), because the large drawing scaled down turns into a blur there.
#
# Every image stays 8-bit RGBA (PNG colour type 6): the optimiser may only
# recompress, never reduce the colour type or bit depth, since the icon group
# declares 32 bits per pixel for each image. Metadata chunks are dropped.
#
# Needs rsvg-convert (librsvg2-bin), optipng and zopflipng (zopfli): Debian
# packages.
set -euo pipefail
cd "$(dirname "$0")"

for tool in rsvg-convert optipng zopflipng; do
  command -v "$tool" >/dev/null || { echo "render-icons.sh: $tool is missing (apt-get install librsvg2-bin optipng zopfli)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Bytes 24 and 25 of a PNG file are the IHDR bit depth and colour type.
is_rgba8() { [ "$(od -An -tu1 -j24 -N2 "$1" | tr -s ' ')" = " 8 6" ]; }

for size in 256 128 64 48 32 24 16; do
  drawing=icon.svg
  [ -f "icon-$size.svg" ] && drawing=icon-$size.svg
  rsvg-convert --width "$size" --height "$size" --format png --output "icon-$size.png" "$drawing"
  optipng -quiet -o7 -nx -strip all "icon-$size.png"
  # zopflipng squeezes out another tenth but chooses the colour type itself:
  # its result is kept only when it is still 8-bit RGBA.
  rm -f "$work/icon.png"
  zopflipng -y -m --filters=01234me "icon-$size.png" "$work/icon.png" >/dev/null
  if is_rgba8 "$work/icon.png"; then mv "$work/icon.png" "icon-$size.png"; fi
  if ! is_rgba8 "icon-$size.png"; then
    echo "render-icons.sh: icon-$size.png is not 8-bit RGBA" >&2
    exit 1
  fi
  printf '%-13s %6d bytes  from %s\n' "icon-$size.png" "$(stat -c %s "icon-$size.png")" "$drawing"
done
