#!/usr/bin/env bash
# Renders the PNG sizes of the icon from orvikta.svg (ImageMagick). The PNGs
# are committed, so building needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
for s in 16 22 24 32 48 64 128 256; do
  convert -background none orvikta.svg -resize "${s}x${s}" "PNG32:orvikta-$s.png"
done
