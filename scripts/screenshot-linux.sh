#!/usr/bin/env bash
# Screenshot of the Linux window: runs the real program on a private X server (Xvfb) and saves
# the window as a PNG.
#
#   scripts/screenshot-linux.sh OUTPUT.png [TOLVARIN]
#
# TOLVARIN is the program to run (default: build/linux/bin/tolvarin of this checkout). It runs in
# a scratch folder with its own home and settings, so nothing of the user's is read or written,
# and with a site file that turns the start-up search off: no serial port of the machine is
# probed. Needs xvfb, xdotool, x11-utils (xwininfo) and imagemagick.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 OUTPUT.png [TOLVARIN]" >&2
  exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=$(realpath -m "$1")
program=$(realpath -m "${2:-$repo/build/linux/bin/tolvarin}")
[[ -x $program ]] || { echo "no program at $program (build it first)" >&2; exit 1; }
for tool in xvfb-run xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/work"
printf 'searchAndConnectOnStartup=no\n' >"$scratch/work/Tolvarin.ini"

# Runs inside the X server's session: start, wait for the window, capture, stop.
capture() {
  local program=$1 output=$2 window pid geometry
  "$program" &
  pid=$!
  if ! window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tolvarin [0-9.]+$' | head -n 1); then
    kill "$pid" 2>/dev/null || true
    echo "the window did not appear" >&2
    return 1
  fi
  sleep 1  # let the first paint reach the server
  geometry=$(xwininfo -id "$window" | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF}
    END {printf "%dx%d+%d+%d", w, h, x, y}')
  import -window root -crop "$geometry" +repage "$output"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$output: window $geometry"
}
cd "$scratch/work" || exit 1
HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config QT_QPA_PLATFORM=xcb \
  xvfb-run --auto-servernum --server-args='-screen 0 1024x768x24 -dpi 96' \
  bash -c "$(declare -f capture)"'; capture "$@"' capture "$program" "$output"
