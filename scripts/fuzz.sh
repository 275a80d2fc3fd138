#!/usr/bin/env bash
# Runs every fuzz target of the "fuzz" build for SECONDS each (default 20), starting from the
# seed corpus in fuzz/corpus/<target>/. Exits non-zero when a target finds a crash.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
bin=build/fuzz/bin
status=0
for fuzzer in "$bin"/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  if [ ! -d "fuzz/corpus/$name" ]; then
    echo "$name: FAILED (no seed corpus in fuzz/corpus/$name)"; status=1; continue
  fi
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$name/." "$work/"
  if "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 "$work" >"build/fuzz/$name.log" 2>&1; then
    echo "$name: ok ($(grep -Eo '#[0-9]+' "build/fuzz/$name.log" | tail -n 1 | tr -d '#') runs)"
  else
    echo "$name: FAILED"; tail -n 30 "build/fuzz/$name.log"; status=1
  fi
  rm -rf "$work"
done
exit $status
