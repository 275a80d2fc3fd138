#!/usr/bin/env bash
# The soak: DOWNLOADS consecutive downloads of RECORDS records each in one run of the program
# (one dialog, connecting again before each), each with a fault of the fault matrix drawn from a
# seed. Every download is checked byte for byte; no worker may hang; the resident size is printed
# at the start, after the first download and at the end. Ends with "N passed, N failed"
# (downloads).
#
#   bash scripts/soak.sh [DOWNLOADS] [RECORDS]          default 50 and 5000 (about 45 minutes:
#                                                        the program waits 10 ms after each record)
#   SOAK_LEAKS=1 bash scripts/soak.sh [DOWNLOADS] [RECORDS]
#       builds the linux-asan preset (AddressSanitizer + UndefinedBehaviorSanitizer) and runs the
#       soak under LeakSanitizer: a leak fails the run at its end. The resident size is not
#       meaningful there (the sanitizer keeps freed memory in quarantine).
#
# TOLVARIN_SEED=N      other faults and moments (the seed is printed; the default is fixed)
# TOLVARIN_BUILD_DIR   build there instead of the preset's folder
# The full-disk and read-only faults need root (a private tmpfs); without it they are left out.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
downloads=${1:-50}
records=${2:-5000}

preset=linux
[ "${SOAK_LEAKS:-0}" = 1 ] && preset=linux-asan
if [ -n "${TOLVARIN_BUILD_DIR:-}" ]; then
  build=$TOLVARIN_BUILD_DIR
  cmake --preset "$preset" -B "$build" >/dev/null && cmake --build "$build" --target tolvarin_soak || exit 1
else
  build=build/$preset
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target tolvarin_soak || exit 1
fi

export QT_QPA_PLATFORM=offscreen
# LeakSanitizer reports every leak when the program ends and then fails it.
[ "$preset" = linux-asan ] && export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

start=$SECONDS
"$build/bin/tolvarin_soak" "$downloads" "$records"
status=$?
echo "soak: $((SECONDS - start)) s in all, build $build"
exit $status
