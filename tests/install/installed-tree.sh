#!/usr/bin/env bash
# The installed programs on their own: `cmake --install` of the build folder into a temporary
# root (DESTDIR), the tree then moved to another folder, and the moved tolvarin runs an
# unattended station against the moved meridox-sim to a complete download, first with its
# window (which tolvarin starts from the libexec folder), then in its station mode with no
# display at all. The library must come from the moved tree (the run paths are relative; ldd
# and the running program's own mappings show where it was found), never from the build
# folder; tolvarin itself must not need Qt's graphics or widgets, nor X.
#
#   bash tests/install/installed-tree.sh CMAKE BUILD_FOLDER VERSION
set -uo pipefail
cmake=$1
build=$(realpath -- "$2")
version=$3
records=200
# shellcheck source=../../scripts/unattended-station.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/unattended-station.sh"

work=$(mktemp -d -t tolvarin-installed.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  for log in "$work"/station/*.log; do
    [ -f "$log" ] && { echo "--- ${log##*/}"; tail -n 20 "$log"; }
  done
  exit 1
}

# Install, then move the tree: whatever still pointed into the build folder or the temporary
# root would be found no more.
DESTDIR=$work/root "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
mv "$work/root/usr" "$work/moved"
rm -rf "$work/root"
tree=$work/moved
tolvarin=$tree/bin/tolvarin
window=$tree/libexec/tolvarin/tolvarin-window
sim=$tree/bin/meridox-sim
{ [ -x "$tolvarin" ] && [ -x "$sim" ]; } || fail "the programs are not in bin/: $(ls "$tree/bin" 2>&1)"
[ -x "$window" ] || fail "the window program is not in libexec/tolvarin/: $(ls -R "$tree/libexec" 2>&1)"

unset LD_LIBRARY_PATH LD_PRELOAD

for program in "$tolvarin" "$window"; do
  # The run path is relative to the program; no absolute folder in it.
  runpath=$(readelf -d "$program" | sed -nE 's/.*\((RPATH|RUNPATH)\).*\[(.*)\]/\2/p')
  # The loader's $ORIGIN, literally.
  # shellcheck disable=SC2016
  case $runpath in
    '$ORIGIN/'*) ;;
    *) fail "${program##*/}'s run path is '$runpath', not relative to \$ORIGIN" ;;
  esac
  [[ $runpath != *:/* && $runpath != /* ]] || fail "${program##*/}'s run path names an absolute folder: $runpath"

  # ldd finds the library inside the moved tree.
  found=$(ldd "$program" | awk '$1 == "libmeridox.so.1" { print $3 }')
  [ -n "$found" ] || fail "ldd does not find libmeridox.so.1 for ${program##*/}: $(ldd "$program" | grep -i meridox)"
  found=$(realpath -- "$found")
  [[ $found == "$tree"/* ]] || fail "ldd finds libmeridox.so.1 for ${program##*/} at $found, outside the installed tree"
done

# tolvarin runs where there is no display and no X library: Qt's core only.
graphics=$(ldd "$tolvarin" | grep -E 'libQt6(Gui|Widgets)|libX11|libxcb|libGL[.X]|libOpenGL|libEGL|libwayland' | awk '{ print $1 }')
[ -z "$graphics" ] || fail "tolvarin needs libraries of a display: ${graphics//$'\n'/ }"

out=$("$tolvarin" --version) || fail "tolvarin --version failed"
[ "$out" = "tolvarin $version" ] || fail "tolvarin --version printed '$out', not 'tolvarin $version'"
out=$("$sim" --version) || fail "meridox-sim --version failed"
[ "$out" = "meridox-sim $version" ] || fail "meridox-sim --version printed '$out'"

# An unattended station: private settings and port links, its own working folder.
station=$work/station
mkdir -p "$station" "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen
memory=$station/device-memory.txt
output=$station/MERIDOXData.txt
for i in $(seq 1 "$records"); do
  printf '%05d;2026-12-16;08:%02d:%02d;Halle 2;%d.%d;OK\n' "$i" $((i / 60 % 60)) $((i % 60)) $((15 + i % 12)) $((i % 10))
done >"$memory"
sed 's/$/\r/' "$memory" >"$work/expected.txt"

start_simulator "$sim" 7 "$memory" "$station/sim.log"
started=$?
pids+=("$simulator_pid")
[ "$started" -eq 0 ] || fail "meridox-sim did not get ready"
write_station_ini "$station/Tolvarin.ini" 7 "$output"

(cd "$station" && exec "$tolvarin") >"$station/tolvarin.log" 2>&1 &
tool=$!
pids+=("$tool")

# While it runs, the library it has mapped is the moved tree's.
mapped=""
deadline=$((SECONDS + 60 + records / 10))
until [ -f "$output" ] && [ ! -s "$memory" ]; do
  kill -0 "$tool" 2>/dev/null || fail "tolvarin ended before the download was complete"
  [ "$SECONDS" -lt "$deadline" ] || fail "the download did not complete in time"
  [ -n "$mapped" ] || mapped=$(awk '$6 ~ /libmeridox/ { print $6; exit }' "/proc/$tool/maps" 2>/dev/null)
  sleep 0.2
done
[ -n "$mapped" ] || mapped=$(awk '$6 ~ /libmeridox/ { print $6; exit }' "/proc/$tool/maps" 2>/dev/null)
[[ $mapped == "$tree"/lib/* ]] || fail "the running program mapped '${mapped:-no libmeridox}', not the moved tree's library"
if grep -F -- "$build/" "/proc/$tool/maps" >/dev/null; then
  fail "the running program mapped files of the build folder: $(grep -F -- "$build/" "/proc/$tool/maps" | head -n 3)"
fi

cmp "$output" "$work/expected.txt" || fail "the downloaded file differs from the device's records"
# The window stays open after its download: it is closed before the station mode runs.
kill "$tool" 2>/dev/null
wait "$tool" 2>/dev/null

# The station mode: no display of any kind; one download, then it exits 0. The file is replaced
# only because --overwrite answers the question Yes.
sed 's/\r$//' "$work/expected.txt" >"$memory"
(cd "$station" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tolvarin" --station --overwrite) \
  >"$station/station.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "tolvarin --station exited $status: $(tail -n 5 "$station/station.log")"
grep -qx ' Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 7' "$station/station.log" ||
  fail "tolvarin --station did not report the complete download: $(tail -n 5 "$station/station.log")"
cmp "$output" "$work/expected.txt" || fail "the file of the station mode differs from the device's records"
# Its output is a file, not a terminal: of the progress only the first record, each tenth and the
# last (11 lines), not one line per record.
progress=$(grep -c '^ Download (' "$station/station.log")
{ [ "$progress" -le 11 ] && grep -qx " Download ($records/$records)" "$station/station.log"; } ||
  fail "tolvarin --station printed $progress progress lines into a file: not at most one per tenth with the last"
[ ! -s "$memory" ] || fail "the station mode left the device memory full"

# The docking station: the service template passes systemd's check, the udev rule starts it only
# while the configuration exists, and the template's command, with the example configuration's
# variables set for this station, is the station mode in that folder. (setpriv's part, which
# takes the user's identity and environment, is checked by its own options alone: it would take
# this test's ports folder away.)
unit=$tree/lib/systemd/system/tolvarin-station@.service
example=$tree/etc/tolvarin/station.conf
rules=("$tree"/lib/udev/rules.d/*.rules)
rule=${rules[0]}
[ -f "$unit" ] || fail "no service template tolvarin-station@.service in lib/systemd/system"
[ -f "$example" ] || fail "no station.conf in etc/tolvarin"
grep -qx 'STATION=no' "$example" || fail "the installed station.conf does not switch the station off"
conf=$(sed -nE 's/^ConditionPathExists=(.*)$/\1/p' "$unit")
# (Its folder is the configured prefix's: /etc for the package.)
[[ $conf == /*etc/tolvarin/station.conf ]] || fail "the service is not conditioned on the station's configuration: '$conf'"
grep -qF "EnvironmentFile=$conf" "$unit" || fail "the service does not read $conf"
grep -v '^#' "$rule" | grep -F 'TEST=="'"$conf"'"' | grep -F 'ENV{SYSTEMD_WANTS}+="tolvarin-station@%k.service"' |
  grep -qF 'ATTRS{idVendor}=="10c4"' || fail "the udev rule does not start the station for CP210x adapters only while $conf exists"
if command -v systemd-analyze >/dev/null; then
  cp "$unit" "$work/tolvarin-station@.service"
  systemd-analyze verify --man=no "$work/tolvarin-station@ttyUSB0.service" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$work/verify.log")"
fi
# The example configuration's variables, set for this station.
(
  set -a
  # shellcheck source=/dev/null
  . "$example"
  # Read by the expansion below, through eval and by name.
  # shellcheck disable=SC2034
  TOLVARIN_STATION_FOLDER=$station
  # shellcheck disable=SC2034
  TOLVARIN_STATION_OPTIONS="--overwrite --trace $station/trace.log"
  command=$(sed -n 's/^ExecStart=//p' "$unit")
  # The instance is the tty that udev started it for: here the simulator's.
  instance=$(sed -n 's|^ready COM7 /dev/||p' "$station/sim.log")
  command=${command//%I/$instance}
  # systemd's expansion: ${NAME} is one word, $NAME is split at blanks.
  words=()
  for word in $command; do
    # The patterns hold a literal "${"; a variable named by the word is split as systemd does.
    # shellcheck disable=SC2016,SC2206
    case $word in
      *'${'*) word=$(eval "printf '%s' \"$word\"") && words+=("$word") ;;
      '$'*) name=${word#\$}; words+=(${!name}) ;;
      *) words+=("$word") ;;
    esac
  done
  [ "${words[0]##*/}" = setpriv ] || { echo "the command does not begin with setpriv: ${words[*]}"; exit 1; }
  setpriv_options=("${words[@]:1:4}")
  [ "${words[5]##*/}" = tolvarin ] && [ "${words[6]}" = --station ] || { echo "the command runs ${words[*]:5}"; exit 1; }
  [ "${setpriv_options[*]}" = "--reuid=$TOLVARIN_STATION_USER --regid=$TOLVARIN_STATION_GROUP --init-groups --reset-env" ] ||
    { echo "setpriv gets the options ${setpriv_options[*]}"; exit 1; }
  if [ "$(id -u)" -eq 0 ]; then
    "${words[0]}" --reuid=root --regid=root --init-groups --reset-env true || { echo "setpriv refuses its options"; exit 1; }
  fi
  sed 's/\r$//' "$work/expected.txt" >"$memory"
  (cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tolvarin" "${words[@]:6}") >"$station/service.log" 2>&1 ||
    { echo "the service's command '${words[*]:6}' exited $?: $(tail -n 3 "$station/service.log")"; exit 1; }
  cmp -s "$output" "$work/expected.txt" || { echo "the service's download differs from the device's records"; exit 1; }
  grep -q 'initMERIDOXDll(7, 38400' "$station/trace.log" || { echo "the service's options did not reach tolvarin"; exit 1; }
) >"$work/service.out" 2>&1 || fail "the station's service: $(cat "$work/service.out")"

echo "installed tree: $records records downloaded byte for byte by $tolvarin (library $mapped) with its window, in its station mode and by the station's service command, version $version"
