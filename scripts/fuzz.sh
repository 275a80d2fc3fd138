#!/usr/bin/env bash
# Runs every fuzz target of the "fuzz" build for SECONDS each (default 20), starting from the
# seed corpus in fuzz/corpus/<target>/. Exits non-zero when a target finds a crash, and when
# there is no fuzz build to run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
seconds=${1:-20}
bin=build/fuzz/bin
fuzzers=()
for fuzzer in "$bin"/*_fuzz; do
  [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
done
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $bin: build them first (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 1
fi
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
status=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  if [ ! -d "fuzz/corpus/$name" ]; then
    echo "$name: FAILED (no seed corpus in fuzz/corpus/$name)"; status=1; continue
  fi
  work=$scratch/$name
  mkdir "$work" || exit 1
  cp -r "fuzz/corpus/$name/." "$work/"
  if "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 "$work" >"build/fuzz/$name.log" 2>&1; then
    echo "$name: ok ($(grep -Eo '#[0-9]+' "build/fuzz/$name.log" | tail -n 1 | tr -d '#') runs)"
  else
    echo "$name: FAILED"; tail -n 30 "build/fuzz/$name.log"; status=1
  fi
  rm -rf "$work"
done
exit $status
