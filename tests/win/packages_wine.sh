#!/usr/bin/env bash
# packages_wine.sh ZIP SETUP PROBE_EXE MERIDOX_SIM OUT_DIR
#
# The x86_64 packages as a user gets them, under Wine:
#   1. the zip, unpacked into a fresh folder (its one folder Tolvarin-<version>), runs a station download to the end, in the window
#      and on the console (station.sh, cases plain and console, against meridox-sim);
#   2. the installer, run silently (/S), puts exactly its files into Program Files\Tolvarin, a
#      Start-menu entry, an uninstall entry with the version, publisher and icon, and the event
#      log's source "Tolvarin" with the installed Tolvarin.exe as its message file; when the
#      packages were signed (ZIP's folder holds signer.pem), the uninstaller it wrote is signed;
#   3. the installed program runs the same station download; closing it saves the settings;
#   4. the uninstaller, run silently, leaves Program Files and the Start menu as they were
#      before the installation and removes its uninstall entry and the event log's source,
#      while the user's settings under HKCU\Software\Quenbrook\Tolvarin stay.
# The Wine prefix is station.sh's (TOLVARIN_STATION_PREFIX with "-gui" appended, by default
# OUT_DIR/wine-station-gui). Exit code 0 when every step passed, 77 when the simulator is
# missing (skipped), 1 otherwise.
set -u

if [ $# -ne 5 ]; then
  echo "usage: packages_wine.sh ZIP SETUP PROBE_EXE MERIDOX_SIM OUT_DIR" >&2
  exit 2
fi
zip_file=$(realpath "$1")
setup_file=$(realpath "$2")
probe=$(realpath "$3")
sim=$4
out=$(realpath -m "$5")
here=$(cd "$(dirname "$0")" && pwd) || exit 1
# shellcheck source=gui.bash
. "$here/gui.bash"

if [ ! -x "$sim" ]; then
  echo "packages_wine: no Linux simulator at '$sim' (build the linux preset first); skipped"
  exit 77
fi
export TOLVARIN_STATION_PREFIX=${TOLVARIN_STATION_PREFIX:-$out/wine-station}
wineserver=${TOLVARIN_WINE_DIR:-/usr/lib/wine}/wineserver
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvarin'
eventlog_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Tolvarin'
settings_key='HKCU\Software\Quenbrook\Tolvarin'

problems=0
problem() {
  echo "packages_wine: $*"
  problems=$((problems + 1))
}
trap stop_xvfb EXIT

mkdir -p "$out"

# ---- 1. the zip --------------------------------------------------------------------------------
unpacked=$out/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
if unzip -q "$zip_file" -d "$unpacked"; then
  "$here/station.sh" "$unpacked/Tolvarin-$project_version/Tolvarin.exe" "$probe" "$sim" "$out/from-zip" plain console ||
    problem "the program from the zip did not complete the station download"
else
  problem "cannot unpack $zip_file"
fi

# ---- 2. the installer --------------------------------------------------------------------------
start_xvfb || exit 1
export TOLVARIN_WINEPREFIX=$TOLVARIN_STATION_PREFIX
use_gui_prefix || { echo "packages_wine: cannot set up the Wine prefix" >&2; exit 1; }
drive_c=$TOLVARIN_WINEPREFIX/drive_c
program_files=$drive_c/Program\ Files
start_menu=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
# What an interrupted earlier run left goes first, so that whatever is found later is this run's.
rm -rf "$program_files/Tolvarin" "$start_menu/Tolvarin.lnk"
"$wine_run" reg delete "$uninstall_key" /f >/dev/null 2>&1
"$wine_run" reg delete "$eventlog_key" /f >/dev/null 2>&1

# Every file and folder of Program Files and the Start menu.
snapshot() { (cd "$drive_c" && find "Program Files" "ProgramData/Microsoft/Windows/Start Menu" | sort); }
before=$(snapshot)

"$wine_run" "$setup_file" /S
code=$?
WINEPREFIX=$TOLVARIN_WINEPREFIX "$wineserver" -w
[ "$code" -eq 0 ] || problem "the installer ended with exit code $code"
installed=$(cd "$program_files/Tolvarin" 2>/dev/null && printf '%s ' *)
[ "$installed" = "LICENSE-Laufzeit.txt LICENSE.txt LIESMICH.txt MERIDOXDll.dll Tolvarin-Beispiel.ini Tolvarin.exe TolvarinStation.exe Uninstall.exe " ] ||
  problem "Program Files\\Tolvarin holds: '$installed'"
cmp -s "$program_files/Tolvarin/Tolvarin.exe" "$unpacked/Tolvarin-$project_version/Tolvarin.exe" || problem "the installed Tolvarin.exe is not the zip's"
# Packages signed by packages_contents.sh: the uninstaller that the installer wrote is signed too.
signer=$(dirname "$zip_file")/signer.pem
if [ -f "$signer" ]; then
  osslsigncode verify -CAfile "$signer" -in "$program_files/Tolvarin/Uninstall.exe" >"$out/verify.log" 2>&1 ||
    problem "the installed Uninstall.exe has no sound signature: $(tail -n 2 "$out/verify.log" | tr '\n' ' ')"
fi
[ -f "$start_menu/Tolvarin.lnk" ] || problem "no Start-menu entry"
entry=$("$wine_run" reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
for value in "DisplayName=Tolvarin" "DisplayVersion=$project_version" "Publisher=The Tolvarin developers" \
  'DisplayIcon="C:\Program Files\Tolvarin\Tolvarin.exe",0' 'UninstallString="C:\Program Files\Tolvarin\Uninstall.exe"'; do
  grep -qxF "    ${value%%=*}    REG_SZ    ${value#*=}" <<<"$entry" || problem "the uninstall entry lacks $value"
done
# The Event Viewer reads the events' descriptions from the message file (the path may hold
# variables such as %ProgramFiles%, hence REG_EXPAND_SZ) and shows the types it names.
eventlog=$("$wine_run" reg query "$eventlog_key" 2>/dev/null | tr -d '\r')
for value in 'EventMessageFile    REG_EXPAND_SZ    C:\Program Files\Tolvarin\Tolvarin.exe' 'TypesSupported    REG_DWORD    0x7'; do
  grep -qxF "    $value" <<<"$eventlog" || problem "the event log's source lacks $value: '$eventlog'"
done
stop_xvfb

# ---- 3. the installed program ------------------------------------------------------------------
"$here/station.sh" "$program_files/Tolvarin/Tolvarin.exe" "$probe" "$sim" "$out/installed" plain ||
  problem "the installed program did not complete the station download"

# ---- 4. the uninstaller ------------------------------------------------------------------------
start_xvfb || exit 1
settings_before=$("$wine_run" reg query "$settings_key" 2>/dev/null | tr -d '\r' | sort)
grep -q 'fileName *REG_SZ' <<<"$settings_before" || problem "the installed program saved no settings"
# The uninstaller runs a copy of itself from the temporary folder and ends at once; the copy
# is done when the session's last process has ended.
"$wine_run" "$program_files/Tolvarin/Uninstall.exe" /S
code=$?
WINEPREFIX=$TOLVARIN_WINEPREFIX "$wineserver" -w
[ "$code" -eq 0 ] || problem "the uninstaller ended with exit code $code"
after=$(snapshot)
if [ "$after" != "$before" ]; then
  problem "the uninstaller left behind: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
fi
"$wine_run" reg query "$uninstall_key" >/dev/null 2>&1 && problem "the uninstall entry is still there"
"$wine_run" reg query "$eventlog_key" >/dev/null 2>&1 && problem "the event log's source is still there"
settings_after=$("$wine_run" reg query "$settings_key" 2>/dev/null | tr -d '\r' | sort)
{ [ -n "$settings_after" ] && [ "$settings_after" = "$settings_before" ]; } ||
  problem "the settings changed with the uninstallation: '$settings_after'"
stop_xvfb

if [ "$problems" -eq 0 ]; then
  echo "packages_wine: passed"
else
  echo "packages_wine: $problems problems"
  exit 1
fi
