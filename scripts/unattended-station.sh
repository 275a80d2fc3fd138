# shellcheck shell=bash
# An unattended station's parts, for scripts that source this file (scripts/demo.sh, the test of
# the installed tree): a simulated MERIDOX on a COM port, and the Tolvarin.ini that presets and
# locks the program for it.

# start_simulator PROGRAM COM MEMORY LOG: runs meridox-sim (PROGRAM) in the background with the
# device memory MEMORY on COM<COM>, its output in LOG, its process id in simulator_pid. Returns
# once it is ready; 1 when it ends first or is not ready within 10 s.
start_simulator() {
  "$1" --com "$2" --records "$3" >"$4" 2>&1 &
  simulator_pid=$!
  local _
  for _ in $(seq 1 100); do
    grep -q "^ready COM$2 " "$4" && return 0
    kill -0 "$simulator_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# write_station_ini FILE COM OUTPUT: the site file of a station that nobody touches: at start-up
# it searches COM<COM> alone and connects, downloads, replaces OUTPUT (no date in its name, no
# workbook), empties the device, and every control it presets is locked.
write_station_ini() {
  cat >"$1" <<INI
searchAndConnectOnStartup=yes
automaticDownload=yes
fixedCOMPort=$2
saveInFile=$3
deleteMERIDOXData=yes
appendDataInFile=no
addDateAndTime=no
exportToExcel=no
disableUI=yes
INI
}
