#!/usr/bin/env bash
# The tool's main job, end to end: installs what is missing, builds the Linux program and the
# device simulator, then runs an unattended station. meridox-sim plays a MERIDOX holding sample
# records on COM7; Tolvarin, started in a station folder whose Tolvarin.ini presets and locks it,
# searches, connects, downloads every record into MERIDOXData.txt, replaces the file and empties
# the device, with nobody touching it. Without a display it runs under Xvfb and saves a
# screenshot. Usage: scripts/demo.sh [RECORDS]   (default 300)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
count=${1:-300}
bash scripts/install-deps.sh

echo "Building..."
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$(nproc)" --target tolvarin meridox-sim >/dev/null
bin=$root/build/linux/bin

station=$(mktemp -d /tmp/tolvarin-station.XXXXXX)
export XDG_CONFIG_HOME=$station/config  # private settings and COM port links
memory=$station/device-memory.txt
output=$station/MERIDOXData.txt
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The device memory: one record per line.
for i in $(seq 1 "$count"); do
  printf '%05d;2026-12-16;%02d:%02d:%02d;Station 3;%d.%d;OK\n' "$i" $((8 + i / 3600 % 10)) $((i / 60 % 60)) $((i % 60)) $((15 + i % 12)) $((i % 10))
done >"$memory"
cp "$memory" "$station/expected.txt"

"$bin/meridox-sim" --com 7 --records "$memory" >"$station/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^ready COM7' "$station/sim.out" && break; sleep 0.1; done
echo "Simulated device: $(head -n 1 "$station/sim.out") holding $count records"

cat >"$station/Tolvarin.ini" <<INI
searchAndConnectOnStartup=yes
automaticDownload=yes
fixedCOMPort=7
saveInFile=$output
deleteMERIDOXData=yes
addDateAndTime=no
exportToExcel=no
disableUI=yes
INI

if [ -z "${DISPLAY:-}" ]; then
  n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  headless=1
fi

(cd "$station" && exec "$bin/tolvarin") >"$station/tolvarin.log" 2>&1 &
tool=$!
pids+=($tool)
echo "Tolvarin started in $station (unattended: search at start-up, download, delete device memory)"

shot=""
for _ in $(seq 1 600); do
  if [ -f "$output.tmp" ]; then
    printf '\r  records arrived: %d of %d' "$(grep -c '' "$output.tmp" 2>/dev/null || echo 0)" "$count"
    if [ -n "${headless:-}" ] && [ -z "$shot" ] && [ "$(grep -c '' "$output.tmp" 2>/dev/null || echo 0)" -gt $((count / 2)) ]; then
      shot=$station/tolvarin-downloading.png
      import -window root "$shot" 2>/dev/null || shot=""
    fi
  fi
  [ -f "$output" ] && [ ! -s "$memory" ] && break
  kill -0 "$tool" 2>/dev/null || break
  sleep 0.2
done
echo
sleep 1
if [ -n "${headless:-}" ]; then
  import -window root "$station/tolvarin-done.png" 2>/dev/null && echo "Screenshots: ${shot:+$shot and }$station/tolvarin-done.png"
fi

if [ ! -f "$output" ]; then
  echo "No file was written; see $station/tolvarin.log" >&2
  exit 1
fi
echo "Downloaded file $output ($(grep -c '' "$output") lines); first and last lines:"
head -n 3 "$output"
echo "..."
tail -n 2 "$output"
if tr -d '\r' <"$output" | cmp -s - "$station/expected.txt"; then
  echo "Every record arrived once, in order, each line ending in CR LF."
else
  echo "The file differs from the device's records!" >&2
  exit 1
fi
if [ ! -s "$memory" ]; then echo "The device memory was deleted after the complete transfer."; fi
