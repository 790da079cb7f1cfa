#!/usr/bin/env bash
# Draws the application icons into icons/ with ImageMagick: a teal rounded
# square holding a white photo card (sun and hills). Each size is drawn at
# its own resolution, so small sizes stay crisp, and with a margin, so the
# corner pixels stay fully transparent. The PNGs are committed; run this
# only to change the picture.
#
#   tools/make_icons.sh [convert]
set -euo pipefail

convert=${1:-convert}
out=$(cd "$(dirname "$0")/.." && pwd)/icons

# draw <pixels> <file>: every coordinate is a fraction of the side.
draw() {
  local s=$1 file=$2
  local f
  f() { awk -v s="$s" -v v="$1" 'BEGIN { printf "%.2f", s * v }'; }
  "$convert" -size "${s}x${s}" xc:none \
    -fill '#1c6e78' -draw "roundrectangle $(f 0.0625),$(f 0.0625) $(f 0.9375),$(f 0.9375) $(f 0.19),$(f 0.19)" \
    -fill '#ffffff' -draw "roundrectangle $(f 0.22),$(f 0.25) $(f 0.78),$(f 0.75) $(f 0.06),$(f 0.06)" \
    -fill '#f5a623' -draw "circle $(f 0.62),$(f 0.39) $(f 0.685),$(f 0.39)" \
    -fill '#2a9d8f' -draw "polygon $(f 0.27),$(f 0.70) $(f 0.43),$(f 0.45) $(f 0.56),$(f 0.62) $(f 0.63),$(f 0.53) $(f 0.73),$(f 0.70)" \
    -strip -define png:color-type=6 -define png:bit-depth=8 "PNG32:$out/$file"
}

for s in 16 32 48 64 128 512; do draw "$s" "${s}x${s}.png"; done
draw 256 "128x128@2x.png"
