#!/usr/bin/env bash
# station.sh TOLVARIN_EXE PROBE_EXE MERIDOX_SIM OUT_DIR [CASE...]
#
# Unattended stations end to end under Wine: Tolvarin.exe (with MERIDOXDll.dll beside it) runs on
# a private Xvfb display in a station folder whose Tolvarin.ini presets and locks it, and talks
# through a Wine COM port to meridox-sim (the Linux simulator) on a pseudo-terminal. Each case
# follows the status line and the message boxes, takes a screenshot (OUT_DIR/station_CASE.png),
# closes the program through its system menu's close command and checks the output file and the
# device memory: after a complete download the file holds every record once, each followed by
# CR LF, and the device memory is empty.
#
# Cases (all by default):
#   plain           the station replaces an older file (the overwrite question answered Yes);
#                   the site file's traceFile key switches the device library's trace on
#   faults          a lost link, 26 not-ready answers in a row and 2% line noise
#   excel-missing   export wanted, no Excel: "Microsoft Excel ist nicht installiert!"
#   excel-error     export wanted, Excel's application path registered but no automation
#                   server: the unowned "Error" box "CLSIDFromProgID() failed"
#   close-midway    the window closed in the middle of a download: the program ends, the older
#                   file stays as it was and the device keeps every record
#   device-gone     the device's terminal disappears in the middle of a download: the port
#                   fails, reconnecting fails, the run ends incomplete and writes no file
#   discovery       the device on the port that the serial-port map names as the Silicon Labs
#                   port: found by the search before the preferred port
#   console         TolvarinStation.exe (beside TOLVARIN_EXE), the station mode without a window:
#                   its lines, --overwrite, its exit codes and --version
#   console-stop    TolvarinStation.exe stopped by Ctrl+C (SIGINT) in the middle of a transfer
#
# The cases run in a Wine prefix of their own (OUT_DIR/wine-station-gui, or TOLVARIN_STATION_PREFIX
# with "-gui" appended, which lets another test share it): its Wine port table
# maps COM12 to a fixed link that each case points at its simulator, and the Silicon Labs entry
# is added to the serial-port map for one case. Every case locks the port (fixedCOMPort), so the
# search never probes the machine's own ports (COM1 is the console here).
# Prints one line per case and ends with "N passed, N failed". Exit code 0 when every case
# passed, 77 when the simulator is missing (ctest counts that as skipped), 1 otherwise.
set -u

if [ $# -lt 4 ]; then
  echo "usage: station.sh TOLVARIN_EXE PROBE_EXE MERIDOX_SIM OUT_DIR [CASE...]" >&2
  exit 2
fi
exe=$(realpath "$1")
probe=$(realpath "$2")
sim=$3
out=$(realpath -m "$4")
shift 4
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(plain faults excel-missing excel-error close-midway device-gone discovery console console-stop)

if [ ! -x "$sim" ]; then
  echo "station: no Linux simulator at '$sim' (build the linux preset first); skipped"
  exit 77
fi
sim=$(realpath "$sim")
[ -f "$(dirname "$exe")/MERIDOXDll.dll" ] || { echo "station: MERIDOXDll.dll is not beside $exe" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd) || exit 1
# shellcheck source=gui.bash
. "$here/gui.bash"

com=12          # two digits: the library must open it as \\.\COM12
dummy_com=13    # in the serial-port map without a device: the discovery case's preferred port
title=$window_title
wineserver=${TOLVARIN_WINE_DIR:-/usr/lib/wine}/wineserver
app_paths='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Excel.exe'

passed=0
failed=0
sim_pid=
app_pid=
watch_pid=
excel_registered=

log() { echo "station[$case_name]: $*"; }

# Waits up to SECONDS for COMMAND (wait_for of gui.bash counts tries of 0.1 s).
wait_seconds() {
  local seconds=$1
  shift
  wait_for $((seconds * 10)) "$@"
}

end_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
}

# The session ends with its last program; the next case starts a fresh one, which registers
# the ports anew. The simulator goes last: Wine's server holds the terminal open until then.
end_case_processes() {
  end_pid "$app_pid"
  end_pid "$watch_pid"
  app_pid=
  watch_pid=
  if [ -n "$excel_registered" ]; then
    "$wine_run" reg delete "$app_paths" /f >/dev/null 2>&1
    excel_registered=
  fi
  WINEPREFIX=$TOLVARIN_WINEPREFIX "$wineserver" -w 2>/dev/null
  end_pid "$sim_pid"
  sim_pid=
}

cleanup() {
  end_case_processes
  stop_xvfb
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Windows' name of a file of ours: the Z: drive is the root folder.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# COUNT records of the kinds a device holds: plain ASCII lines, lines with 8-bit (cp1252)
# bytes, and now and then one of the longest length, 511 bytes.
sample_records() {
  local i
  for ((i = 1; i <= $1; i++)); do
    case $((i % 40)) in
      7) printf '%06d;2026-12-16;M\xfchlgraben %d;Gr\xf6\xdfe %d.%d;\xe4\xf6\xfc \xb5g/l;OK\n' \
           "$i" $((i % 9)) $((10 + i % 20)) $((i % 10)) ;;
      23) printf '%06d;%s\n' "$i" "$(printf '%504s' '' | tr ' ' 'L')" ;;
      *) printf '%06d;2026-12-16;%02d:%02d:%02d;Station %d;%d.%d;%s\n' "$i" $((8 + i / 3600 % 10)) \
           $((i / 60 % 60)) $((i % 60)) $((i % 7 + 1)) $((10 + i % 20)) $((i % 10)) \
           "$([ $((i % 3)) -eq 0 ] && echo OK || echo 'Wartung faellig')" ;;
    esac
  done
}

# Prepares the station folder of the case and starts the simulator with the given options.
# Sets station, memory, output, expected.
prepare_station() {
  local count=$1
  shift
  station=$out/station/$case_name
  rm -rf "$station"
  mkdir -p "$station/config"
  memory=$station/device-memory.txt
  output=$station/MERIDOXData.txt
  expected=$station/expected.txt
  watch=$station/watch.txt
  sample_records "$count" >"$memory"
  cp "$memory" "$memory.orig"  # the simulator empties the memory file
  LC_ALL=C sed 's/$/\r/' "$memory" >"$expected"
  : >"$watch"

  XDG_CONFIG_HOME=$station/config "$sim" --com "$com" --records "$memory" --log "$station/sim.log" "$@" \
    >"$station/sim.out" 2>"$station/sim.err" &
  sim_pid=$!
  sim_ready() { grep -q "^ready COM$com " "$station/sim.out" 2>/dev/null; }
  if ! wait_seconds 10 sim_ready; then
    problem "the simulator did not start: $(cat "$station/sim.err")"
    return 1
  fi
  local tty
  tty=$(sed -n "s/^ready COM$com //p" "$station/sim.out")
  ln -sfn "$tty" "$port_link"
}

write_site_file() {
  printf '%s\n' \
    "searchAndConnectOnStartup=yes" \
    "automaticDownload=yes" \
    "fixedCOMPort=${1:-$com}" \
    "saveInFile=$(windows_path "$output")" \
    "deleteMERIDOXData=yes" \
    "addDateAndTime=no" \
    "exportToExcel=${2:-no}" \
    "appendDataInFile=no" \
    "disableUI=yes" >"$station/Tolvarin.ini"
}

# The watcher holds the Wine session from before the program starts until it ends, so values
# added to the serial-port map (which lives as long as the session) are there for the program.
start_watcher() {
  "$wine_run" "$probe" "$title" --watch 170 >"$watch" 2>/dev/null &
  watch_pid=$!
}

# Wine's mount manager fills the serial-port map while the session starts, perhaps after the
# first programs run: the program would not find its port in the map then.
port_mapped() {
  "$wine_run" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' | grep -q "REG_SZ *COM$1\$"
}
wait_for_port_map() {
  wait_seconds 30 port_mapped "$com" || problem "COM$com did not appear in the serial-port map"
}

start_program() {
  (cd "$station" && exec "$wine_run" "$exe") >"$station/program.out" 2>&1 &
  app_pid=$!
}

status_seen() { grep -qxF "status=$1" "$watch"; }
box_seen() { grep -qF "box=$1" "$watch"; }
last_status() { sed -n 's/^status=//p' "$watch" | tail -n 1; }
file_complete() { cmp -s "$output" "$expected"; }
memory_empty() { [ -f "$memory" ] && [ ! -s "$memory" ]; }
program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
# The final status comes after the file has been replaced and the device memory deleted.
run_done() { status_seen "$final_status"; }
final_status=" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port $com"
# A status after which the run cannot succeed any more: a transfer that ended incomplete or did
# not start, no data, or a failed search at start-up (later, failed reconnections are retried).
run_failed() {
  grep -qE '^status= (Download.*nicht (abgeschlossen|gestartet)|Keine Daten vorhanden)' "$watch" ||
    { status_seen " Nicht Verbunden. Kein MERIDOX gefunden!" && ! grep -q '^status= Download (' "$watch"; }
}
# The transfer of 400 records has passed record 30.
under_way() { grep -qE '^status= Download \((3[0-9]|[4-9][0-9]|[1-3][0-9][0-9])/400\)' "$watch"; }
# Waits stop early when the run has failed or the program has ended: a failing case is quick.
unless_failed() { "$@" || run_failed || program_ended; }

problems=()
problem() { problems+=("$*"); }

# Answers the message box with this caption (the default button: OK, or Yes for a question).
answer_box() {
  local box
  box=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)
  if [ -z "$box" ]; then
    problem "no window titled '$1' to answer"
    return 1
  fi
  timeout 5 xdotool windowfocus --sync "$box" 2>/dev/null
  xdotool key --clearmodifiers Return
  box_gone() { ! xdotool search --name "^$1\$" >/dev/null 2>&1; }
  wait_seconds 10 box_gone "$1" || problem "the box '$1' did not close on Return"
}

# With disableUI=yes every key of Tolvarin.ini locks its controls, also after a download: the
# COM box, the check boxes, the save mode, "..." and "Suchen u. verbinden" disabled, the file
# name read-only.
locked_ids=(1004 1011 1018 1019 1021 1023 1024 1030 1031)
locks_hold() {
  local state disabled id
  state=$("$wine_run" "$probe" "$title" 2>/dev/null | tr -d '\r')
  disabled=" $(sed -n 's/^disabled=//p' <<<"$state") "
  for id in "${locked_ids[@]}"; do
    [[ $disabled == *" $id "* ]] || { lock_state=$state; return 1; }
  done
  grep -qx 'readonly=1' <<<"$state" || { lock_state=$state; return 1; }
}
check_locks() {
  lock_state=
  wait_seconds 5 locks_hold ||
    problem "the locks of Tolvarin.ini do not hold after the download: $(grep -E '^(disabled|readonly)=' <<<"$lock_state" | tr '\n' ' ')"
}

# An existing file is replaced only after a question, answered here with Yes (its default).
answer_overwrite_question() {
  local question
  question="Tolvarin|Datei\\n\"$(windows_path "$output")\"\\n"
  if wait_seconds 30 unless_failed box_seen "$question" && box_seen "$question"; then
    answer_box Tolvarin
  else
    problem "no overwrite question for the existing file"
  fi
}

screenshot() { import -window root "$out/station_$case_name.png" || problem "no screenshot"; }

# Closes the program through the system menu's close command; it must end by itself.
close_program() {
  if ! "$wine_run" "$probe" "$title" --close >/dev/null 2>&1; then
    problem "the probe found no window to close"
  elif ! wait_seconds 20 program_ended; then
    problem "Tolvarin.exe did not end after the close command"
  else
    wait "$app_pid"
    local code=$?
    [ "$code" -eq 0 ] || problem "Tolvarin.exe ended with exit code $code"
  fi
}

check_results() {
  file_complete || problem "$(basename "$output") is not the $(wc -l <"$memory.orig") records with CR LF ($([ -f "$output" ] && wc -c <"$output" || echo no) bytes, expected $(wc -c <"$expected"))"
  memory_empty || problem "the device memory still holds $(wc -l <"$memory") records"
  [ ! -e "$output.tmp" ] || problem "the temporary file was left behind"
  status_seen "$final_status" || problem "no final status '$final_status' (last: '$(last_status)')"
}

# ---- the cases -------------------------------------------------------------------------------

case_plain() {
  prepare_station 120 || return
  printf 'an older download\r\n' >"$output"
  write_site_file
  local trace=$station/meridox-trace.log
  echo "traceFile=$(windows_path "$trace")" >>"$station/Tolvarin.ini"
  start_watcher
  wait_for_port_map
  start_program
  answer_overwrite_question
  wait_seconds 60 unless_failed run_done
  check_locks
  screenshot
  status_seen " Suche MERIDOX an COM-Port $com" || problem "the preferred port was not searched"
  status_seen " Download ($(wc -l <"$memory.orig")/$(wc -l <"$memory.orig"))" || problem "the progress never showed the last record"
  close_program
  check_results
  # The trace of every call and frame went where the site file said.
  grep -q "initMERIDOXDll($com, 38400" "$trace" 2>/dev/null || problem "the trace file holds no initMERIDOXDll($com, ...)"
  grep -q ' rx DATA ' "$trace" 2>/dev/null || problem "the trace file holds no frame of records"
  grep -q 'setMERIDOXCommand("Any ", 33, ' "$trace" 2>/dev/null || problem "the trace file holds no memory deletion"
}

case_faults() {
  # With seed 28 the noise hits frames 10, 49, 88 and 107 of the device: early in the run and
  # later on, so every run sees some.
  prepare_station 150 --drop-at 90 --not-ready 20:26 --noise 0.02 --seed 28 || return
  write_site_file
  start_watcher
  wait_for_port_map
  start_program
  wait_seconds 120 unless_failed run_done
  check_locks
  screenshot
  close_program
  check_results
  grep -q ' drop 90$' "$station/sim.log" || problem "the link was never dropped"
  [ "$(grep -c ' not-ready 20$' "$station/sim.log")" -eq 26 ] || problem "not 26 not-ready answers"
  local inits noisy
  inits=$(grep -c ' init$' "$station/sim.log")
  noisy=$(grep -c ' noise in a frame' "$station/sim.log")
  [ "$inits" -ge 3 ] || problem "only $inits link initialisations: the interrupted passes were not resumed by reconnecting"
  [ "$noisy" -ge 1 ] || problem "no frame was hit by line noise"
  log "$inits link initialisations, $noisy frames with noise"
}

case_excel_missing() {
  prepare_station 40 || return
  write_site_file "$com" yes
  "$wine_run" reg delete "$app_paths" /f >/dev/null 2>&1  # left from an interrupted run
  start_watcher
  wait_for_port_map
  start_program
  if wait_seconds 60 unless_failed box_seen "Tolvarin|Microsoft Excel ist nicht installiert!" &&
    box_seen "Tolvarin|Microsoft Excel ist nicht installiert!"; then
    # The export comes after the complete transfer and the deletion of the device memory.
    file_complete || problem "the file was not complete when the export began"
    memory_empty || problem "the device memory was not deleted before the export"
    screenshot
    answer_box Tolvarin
  else
    problem "no warning that Excel is missing (boxes: $(grep '^box=' "$watch" | tr '\n' ' '))"
    screenshot
  fi
  wait_seconds 20 unless_failed status_seen "$final_status"
  close_program
  check_results
  [ ! -e "$station/MERIDOXData.xls" ] || problem "a workbook was written"
}

case_excel_error() {
  prepare_station 40 || return
  write_site_file "$com" yes
  # Excel counts as installed when its application path has a default value; the automation
  # server it names is not there under Wine.
  if "$wine_run" reg add "$app_paths" /ve /d 'C:\Program Files\Microsoft Office\Office16\EXCEL.EXE' /f >/dev/null 2>&1; then
    excel_registered=yes
  else
    problem "cannot register Excel's application path"
  fi
  start_watcher
  wait_for_port_map
  start_program
  if wait_seconds 60 unless_failed box_seen "Error|CLSIDFromProgID() failed" &&
    box_seen "Error|CLSIDFromProgID() failed"; then
    file_complete || problem "the file was not complete when the export began"
    memory_empty || problem "the device memory was not deleted before the export"
    status_seen " Export nach Excel! Bitte warten." || problem "the export's status was not shown"
    screenshot
    answer_box Error
  else
    problem "no 'CLSIDFromProgID() failed' box (boxes: $(grep '^box=' "$watch" | tr '\n' ' '))"
    screenshot
  fi
  # No export was done: the final status has a single blank between the two words.
  wait_seconds 20 unless_failed status_seen "$final_status"
  close_program
  check_results
  [ ! -e "$station/MERIDOXData.xls" ] || problem "a workbook was written"
}

case_close_midway() {
  prepare_station 400 || return
  printf 'an older download\r\n' >"$station/older.txt"
  cp "$station/older.txt" "$output"
  write_site_file
  start_watcher
  wait_for_port_map
  start_program
  answer_overwrite_question
  if ! wait_seconds 60 unless_failed under_way || ! under_way; then
    problem "the download did not get under way (last status: '$(last_status)')"
    return
  fi
  screenshot
  # Closing while the worker runs stops the download; the program ends once the worker has gone.
  close_program
  cmp -s "$output" "$station/older.txt" || problem "the older file was not kept as it was"
  cmp -s "$memory" "$memory.orig" || problem "the device memory changed: $(wc -l <"$memory") records left"
  [ ! -e "$output.tmp" ] || problem "the temporary file was left behind"
  ! status_seen "$final_status" || problem "the download completed before the close"
}

case_device_gone() {
  prepare_station 400 || return
  write_site_file
  start_watcher
  wait_for_port_map
  start_program
  if ! wait_seconds 60 unless_failed under_way || ! under_way; then
    problem "the download did not get under way (last status: '$(last_status)')"
    return
  fi
  # The device goes away in the middle of the transfer: its terminal disappears. The port's link
  # must not lead to the terminal's number, which the system soon gives to another terminal.
  end_pid "$sim_pid"
  sim_pid=
  ln -sfn "$station/no-such-terminal" "$port_link"
  wait_seconds 60 grep -q '^status= Download nicht abgeschlossen' "$watch"
  screenshot
  grep -qE "^status= Download nicht abgeschlossen \([0-9]+/400\)! - MERIDOX nicht Verbunden\.\$" "$watch" ||
    problem "no final status for a lost device (last: '$(last_status)')"
  close_program
  [ ! -e "$output" ] || problem "a file was written"
  [ ! -e "$output.tmp" ] || problem "the temporary file was left behind"
  cmp -s "$memory" "$memory.orig" || problem "the device memory changed"
}

case_discovery() {
  prepare_station 60 || return
  # The preferred port is one without a device, so only the Silicon Labs entry leads to it.
  write_site_file "$dummy_com"
  start_watcher
  wait_for_port_map
  local map='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
  { "$wine_run" reg add "$map" /v '\Device\Silabser0' /d "COM$com" /f >/dev/null 2>&1 &&
    "$wine_run" reg add "$map" /v '\Device\Serial99' /d "COM$dummy_com" /f >/dev/null 2>&1; } ||
    problem "cannot add to the serial-port map"
  "$wine_run" reg query "$map" 2>/dev/null | tr -d '\r' | grep -q "Silabser0 *REG_SZ *COM$com\$" ||
    problem "the Silicon Labs entry is not in the serial-port map"
  start_program
  wait_seconds 60 unless_failed run_done
  check_locks
  screenshot
  close_program
  check_results
  local statuses
  statuses=$(sed -n 's/^status=//p' "$watch")
  local first_search
  first_search=$(grep -m1 '^ Suche ' <<<"$statuses")
  [ "$first_search" = " Suche ZIRVANO an COM-Port $com" ] ||
    problem "the first port searched was not the Silicon Labs port: '$first_search'"
  grep -qxF " Verbunden mit MERIDOX an COM-Port $com" <<<"$statuses" || problem "no connection on COM$com"
  ! grep -qxF " Suche MERIDOX an COM-Port $dummy_com" <<<"$statuses" ||
    problem "the preferred port was searched although the Silicon Labs port answered"
}

# TolvarinStation.exe, the console program beside Tolvarin.exe: no window, its lines on standard
# output with CR LF, the overwrite question answered by --overwrite, exit code 0 once complete.
case_console() {
  local console_exe
  console_exe=$(dirname "$exe")/TolvarinStation.exe
  [ -f "$console_exe" ] || { problem "no TolvarinStation.exe beside $(basename "$exe")"; return; }
  local version
  version=$("$wine_run" "$console_exe" --version 2>/dev/null | tr -d '\r')
  [ "$version" = "TolvarinStation $project_version" ] || problem "--version printed '$version'"
  "$wine_run" "$console_exe" --no-such-option >/dev/null 2>&1
  local refused=$?
  [ "$refused" -eq 3 ] || problem "an unknown option ended with exit code $refused, not 3"

  prepare_station 120 || return
  printf 'an older download\r\n' >"$output"
  write_site_file
  start_watcher
  wait_for_port_map
  local lines=$station/console.out code=0
  # Started from another folder: the station folder is its argument.
  timeout 120 "$wine_run" "$console_exe" "$(windows_path "$station")" --overwrite >"$lines" 2>"$station/console.err" ||
    code=$?
  [ "$code" -eq 0 ] || problem "TolvarinStation.exe ended with exit code $code: $(tr -d '\r' <"$station/console.err")"
  # The lines as the watch file shows the window's statuses, for the checks the cases share.
  tr -d '\r' <"$lines" | sed 's/^/status=/' >"$watch"
  if [ ! -s "$lines" ] || grep -qv $'\r$' "$lines"; then problem "not every line of the output ends in CR LF"; fi
  grep -q '^Frage: Datei .* -> Ja (--overwrite)' "$lines" || problem "the overwrite question was not printed"
  check_results
}

# Ctrl+C in the middle of a transfer (Wine hands SIGINT to the console program as CTRL_C_EVENT;
# into a file the progress is printed at each tenth, so the wait is for record 40):
# stopped as "Herunterladen stoppen" would, exit code 1, the older file kept, the memory too.
case_console_stop() {
  local console_exe
  console_exe=$(dirname "$exe")/TolvarinStation.exe
  [ -f "$console_exe" ] || { problem "no TolvarinStation.exe beside $(basename "$exe")"; return; }
  prepare_station 400 || return
  printf 'an older download\r\n' >"$output"
  write_site_file
  start_watcher
  wait_for_port_map
  local lines=$station/console.out
  (cd "$station" && exec "$wine_run" "$console_exe" --overwrite) >"$lines" 2>"$station/console.err" &
  app_pid=$!
  if wait_seconds 60 grep -q ' Download (40/400)' "$lines"; then
    pkill -INT -f 'TolvarinStation\.exe' || problem "no TolvarinStation.exe to send SIGINT to"
  else
    problem "the transfer never passed record 40"
  fi
  wait_seconds 30 program_ended || problem "TolvarinStation.exe did not end after Ctrl+C"
  local code=0
  wait "$app_pid" || code=$?
  app_pid=
  [ "$code" -eq 1 ] || problem "Ctrl+C ended TolvarinStation.exe with exit code $code, not 1"
  grep -q '^Ctrl+C: Herunterladen stoppen' "$lines" || problem "no line for the stop by Ctrl+C"
  [ "$(cat "$output")" = $'an older download\r' ] || problem "the older file was not kept"
  cmp -s "$memory" "$memory.orig" || problem "the device memory was not kept whole"
}

# ---- the run ---------------------------------------------------------------------------------

mkdir -p "$out"
start_xvfb || exit 1
export TOLVARIN_WINEPREFIX=${TOLVARIN_STATION_PREFIX:-$out/wine-station}
use_gui_prefix || { echo "station: cannot set up the Wine prefix" >&2; exit 1; }
# The Wine port table (kept in the registry) makes COM12 a link to a fixed path at each session
# start, and lists it in the serial-port map.
port_link=$TOLVARIN_WINEPREFIX/station-ports/com$com
mkdir -p "$(dirname "$port_link")"
if [ ! -e "$TOLVARIN_WINEPREFIX/.tolvarin-station" ]; then
  "$wine_run" reg add 'HKLM\Software\Wine\Ports' /v "COM$com" /d "$port_link" /f >/dev/null 2>&1 ||
    { echo "station: cannot register COM$com with Wine" >&2; exit 1; }
  touch "$TOLVARIN_WINEPREFIX/.tolvarin-station"
fi
WINEPREFIX=$TOLVARIN_WINEPREFIX "$wineserver" -w 2>/dev/null

for case_name in "${cases[@]}"; do
  problems=()
  watch=/dev/null
  started=$(date +%s)
  case $case_name in
    plain) case_plain ;;
    faults) case_faults ;;
    excel-missing) case_excel_missing ;;
    excel-error) case_excel_error ;;
    close-midway) case_close_midway ;;
    device-gone) case_device_gone ;;
    discovery) case_discovery ;;
    console) case_console ;;
    console-stop) case_console_stop ;;
    *) problem "unknown case" ;;
  esac
  end_case_processes
  seconds=$(($(date +%s) - started))
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $case_name (${seconds} s)"
  else
    failed=$((failed + 1))
    echo "FAIL $case_name (${seconds} s)"
    for p in "${problems[@]}"; do echo "  - $p"; done
    echo "  statuses and boxes:"
    sed 's/^/    /' "$watch" | uniq | grep -v '^    status= Download (' | tail -n 25
  fi
done

echo "screenshots: $out/station_*.png"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
