#!/usr/bin/env bash
# Renders the PNG sizes of the icon (ImageMagick): 16 pixels from its own
# pixel drawing, orvikta-16.xpm (a reduction of the large drawing blurs at that
# size), the others from orvikta.svg (needs librsvg2-bin). The PNGs are
# committed, so building needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
convert orvikta-16.xpm PNG32:orvikta-16.png
for s in 22 24 32 48 64 128 256; do
  convert -background none orvikta.svg -resize "${s}x${s}" "PNG32:orvikta-$s.png"
done
