#!/usr/bin/env bash
# Builds the packages into build/packages/:
#
#   tolvarin-station_<version>_amd64.deb, tolvarin_..., libmeridox1_..., libmeridox-dev_...,
#   meridox-tools_...              the Debian packages (packaging/linux/CMakeLists.txt says what
#                                  each holds), built with the release preset (build/release) and
#                                  packed by CPack
#   and the Windows packages, when scripts/package-windows.sh is there.
#
#   bash scripts/package.sh
#
# Needs what scripts/install-deps.sh installs (dpkg-shlibdeps of dpkg-dev finds the package's
# dependencies). Prints the paths of the .debs it wrote.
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
if [ ${#debs[@]} -ne 5 ]; then
  echo "package.sh: CPack made ${#debs[@]} .debs in $staging, not 5" >&2
  exit 1
fi
# CPack gives the library's package scripts that call ldconfig; its triggers file has dpkg do that
# once at the end of the run, so the package goes without them.
library=$(printf '%s\n' "${debs[@]}" | grep '/libmeridox1_')
unpacked=$staging/libmeridox1
dpkg-deb -R "$library" "$unpacked"
rm -f "$unpacked/DEBIAN/postinst" "$unpacked/DEBIAN/postrm"
dpkg-deb --root-owner-group -Zxz -b "$unpacked" "$library" >/dev/null
rm -rf "$unpacked"
for deb in "${debs[@]}"; do
  cp "$deb" "$out/"
  echo "Debian package: $out/${deb##*/}"
done

if [ -f scripts/package-windows.sh ]; then
  bash scripts/package-windows.sh
fi
