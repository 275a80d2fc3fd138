#!/usr/bin/env bash
# The programs' own options. --help and --version print to standard output and exit 0, also
# with no display at all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: a QApplication would
# abort there); an unknown option or argument prints the usage to standard error and exits 2,
# before any window or settings file exists. The station mode refuses arguments it cannot use
# with exit status 3, as early.
#
#   bash tests/linux/command-line.sh TOLVARIN MERIDOX_SIM VERSION
set -uo pipefail
tolvarin=$(realpath -- "$1")
sim=$(realpath -- "$2")
version=$3

work=$(mktemp -d -t tolvarin-command-line.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

# run DISPLAY_MODE STATUS STDOUT STDERR PROGRAM ARGUMENT...: runs the program and compares.
# DISPLAY_MODE: "none" (no display of any kind) or "offscreen" (Qt's offscreen platform).
# STDOUT and STDERR: "=TEXT" for exactly TEXT, "~REGEX" for an extended regular expression that
# some line must match, "" for nothing at all.
run() {
  local mode=$1 want_status=$2 want_out=$3 want_err=$4
  shift 4
  local env_=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work/home" XDG_CONFIG_HOME="$work/config")
  [ "$mode" = offscreen ] && env_+=(QT_QPA_PLATFORM=offscreen)
  rm -rf "${work:?}/home" "${work:?}/config"
  mkdir -p "$work/home" "$work/config"
  # A program that opened its window instead would wait for ever: the time limit ends it (124).
  (cd "$work/home" && exec timeout 20 "${env_[@]}" "$@") >"$work/out" 2>"$work/err"
  local status=$?
  local problems=()
  [ "$status" -eq "$want_status" ] || problems+=("exit status $status, not $want_status")
  compare "$work/out" "$want_out" || problems+=("standard output is not ${want_out:-empty}")
  compare "$work/err" "$want_err" || problems+=("standard error is not ${want_err:-empty}")
  # Nothing was started: no settings folder, no port links.
  [ -z "$(ls -A "$work/config")" ] || problems+=("it wrote $(cd "$work/config" && find . -mindepth 1 | head -n 3)")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: ($mode) ${*##*/}"
    return
  fi
  failures=$((failures + 1))
  echo "FAILED: ($mode) $*"
  printf '  %s\n' "${problems[@]}"
  echo "  standard output:"; sed 's/^/    /' "$work/out"
  echo "  standard error:"; sed 's/^/    /' "$work/err"
}

compare() {
  local file=$1 want=$2
  case $want in
    "") [ ! -s "$file" ] ;;
    =*) [ "$(cat "$file")" = "${want#=}" ] && [ "$(tail -c 1 "$file")" = "" ] ;;
    ~*) grep -Eq -- "${want#\~}" "$file" ;;
  esac
}

run none 0 "~^Usage: tolvarin " "" "$tolvarin" --help
run none 0 "~^  -h, --help " "" "$tolvarin" -h
run none 0 "=tolvarin $version" "" "$tolvarin" --version
# Qt's options before ours change nothing.
run none 0 "=tolvarin $version" "" "$tolvarin" -platform xcb --version
run none 2 "" "~^tolvarin: unknown option '--bogus'$" "$tolvarin" --bogus
run none 2 "" "~^Usage: tolvarin " "$tolvarin" --platform=offscreen
# The first option decides: an unknown one before --help is refused.
run none 2 "" "~unknown option '--bogus'" "$tolvarin" --bogus --help
# What Qt leaves over is refused once Qt has taken its own options (that needs a platform).
run offscreen 2 "" "~^tolvarin: unknown argument 'station'$" "$tolvarin" station
run offscreen 2 "" "~^tolvarin: unknown argument '-bogus'$" "$tolvarin" -style Fusion -bogus

# The station mode's arguments.
run none 3 "" "~^tolvarin: unknown option '--bogus'$" "$tolvarin" --station --bogus
run none 3 "" "~^tolvarin: more than one folder" "$tolvarin" --station "$work" "$work"
run none 3 "" "~^tolvarin: --trace needs a file$" "$tolvarin" --station --trace
run none 3 "" "~^tolvarin: cannot use the folder '$work/missing': No such file or directory$" "$tolvarin" --station "$work/missing"
run none 0 "~^  --overwrite " "" "$tolvarin" --station --help
run none 0 "~^  --port PORT " "" "$tolvarin" --station --help
run none 3 "" "~^tolvarin: --port needs a port$" "$tolvarin" --station --port
run none 3 "" "~^tolvarin: --port given twice$" "$tolvarin" --station --port COM3 --port COM4
run none 3 "" "~^tolvarin: --port: '$work/none' is neither COM<n> nor a serial port of this machine$" "$tolvarin" --station "$work" --port "$work/none"
run none 3 "" "~^tolvarin: --port: '/dev/null' is neither COM<n> nor a serial port" "$tolvarin" --station "$work" --port /dev/null
run none 3 "" "~^tolvarin: --wait needs a number of seconds from 0 to 86400, not '-1'$" "$tolvarin" --station --wait=-1
run none 3 "" "~^tolvarin: --wait needs a number of seconds" "$tolvarin" --station --wait 86401
# The window program answers alone as well, and leaves the station mode to tolvarin.
window=$(dirname "$tolvarin")/tolvarin-window
run none 0 "=tolvarin $version" "" "$window" --version
run none 2 "" "~^tolvarin: --station is an option of tolvarin" "$window" --station

run none 0 "=meridox-sim $version" "" "$sim" --version
run none 0 "~^usage: meridox-sim --com N " "" "$sim" --help
run none 0 "~^  --version " "" "$sim" -h
run none 2 "" "~^meridox-sim: unknown option --bogus$" "$sim" --bogus
run none 2 "" "~^meridox-sim: --com is required$" "$sim"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every case passed"
