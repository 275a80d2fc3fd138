#!/usr/bin/env bash
# Draws the program's artwork: res/Tolvarin.ico (one 48x48 image, 24-bit colour with a 1-bit
# transparency mask) and res/logo.bmp (185x65, 24-bit). Needs ImageMagick 6 and python3.
# The motif: a handheld collector with a record list on its screen and an orange download badge.
# Run it from anywhere; it writes next to itself. The output is committed, so the build does not
# need ImageMagick.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font_bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
font_book=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# The device, drawn at four times the icon size and scaled down for smooth edges.
convert -size 192x192 xc:none \
  -fill '#26394d' -stroke '#101b26' -strokewidth 5 -draw 'roundrectangle 40,6 146,186 20,20' \
  -stroke none -fill '#3b556f' -draw 'roundrectangle 50,16 136,100 10,10' \
  -fill '#8fe0cf' -draw 'roundrectangle 56,22 130,94 6,6' \
  -fill '#1f5d63' \
    -draw 'rectangle 64,32 122,39' -draw 'rectangle 64,47 112,54' \
    -draw 'rectangle 64,62 118,69' -draw 'rectangle 64,77 100,84' \
  -fill '#c7d3de' \
    -draw 'roundrectangle 56,112 78,128 4,4' -draw 'roundrectangle 82,112 104,128 4,4' \
    -draw 'roundrectangle 108,112 130,128 4,4' \
    -draw 'roundrectangle 56,136 78,152 4,4' -draw 'roundrectangle 82,136 104,152 4,4' \
    -draw 'roundrectangle 56,160 78,176 4,4' \
  -fill '#f08a24' -stroke '#ffffff' -strokewidth 8 -draw 'circle 146,146 146,186' \
  -stroke none -fill '#ffffff' \
    -draw 'rectangle 138,118 154,146' -draw 'polygon 124,142 168,142 146,170' \
  "$work/device.png"

# Icon: 48x48. Pixels less than half covered become transparent through the mask; the rest are
# flattened onto the body colour so the scaled edge shows no halo.
convert "$work/device.png" -filter Lanczos -resize 48x48 -depth 8 "$work/icon48.png"
convert "$work/icon48.png" -depth 8 rgba:"$work/icon48.rgba"

# Logo: 185x65 on a blue band, the device at the left, the name and the device line at the right.
convert -size 65x185 gradient:'#2e6fa3'-'#173a5c' -rotate -90 \
  \( "$work/device.png" -filter Lanczos -resize 54x54 \) -geometry +7+6 -composite \
  -fill '#f08a24' -draw 'rectangle 70,44 176,46' \
  -font "$font_bold" -pointsize 24 -fill '#ffffff' -annotate +68+34 'Tolvarin' \
  -font "$font_book" -pointsize 10 -fill '#cfe2f3' -annotate +70+58 'MERIDOX Download' \
  -alpha off -type TrueColor -depth 8 BMP3:"$here/logo.bmp"

python3 - "$work/icon48.rgba" "$here/Tolvarin.ico" <<'PY'
import struct, sys

size = 48
rgba = open(sys.argv[1], "rb").read()
assert len(rgba) == size * size * 4

xor_rows, and_rows = [], []
for y in range(size):
    row = bytearray()
    mask_bits = 0
    for x in range(size):
        r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
        if a < 128:
            row += b"\0\0\0"
            mask_bits |= 1 << (size - 1 - x)
        else:
            # Partly covered edge pixels are blended onto the body colour.
            bg = (0x26, 0x39, 0x4d)
            r, g, b = ((c * a + k * (255 - a)) // 255 for c, k in zip((r, g, b), bg))
            row += bytes((b, g, r))
    xor_rows.append(bytes(row))                       # 144 bytes: already a multiple of 4
    and_rows.append(mask_bits.to_bytes(6, "big") + b"\0\0")  # 48 bits padded to 32-bit rows

# Bitmap rows are stored bottom-up; the header's height counts the image and the mask.
xor = b"".join(reversed(xor_rows))
mask = b"".join(reversed(and_rows))
header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, len(xor) + len(mask), 0, 0, 0, 0)
image = header + xor + mask
icondir = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(image), 6 + 16)
open(sys.argv[2], "wb").write(icondir + entry + image)
PY

echo "wrote $here/Tolvarin.ico and $here/logo.bmp"
