#!/usr/bin/env bash
# window_smoke.sh TOLVARIN_EXE PROBE_EXE OUT_DIR
#
# Starts Tolvarin.exe under Wine on a private Xvfb display and checks that its main window comes
# up: titled with the program's name and version, the status line showing
# " MERIDOX einschalten und verbinden...".
# Leaves two screenshots in OUT_DIR: window_smoke.png (the window) and window_smoke_menu.png
# (its system menu opened with Alt+Space). Then closes the program through the system menu's
# close command and checks that it ends cleanly and has saved its eight settings.
set -u

if [ $# -ne 3 ]; then
  echo "usage: window_smoke.sh TOLVARIN_EXE PROBE_EXE OUT_DIR" >&2
  exit 2
fi
exe=$(realpath "$1")
probe=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd) || exit 1
# shellcheck source=gui.bash
. "$here/gui.bash"
title=$window_title

expected_status=' MERIDOX einschalten und verbinden...'
app=
work=

cleanup() {
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
  fi
  stop_xvfb
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window_smoke: $*" >&2
  exit 1
}

find_window() {
  window=$(xdotool search --name "^${title//./\\.}\$" 2>/dev/null | head -n1)
  [ -n "$window" ]
}

program_ended() { ! kill -0 "$app" 2>/dev/null; }

# The display first: every Wine process of the session, the registry edits included, must see
# it, or the session's desktop starts without one and no window can be created.
start_xvfb || exit 1
use_gui_prefix || fail "cannot set up the Wine prefix"
# No search at start-up, so the status line keeps its first text.
"$wine_run" reg add 'HKCU\Software\Quenbrook\Tolvarin' /v autoConnect /t REG_SZ /d 0 /f >/dev/null 2>&1 ||
  fail "cannot preset the settings"
"$wine_run" reg delete 'HKCU\Software\Quenbrook\Tolvarin' /v saveAs /f >/dev/null 2>&1
mkdir -p "$out"
work=$(mktemp -d)  # a working directory without a site configuration file
(cd "$work" && exec "$wine_run" "$exe") &
app=$!

window=
window_or_end() { find_window || program_ended; }
# The bound covers a cold start of Wine; a healthy run passes within a second or two.
wait_for 300 window_or_end
program_ended && fail "Tolvarin.exe ended before its window appeared"
[ -n "$window" ] || fail "no window titled '$title' appeared"

probe_output=$("$wine_run" "$probe" "$title" | tr -d '\r') || fail "the probe could not read the window"
echo "$probe_output"
status=$(printf '%s\n' "$probe_output" | sed -n 's/^status=//p')
[ "$status" = "$expected_status" ] || fail "status line shows '$status', expected '$expected_status'"
xwininfo -root -tree | grep -qF "\"$title\"" || fail "the window is not in the X window tree"

import -window root "$out/window_smoke.png" || fail "no screenshot"

# Alt+Space opens the system menu through the default handling of SC_KEYMENU; the menu is one
# more visible window of the program.
windows_before=$(xdotool search --onlyvisible --class 'tolvarin.exe' 2>/dev/null | wc -l)
menu_open() { [ "$(xdotool search --onlyvisible --class 'tolvarin.exe' 2>/dev/null | wc -l)" -gt "$windows_before" ]; }
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --clearmodifiers alt+space
wait_for 50 menu_open || fail "Alt+Space opened no system menu"
import -window root "$out/window_smoke_menu.png" || fail "no screenshot of the menu"
# The first Escape closes the menu, the second leaves menu mode, as on Windows.
xdotool key Escape Escape

"$wine_run" "$probe" "$title" --close >/dev/null || fail "the probe could not close the window"
wait_for 200 program_ended || fail "Tolvarin.exe did not end after the close command"
wait "$app"
exit_code=$?
app=
[ "$exit_code" -eq 0 ] || fail "Tolvarin.exe ended with exit code $exit_code"

# Closing through the system menu saves the settings: saveAs was removed above and is back.
settings=$("$wine_run" reg query 'HKCU\Software\Quenbrook\Tolvarin' | tr -d '\r')
for name in selectedCOMPort addDateTime deleteMemory saveAs autoConnect autoDownload fileName appendDataInFile; do
  printf '%s\n' "$settings" | grep -q "^ *$name *REG_SZ" || fail "setting $name was not saved"
done

echo "window_smoke: passed; screenshots in $out"
