#!/usr/bin/env bash
# Draws Orvantine's icon art (a ring with an orbiting dot on a rounded tile) and writes every
# icon file of the build from it. Needs ImageMagick and python3. The outputs are committed; run
# this again only when the art changes.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# PNGs without time stamps, so a redraw of the same art gives the same bytes.
png_opts=(-define png:exclude-chunks=date,time,tIME -strip)

# The application tile at 1024 pixels: rounded square, ring, orbiting dot.
convert -size 1024x1024 xc:none \
  -fill '#1f3a5f' -draw 'roundrectangle 64,64 960,960 200,200' \
  -fill none -stroke '#f2b84b' -strokewidth 110 -draw 'circle 512,540 512,300' \
  -stroke none -fill '#7fd1c7' -draw 'circle 742,282 742,196' \
  "$tmp/tile.png"

# The tray glyph on a transparent ground, drawn at 8x and reduced to 22 pixels.
convert -size 176x176 xc:none \
  -fill none -stroke '#f2b84b' -strokewidth 26 -draw 'circle 84,96 84,40' \
  -stroke none -fill '#7fd1c7' -draw 'circle 140,36 140,14' \
  "$tmp/tray.png"

sizes=(16 32 48 64 128 256 512)
for s in "${sizes[@]}"; do
  convert "$tmp/tile.png" -filter Lanczos -resize "${s}x${s}" "${png_opts[@]}" "PNG32:$tmp/$s.png"
done

cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
convert "$tmp/tray.png" -filter Lanczos -resize 22x22 "${png_opts[@]}" PNG32:tray-icon.png
convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" icon.ico

# icon.icns: the PNG entries of the icon container, each a 4-byte type, a 4-byte big-endian
# length that counts its own header, then the PNG.
/usr/bin/python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256), ("ic09", 512)]
body = b""
for kind, size in entries:
    data = open(f"{tmp}/{size}.png", "rb").read()
    body += kind.encode() + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
