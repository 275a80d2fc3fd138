#!/usr/bin/env bash
# The README's first command, as a new user runs it: on a clean clone of this repository's HEAD
# (cloned from this checkout, no network) in a temporary folder, from the clone's top folder,
# without a display, so that the demo starts its own Xvfb; its COM7 link lives in its private
# settings folder. The command runs with a home and XDG folders of this test's own, which must
# stay empty: the demo keeps everything it makes (settings, port links, the journal of downloads)
# in its station folder and leaves the user's alone. Passes when the command exits 0, the demo
# says every record arrived, the file it wrote holds as many CR LF lines as the command asked
# for, the station's own journal notes the complete download, and the home got nothing.
# scripts/test.sh runs it as a step; alone:
#
#   bash scripts/demo-test.sh
#
# The temporary folder (clone, build, station) is removed on exit.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd) || exit 1

fail() {
  echo "demo on a clean clone: FAILED: $*"
  exit 1
}

# The first line of the README's first command block, without its comment.
command=$(awk '/^    [^ ]/ { sub(/[[:space:]]*#.*/, ""); sub(/^[[:space:]]+/, ""); print; exit }' "$root/README.md")
[ -n "$command" ] || fail "no command block in README.md"
# demo.sh's default count, unless the command names one.
requested=300
if [[ $command =~ demo\.sh[[:space:]]+([0-9]+) ]]; then requested=${BASH_REMATCH[1]}; fi

work=$(mktemp -d -t tolvarin-demo-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The checkout may belong to another user than the one running the tests (a shared machine).
git_=(git -c safe.directory='*')
commit=$("${git_[@]}" -C "$root" rev-parse HEAD) || fail "$root is not a git checkout"
clone=$work/tolvarin
if ! { "${git_[@]}" clone --quiet --no-checkout "$root" "$clone" &&
        git -C "$clone" checkout --quiet --detach "$commit"; }; then
  fail "could not clone $root at $commit"
fi

echo "In a clean clone of $commit: $command"
log=$work/demo.log
# The user's home as the command meets it, with the XDG folders where they are by default.
user=$work/user
mkdir "$user"
# A compiler cache in use stays the real one: the build may use it, and it is no concern here.
cache=()
if command -v ccache >/dev/null && [ -z "${CCACHE_DIR:-}" ]; then
  dir=$(ccache --get-config cache_dir 2>/dev/null) || dir=""
  [ -z "$dir" ] || cache=(CCACHE_DIR="$dir")
fi
# The station folder goes under TMPDIR, so into the temporary folder too. The time limit covers
# a build from nothing on a slow machine.
(cd "$clone" && exec env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work" "${cache[@]}" HOME="$user" \
   XDG_CONFIG_HOME="$user/.config" XDG_STATE_HOME="$user/.local/state" XDG_CACHE_HOME="$user/.cache" \
   XDG_DATA_HOME="$user/.local/share" timeout --kill-after=10 1800 bash -c "$command") 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || fail "the command exited with status $status"
grep -qx 'Every record arrived once, in order, each line ending in CR LF\.' "$log" ||
  fail "the demo did not report every record"
grep -qx "Records: $requested requested, $requested in the file\." "$log" ||
  fail "the demo did not report $requested records requested and in the file"

# The file itself, counted here rather than taken from the demo's report.
files=("$work"/tolvarin-station.*/MERIDOXData.txt)
if [ ${#files[@]} -ne 1 ] || [ ! -f "${files[0]}" ]; then
  fail "no single MERIDOXData.txt in the station folder"
fi
lines=$(grep -c '' "${files[0]}")
crlf=$(grep -c $'\r$' "${files[0]}")
if [ "$lines" -ne "$requested" ] || [ "$crlf" -ne "$requested" ]; then
  fail "the file holds $lines lines ($crlf ending in CR LF), not $requested"
fi

# Nothing at all in the user's home (its journal, settings and port links included), and the
# journal of downloads in the station folder, with the complete download in its outcome column.
written=$(cd "$user" && find . -mindepth 1 | sort | head -n 10)
[ -z "$written" ] || fail "the demo wrote into the user's home: $(echo "$written" | tr '\n' ' ')"
journal=$(dirname "${files[0]}")/state/Quenbrook/Tolvarin/downloads.log
awk -F '\t' 'NR > 1 && $8 == "complete" { found = 1 } END { exit !found }' "$journal" 2>/dev/null ||
  fail "no complete download in the station's journal $journal"
echo "demo on a clean clone: passed ($requested records, the user's home untouched)"
