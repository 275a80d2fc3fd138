#!/usr/bin/env bash
# Draws the program's artwork: res/Tolvarin.ico (16, 32, 48 and 256 pixels), the same icon as
# PNG files from 16 to 256 pixels in res/icons/, and res/logo.bmp (185x65, 24-bit). Needs
# ImageMagick 6.
# The motif: a handheld collector with a record list on its screen and an orange download badge.
# Run it from anywhere; it writes next to itself. The output is committed, so the build does not
# need ImageMagick.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font_bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
font_book=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# The device on a 192-unit canvas, drawn k times as large (k=4: 768 pixels) and scaled down for
# smooth edges at every icon size.
device() {
  local k=$1
  s() { local out=() v; for v in "$@"; do out+=($((v * k))); done; echo "${out[*]}"; }
  read -r a b c d e f <<<"$(s 40 6 146 186 20 20)"
  local body="roundrectangle $a,$b $c,$d $e,$f"
  convert -size "$((192 * k))x$((192 * k))" xc:none \
    -fill '#26394d' -stroke '#101b26' -strokewidth $((5 * k)) -draw "$body" \
    -stroke none -fill '#3b556f' -draw "roundrectangle $(s 50 16 | tr ' ' ,) $(s 136 100 | tr ' ' ,) $(s 10 10 | tr ' ' ,)" \
    -fill '#8fe0cf' -draw "roundrectangle $(s 56 22 | tr ' ' ,) $(s 130 94 | tr ' ' ,) $(s 6 6 | tr ' ' ,)" \
    -fill '#1f5d63' \
      -draw "rectangle $(s 64 32 | tr ' ' ,) $(s 122 39 | tr ' ' ,)" -draw "rectangle $(s 64 47 | tr ' ' ,) $(s 112 54 | tr ' ' ,)" \
      -draw "rectangle $(s 64 62 | tr ' ' ,) $(s 118 69 | tr ' ' ,)" -draw "rectangle $(s 64 77 | tr ' ' ,) $(s 100 84 | tr ' ' ,)" \
    -fill '#c7d3de' \
      -draw "roundrectangle $(s 56 112 | tr ' ' ,) $(s 78 128 | tr ' ' ,) $(s 4 4 | tr ' ' ,)" \
      -draw "roundrectangle $(s 82 112 | tr ' ' ,) $(s 104 128 | tr ' ' ,) $(s 4 4 | tr ' ' ,)" \
      -draw "roundrectangle $(s 108 112 | tr ' ' ,) $(s 130 128 | tr ' ' ,) $(s 4 4 | tr ' ' ,)" \
      -draw "roundrectangle $(s 56 136 | tr ' ' ,) $(s 78 152 | tr ' ' ,) $(s 4 4 | tr ' ' ,)" \
      -draw "roundrectangle $(s 82 136 | tr ' ' ,) $(s 104 152 | tr ' ' ,) $(s 4 4 | tr ' ' ,)" \
      -draw "roundrectangle $(s 56 160 | tr ' ' ,) $(s 78 176 | tr ' ' ,) $(s 4 4 | tr ' ' ,)" \
    -fill '#f08a24' -stroke '#ffffff' -strokewidth $((8 * k)) -draw "circle $(s 146 146 | tr ' ' ,) $(s 146 186 | tr ' ' ,)" \
    -stroke none -fill '#ffffff' \
      -draw "rectangle $(s 138 118 | tr ' ' ,) $(s 154 146 | tr ' ' ,)" \
      -draw "polygon $(s 124 142 | tr ' ' ,) $(s 168 142 | tr ' ' ,) $(s 146 170 | tr ' ' ,)" \
    "$2"
}
device 1 "$work/device.png"
device 4 "$work/device-large.png"

# Icons of every size a desktop or Windows asks for: res/icons/tolvarin-<N>.png (the Linux
# hicolor theme) and the Windows icon with 16, 32, 48 and 256 pixel images.
mkdir -p "$here/icons"
for n in 16 24 32 48 64 128 256; do
  convert "$work/device-large.png" -filter Lanczos -resize "${n}x${n}" -depth 8 -strip PNG32:"$here/icons/tolvarin-$n.png"
done
convert "$here/icons/tolvarin-16.png" "$here/icons/tolvarin-32.png" "$here/icons/tolvarin-48.png" \
  "$here/icons/tolvarin-256.png" "$here/Tolvarin.ico"

# Logo: 185x65 on a blue band, the device at the left, the name and the device line at the right.
convert -size 65x185 gradient:'#2e6fa3'-'#173a5c' -rotate -90 \
  \( "$work/device.png" -filter Lanczos -resize 54x54 \) -geometry +7+6 -composite \
  -fill '#f08a24' -draw 'rectangle 70,44 176,46' \
  -font "$font_bold" -pointsize 24 -fill '#ffffff' -annotate +68+34 'Tolvarin' \
  -font "$font_book" -pointsize 10 -fill '#cfe2f3' -annotate +70+58 'MERIDOX Download' \
  -alpha off -type TrueColor -depth 8 BMP3:"$here/logo.bmp"


echo "wrote $here/Tolvarin.ico, $here/icons/ and $here/logo.bmp"
