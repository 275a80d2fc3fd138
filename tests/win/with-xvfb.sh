#!/usr/bin/env bash
# with-xvfb.sh COMMAND [ARG...]: runs COMMAND (a window test under scripts/wine-run) in the
# window tests' Wine prefix with a private Xvfb display. Returns COMMAND's exit code.
set -u
here=$(cd "$(dirname "$0")" && pwd) || exit 1
# shellcheck source=gui.bash
. "$here/gui.bash"
start_xvfb || exit 1
use_gui_prefix || { stop_xvfb; exit 1; }
"$@"
status=$?
stop_xvfb
exit $status
