# Sourced by the window tests: a private X server and a Wine prefix for windows.
#   project_version the project version; window_title, the main window's title
#   start_xvfb      starts Xvfb on a free display, exports DISPLAY; the screen is
#                   TOLVARIN_XVFB_SCREEN (default 1024x768x24)
#   use_gui_prefix  selects the prefix (TOLVARIN_WINEPREFIX with "-gui" appended) and sets it up
#                   for a display without window manager, once; with TOLVARIN_WINE_DPI set, a
#                   prefix of its own ("-gui-dpi<N>") whose screen has that DPI
#   stop_xvfb       ends the server and waits until the prefix's Wine processes have gone
#   wait_for TRIES COMMAND...  polls COMMAND every 0.1 s until it succeeds, at most TRIES times
# In this order: the first Wine process of a session starts its desktop process on the display
# it sees, and every window of the session needs that display. Window tests keep to a prefix of
# their own because that desktop ends with the display of the test that started it.

here_gui=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run=$here_gui/../../scripts/wine-run
# The project version, written once in CMakeLists.txt, and the main window's title.
project_version=$(sed -n 's/^project(Tolvarin VERSION \([0-9.]*\).*/\1/p' "$here_gui/../../CMakeLists.txt")
# shellcheck disable=SC2034  # read by the scripts that source this file
window_title="Tolvarin $project_version"

use_gui_prefix() {
  local dpi=${TOLVARIN_WINE_DPI:-}
  export TOLVARIN_WINEPREFIX=${TOLVARIN_WINEPREFIX:-$HOME/.local/share/tolvarin-wine}-gui${dpi:+-dpi$dpi}
  local stamp=$TOLVARIN_WINEPREFIX/.tolvarin-gui
  [ -e "$stamp" ] && return 0
  # Without a window manager Wine draws the frames itself (Decorated=N) and does not wait for a
  # manager to map or withdraw each window (Managed=N).
  "$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 &&
    "$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || return 1
  if [ -n "$dpi" ]; then
    # Wine's screen resolution, read when a session starts: the session of the stamp's last
    # command ends first.
    "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || return 1
    WINEPREFIX=$TOLVARIN_WINEPREFIX "${TOLVARIN_WINE_DIR:-/usr/lib/wine}/wineserver" -w 2>/dev/null
  fi
  touch "$stamp"
}

start_xvfb() {
  local number_file
  number_file=$(mktemp)
  # Xvfb picks a free display itself and writes its number once it accepts clients.
  Xvfb -displayfd 7 -screen 0 "${TOLVARIN_XVFB_SCREEN:-1024x768x24}" -nolisten tcp 7>"$number_file" 2>/dev/null &
  XVFB_PID=$!
  local tries=0
  while [ ! -s "$number_file" ]; do
    if ! kill -0 "$XVFB_PID" 2>/dev/null || [ $tries -ge 200 ]; then
      echo "Xvfb did not start" >&2
      rm -f "$number_file"
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.05
  done
  DISPLAY=":$(head -n1 "$number_file")"
  export DISPLAY
  rm -f "$number_file"
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
  fi
  # The desktop process ends with its display; the next test then starts a fresh one.
  if [ -n "${TOLVARIN_WINEPREFIX:-}" ]; then
    WINEPREFIX=$TOLVARIN_WINEPREFIX "${TOLVARIN_WINE_DIR:-/usr/lib/wine}/wineserver" -w 2>/dev/null
  fi
}

# Polls COMMAND every 0.1 s, at most TRIES times; succeeds as soon as COMMAND does.
wait_for() {
  local tries=$1
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" && return 0
    tries=$((tries - 1))
    sleep 0.1
  done
  return 1
}
