#!/usr/bin/env bash
# Builds the packages into build/packages/:
#
#   tolvarin_<version>_amd64.deb   the Linux program, its library and simulator, built with the
#                                  release preset (build/release) and packed by CPack
#   and the Windows packages, when scripts/package-windows.sh is there.
#
#   bash scripts/package.sh
#
# Needs what scripts/install-deps.sh installs (dpkg-shlibdeps of dpkg-dev finds the package's
# dependencies). Prints the path of the .deb it wrote.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$(pwd)
out=$root/build/packages
mkdir -p "$out"

# The dates in the package (manual pages, AppStream file, changelog) are the last commit's, so
# that the same commit gives the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] &&
   epoch=$(git -c safe.directory='*' log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  export SOURCE_DATE_EPOCH=$epoch
fi

cmake --preset release
cmake --build --preset release -j"$(nproc)"
staging=$root/build/release/cpack
rm -rf "$staging"
cpack --config "$root/build/release/CPackConfig.cmake" -B "$staging"
debs=("$staging"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: CPack made no single .deb in $staging" >&2
  exit 1
fi
cp "${debs[0]}" "$out/"
echo "Debian package: $out/${debs[0]##*/}"

if [ -f scripts/package-windows.sh ]; then
  bash scripts/package-windows.sh
fi
