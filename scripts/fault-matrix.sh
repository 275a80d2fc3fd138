#!/usr/bin/env bash
# Builds the Linux program and runs the fault matrix (tests/linux/FaultMatrixTest.cpp): every
# fault a station meets, end to end through the real window, the real device library and
# meridox-sim. Prints one line per row (fault, faults injected, downloads completed, records
# compared, bytes lost, outcome) and ends with a line "N passed, N failed" counting rows.
#
#   bash scripts/fault-matrix.sh
#
# TOLVARIN_SEED=N      other random moments (the seed is printed; the default is fixed)
# TOLVARIN_BUILD_DIR   build there instead of the linux preset's build/linux
# The full-disk and read-only rows need root (a private tmpfs); without it they are skipped.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

if [ -n "${TOLVARIN_BUILD_DIR:-}" ]; then
  build=$TOLVARIN_BUILD_DIR
  cmake --preset linux -B "$build" >/dev/null && cmake --build "$build" || exit 1
else
  build=build/linux
  cmake --preset linux >/dev/null && cmake --build --preset linux || exit 1
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
QT_QPA_PLATFORM=offscreen TOLVARIN_MATRIX_REPORT="$report" "$build/bin/tolvarin_fault_matrix"
status=$?

echo
printf '%-62s %8s %9s %9s %6s  %s\n' "fault" "injected" "completed" "compared" "lost" "outcome"
passed=0
failed=0
skipped=0
while IFS=$'\t' read -r fault injected completed compared lost outcome; do
  printf '%-62s %8s %9s %9s %6s  %s\n' "$fault" "$injected" "$completed" "$compared" "$lost" "$outcome"
  case $outcome in
    passed) passed=$((passed + 1)) ;;
    skipped) skipped=$((skipped + 1)) ;;
    *) failed=$((failed + 1)) ;;
  esac
done <"$report"

# A program that failed outside the rows (or did not get to them) fails the matrix too.
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  echo "the matrix program failed outside its rows (exit $status)"
  failed=$((failed + 1))
fi
[ "$skipped" -eq 0 ] || echo "$skipped skipped (they need root)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
