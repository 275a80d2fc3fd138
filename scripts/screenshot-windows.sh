#!/usr/bin/env bash
# Screenshot of the Windows window: runs Tolvarin.exe (the x86_64 build) under Wine on a private
# X server (Xvfb) at a chosen DPI and saves the window as a PNG.
#
#   scripts/screenshot-windows.sh OUTPUT.png [DPI [TOLVARIN_EXE]]
#
# DPI is Wine's screen resolution (96 = 100 %, 144 = 150 %; default 96). TOLVARIN_EXE defaults
# to build/win64/bin/Tolvarin.exe of this checkout. The program runs in a Wine prefix of its own
# for each DPI (~/.local/share/tolvarin-wine-screenshot-gui-dpi<DPI>), in a scratch folder with a site file that turns the
# start-up search off: no serial port is probed. Needs wine64, xvfb, xdotool, x11-utils
# (xwininfo) and imagemagick.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
  echo "usage: $0 OUTPUT.png [DPI [TOLVARIN_EXE]]" >&2
  exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=$(realpath -m "$1")
dpi=${2:-96}
program=$(realpath -m "${3:-$repo/build/win64/bin/Tolvarin.exe}")
[[ $dpi =~ ^[0-9]+$ ]] || { echo "DPI must be a number: $dpi" >&2; exit 2; }
[[ -f $program ]] || { echo "no program at $program (build the win64 preset first)" >&2; exit 1; }
for tool in Xvfb xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# shellcheck source=../tests/win/gui.bash
. "$repo/tests/win/gui.bash"
export TOLVARIN_WINEPREFIX=${TOLVARIN_WINEPREFIX:-$HOME/.local/share/tolvarin-wine-screenshot}
export TOLVARIN_WINE_DPI=$dpi
# Room for the window at 200 %.
export TOLVARIN_XVFB_SCREEN=1920x1200x24
scratch=$(mktemp -d)
pid=
finish() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  stop_xvfb
  rm -rf "$scratch"
}
trap finish EXIT
printf 'searchAndConnectOnStartup=no\r\n' >"$scratch/Tolvarin.ini"

start_xvfb
use_gui_prefix

(cd "$scratch" && exec "$wine_run" "$program") 2>/dev/null &
pid=$!
window=
find_window() { window=$(xdotool search --onlyvisible --name "^${window_title//./\\.}\$" 2>/dev/null | head -n1); [[ -n $window ]]; }
wait_for 300 find_window || { echo "the window did not appear" >&2; exit 1; }
sleep 1  # let the first paint reach the server
geometry=$(xwininfo -id "$window" | awk '
  /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF}
  END {printf "%dx%d+%d+%d", w, h, x, y}')
mkdir -p "$(dirname "$output")"
import -window root -crop "$geometry" +repage "$output"
echo "$output: window $geometry at $dpi DPI"
