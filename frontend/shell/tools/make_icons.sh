#!/usr/bin/env bash
# Renders the program icon from its SVG into the hicolor sizes a Linux launcher looks up:
#   make_icons.sh SOURCE.svg OUT_DIR  ->  OUT_DIR/hicolor/{16..256}x…/apps/com.velk.carrel.png
# gdk-pixbuf's SVG loader does the drawing (the same one GTK uses for icons).
set -euo pipefail
svg=$1 out=$2
for size in 16 24 32 48 64 128 256; do
  dir="$out/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  gdk-pixbuf-thumbnailer -s "$size" "$svg" "$dir/com.velk.carrel.png"
done
