#!/usr/bin/env bash
# The tool's main job, end to end: installs what is missing, builds the Linux program and the
# device simulator (the demo preset, build/demo), then runs an unattended station. meridox-sim
# plays a MERIDOX holding sample records on COM7; Tolvarin, started in a station folder whose
# Tolvarin.ini presets and locks it, searches, connects, downloads every record into
# MERIDOXData.txt, replaces the file and empties the device, with nobody touching it. Without a
# display it runs under a private Xvfb and saves screenshots.
#
#   bash scripts/demo.sh [RECORDS]      (default 300; from any folder, as root or with sudo)
#
# Exits non-zero with a message when the build fails, when the program or the simulator ends too
# early, or when the download does not complete in time. Everything the demo makes besides the
# build lives in its station folder (under $TMPDIR or /tmp): the program and the simulator get a
# home and XDG folders there, so that the user's own settings, port links and journal of
# downloads are neither read nor written. The folder stays for its file, logs, journal and
# screenshots; every background process is ended on exit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$(pwd)
# shellcheck source=unattended-station.sh
source scripts/unattended-station.sh
count=${1:-300}
if ! [[ $count =~ ^[1-9][0-9]{0,5}$ ]]; then
  echo "usage: bash scripts/demo.sh [RECORDS]   (1 to 999999, default 300)" >&2
  exit 2
fi

fail() {
  printf '\n' >&2
  echo "Demo failed: $*" >&2
  exit 1
}

# count_lines FILE: prints the number of lines in FILE; 0 while FILE is missing or empty (grep
# prints 0 and fails then, or fails without printing).
count_lines() {
  local n
  n=$(grep -c '' "$1" 2>/dev/null) || true
  echo "${n:-0}"
}

pids=()
# Ends every background process, the program first: politely, then for good after 5 s.
cleanup() {
  local i p alive
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for i in $(seq 1 50); do
    alive=""
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ -n "$alive" ] || return 0
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# show_progress LABEL COMMAND...: runs COMMAND (a function that prints the progress so far, or
# nothing) every second while the step in the foreground runs, and prints LABEL, its output and
# the time so far: on a terminal as one line that counts up, in a log every 10 s. Started in the
# background; the caller ends it.
show_progress() {
  local label=$1 began=$SECONDS next=0 done_so_far
  shift
  while sleep 1; do
    done_so_far=$("$@" 2>/dev/null) || true
    if [ -t 1 ]; then
      printf '\r  %s%s, %d s ' "$label" "${done_so_far:+: $done_so_far}" $((SECONDS - began))
    elif [ "$SECONDS" -ge "$next" ]; then
      printf '  %s%s, %d s\n' "$label" "${done_so_far:+: $done_so_far}" $((SECONDS - began))
      next=$((SECONDS + 10))
    fi
  done
}

# ninja's last "[n/N]" in the build log, as "step n of N".
build_step() {
  sed -n 's|^\[\([0-9]*\)/\([0-9]*\)\].*|step \1 of \2|p' "$log" | tail -n 1
}

echo "Checking the packages the demo needs (installing the missing ones takes about a minute)..."
bash scripts/install-deps.sh demo

echo "Building the program and the simulator (build/demo; about 1.5 minutes on 2 cores)..."
mkdir -p build/demo
log=$root/build/demo/demo-build.log
: >"$log"
show_progress "building" build_step &
progress=$!
pids+=("$progress")
built=0
{ cmake --preset demo && cmake --build --preset demo -j"$(nproc)"; } >"$log" 2>&1 || built=$?
kill "$progress" 2>/dev/null || true
wait "$progress" 2>/dev/null || true
pids=()
if [ -t 1 ]; then printf '\n'; fi
if [ "$built" -ne 0 ]; then
  tail -n 30 "$log" >&2
  fail "the build failed; the whole log is $log"
fi
bin=$root/build/demo/bin

station=$(mktemp -d -t tolvarin-station.XXXXXX)
# On the user's own display the program needs the user's X authority, which X finds in the home.
if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
  export XAUTHORITY=$HOME/.Xauthority
fi
# The program's and the simulator's settings, COM port links, journal of downloads, documents
# folder and caches: all in the station folder.
export HOME=$station/home XDG_CONFIG_HOME=$station/config XDG_STATE_HOME=$station/state \
  XDG_CACHE_HOME=$station/cache XDG_DATA_HOME=$station/data
mkdir -p "$HOME"
memory=$station/device-memory.txt
output=$station/MERIDOXData.txt
journal=$XDG_STATE_HOME/Quenbrook/Tolvarin/downloads.log

# The device memory: one record per line.
for i in $(seq 1 "$count"); do
  printf '%05d;2026-12-16;%02d:%02d:%02d;Station 3;%d.%d;OK\n' "$i" $((8 + i / 3600 % 10)) $((i / 60 % 60)) $((i % 60)) $((15 + i % 12)) $((i % 10))
done >"$memory"
# What the file must hold afterwards: the same records, each line ending in CR LF.
sed 's/$/\r/' "$memory" >"$station/expected.txt"

started=0
start_simulator "$bin/meridox-sim" 7 "$memory" "$station/sim.out" || started=$?
sim=$simulator_pid
pids+=("$sim")
[ "$started" -eq 0 ] || fail "meridox-sim did not start: $(cat "$station/sim.out")"
echo "Simulated device: $(head -n 1 "$station/sim.out") holding $(count_lines "$memory") records"

write_station_ini "$station/Tolvarin.ini" 7 "$output"

headless=""
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display itself and writes its number once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$station/xvfb.display" >"$station/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 1 100); do
    [ -s "$station/xvfb.display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  n=$(head -n 1 "$station/xvfb.display")
  [[ $n =~ ^[0-9]+$ ]] || fail "Xvfb did not start; see $station/xvfb.log"
  export DISPLAY=":$n" QT_QPA_PLATFORM=xcb
  headless=1
fi

(cd "$station" && exec "$bin/tolvarin") >"$station/tolvarin.log" 2>&1 &
tool=$!
pids+=("$tool")
echo "Tolvarin started in $station (unattended: search at start-up, download, delete device memory)"

finished() { [ -f "$output" ] && [ ! -s "$memory" ]; }
limit=$((60 + count / 10))
deadline=$((SECONDS + limit))
shown=-1
next_line=0
shot=""
until finished; do
  arrived=$(count_lines "$output.tmp")
  # On a terminal one line counts up; in a log a line every few seconds.
  if [ -t 1 ] && [ "$arrived" != "$shown" ]; then
    printf '\r  records arrived: %d of %d' "$arrived" "$count"
    shown=$arrived
  elif [ ! -t 1 ] && [ "$SECONDS" -ge "$next_line" ]; then
    printf '  records arrived: %d of %d\n' "$arrived" "$count"
    next_line=$((SECONDS + 5))
  fi
  if [ -n "$headless" ] && [ -z "$shot" ] && [ "$arrived" -gt $((count / 2)) ]; then
    shot=$station/tolvarin-downloading.png
    import -window root "$shot" 2>/dev/null || shot=""
  fi
  if ! kill -0 "$tool" 2>/dev/null; then
    finished && break
    status=0
    wait "$tool" || status=$?
    fail "Tolvarin ended (exit status $status) before the download was complete; see $station/tolvarin.log"
  fi
  kill -0 "$sim" 2>/dev/null || fail "meridox-sim ended during the download; see $station/sim.out"
  [ "$SECONDS" -lt "$deadline" ] || fail "the download did not complete within $limit s; see $station/tolvarin.log"
  sleep 0.2
done
lines=$(count_lines "$output")
if [ -t 1 ]; then printf '\r'; fi
printf '  records arrived: %d of %d\n' "$lines" "$count"
sleep 1
if [ -n "$headless" ] && import -window root "$station/tolvarin-done.png" 2>/dev/null; then
  echo "Screenshots: ${shot:+$shot and }$station/tolvarin-done.png"
fi

echo "Downloaded file $output; first and last lines:"
head -n 3 "$output"
echo "..."
tail -n 2 "$output"
echo "Records: $count requested, $lines in the file."
cmp -s "$output" "$station/expected.txt" || fail "the file differs from the device's records (expected: $station/expected.txt)"
echo "Every record arrived once, in order, each line ending in CR LF."
echo "The device memory was deleted after the complete transfer."
# The program notes the attempt once its worker has ended: below the journal's header line.
for _ in $(seq 1 50); do
  [ "$(count_lines "$journal")" -ge 2 ] && break
  sleep 0.1
done
if [ "$(count_lines "$journal")" -ge 2 ]; then
  echo "The journal of downloads in the station folder notes it ($journal):"
  tail -n 1 "$journal"
fi
