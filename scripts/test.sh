#!/usr/bin/env bash
# Installs what is missing, builds Linux, Windows i686 and Windows x86_64, and runs every test:
# first shellcheck on the scripts, the README's demo on a clean clone (scripts/demo-test.sh), then
# the Linux tests natively (also under AddressSanitizer/UndefinedBehaviorSanitizer and
# ThreadSanitizer), the Windows tests under Wine, the packages (scripts/package.sh: the Debian
# package and the Windows zip and installer) with their contents, and a short run of every fuzz
# target.
# Ends with a line "N passed, N failed" counting shellcheck, the demo, every test program, the
# packages' contents and the fuzz run.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$(pwd)
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
logs="$root/build/logs"
mkdir -p "$logs"
passed=0
failed=0
failures=()
notes=()

step() { printf '\n==== %s\n' "$*"; }

# compile PRESET: configures and builds one preset into its logs; its status is the build's.
compile() {
  local preset=$1
  cmake --preset "$preset" >"$logs/configure-$preset.log" 2>&1 &&
    cmake --build --preset "$preset" -j"$jobs" >"$logs/build-$preset.log" 2>&1
}

# build PRESET: builds one preset (or takes the result of its build beside the Linux tests); a
# failed build counts as a failed test.
build() {
  local preset=$1
  step "build $preset"
  local status
  if [ -f "$logs/build-$preset.status" ]; then
    status=$(cat "$logs/build-$preset.status")
  else
    compile "$preset"
    status=$?
  fi
  if [ "$status" -eq 0 ]; then
    grep -E 'warning:' "$logs/build-$preset.log" | sort -u | head -n 20
    return 0
  fi
  tail -n 40 "$logs/configure-$preset.log" "$logs/build-$preset.log"
  failed=$((failed + 1))
  failures+=("build $preset")
  return 1
}

# build_beside PRESET...: builds the presets one after another in the background at the lowest
# CPU and disk priority, each leaving its status in build-<preset>.status for build() to report.
# The Linux tests spend most of their time waiting on paced serial lines, so the compilers take
# the idle cores without slowing them.
build_beside() {
  local preset
  for preset in "$@"; do
    compile "$preset"
    echo $? >"$logs/build-$preset.status"
  done
}

# check NAME COMMAND...: runs a test that is a command of its own and counts it.
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

# tests PRESET [ctest arguments]: runs ctest and adds its counts to the totals.
tests() {
  local preset=$1
  shift
  step "tests $preset"
  local log="$logs/ctest-$preset.log"
  ctest --preset "$preset" --timeout 600 "$@" 2>&1 | tee "$log"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    failures+=("tests $preset (no result)")
    return
  fi
  local bad total
  bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  # ctest counts a skipped test (one that found nothing to test here) among the passed ones.
  local skipped
  skipped=$(grep -c -- '\*\*\*Skipped' "$log")
  passed=$((passed + total - bad - skipped))
  failed=$((failed + bad))
  [ "$skipped" -eq 0 ] || notes+=("tests $preset: $skipped skipped")
  [ "$bad" -eq 0 ] || failures+=("tests $preset: $bad failed")
}

# The scripts first: a finding fails the test command (settings in .shellcheckrc).
step "shellcheck"
shopt -s globstar
check shellcheck shellcheck scripts/*.sh tests/**/*.sh tests/**/*.bash .ci/run

step "demo on a clean clone (the README's first command)"
check "demo on a clean clone" bash scripts/demo-test.sh
rm -f "$logs"/build-*.status
if build linux; then
  # release: what scripts/package.sh packs, so that it finds its build done.
  export -f compile build_beside
  logs=$logs jobs=$jobs nice -n 19 ionice -c 3 bash -c 'build_beside "$@"' build_beside \
    win32 win64 linux-asan linux-tsan release fuzz &
  beside=$!
  tests linux  # includes the fault matrix (its table: scripts/fault-matrix.sh)
  wait "$beside"
fi
build win32
build win64 && tests win64  # the x86_64 packages under Wine among them

# The packages (the Debian package and the product's i686 Windows packages) are built like a
# preset (a failure counts as a failed test), then what they hold is a test of its own.
step "packages (scripts/package.sh)"
if bash scripts/package.sh >"$logs/package.log" 2>&1; then
  grep -F "$root/build/packages/" "$logs/package.log"
  check "Debian package contents" bash tests/install/deb-contents.sh
  check "Windows packages (i686) contents" bash tests/win/packages_contents.sh win32 build/win32 build/packages
else
  tail -n 40 "$logs/package.log"
  failed=$((failed + 1))
  failures+=("packages (scripts/package.sh)")
fi
build linux-asan && tests linux-asan -E 'fault_matrix'
build linux-tsan && tests linux-tsan -R 'app|device|download|qt'

if build fuzz; then
  step "fuzz (short runs; a longer one: scripts/fuzz.sh SECONDS)"
  check fuzz bash scripts/fuzz.sh 20
fi

step "summary"
for n in "${notes[@]}"; do echo "note: $n"; done
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
