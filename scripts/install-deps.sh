#!/usr/bin/env bash
# Installs the Debian packages (Debian 12) that Tolvarin needs. Packages already present are left
# alone; apt-get runs only when something is missing, through sudo unless we are root.
#
#   bash scripts/install-deps.sh        everything: building for Linux and Windows and every test
#   bash scripts/install-deps.sh demo   only what scripts/demo.sh needs: the Linux program and
#                                       meridox-sim (the demo preset), Xvfb and ImageMagick
set -euo pipefail

# libgl-dev: Qt6's CMake package looks for OpenGL even for a Widgets program.
demo=(
  cmake ninja-build g++
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb imagemagick fonts-dejavu-core
)
everything=(
  "${demo[@]}"
  pkg-config git qt6-translations-l10n
  googletest libgtest-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64  # windres, windmc (the event log's messages)
  wine64
  nsis zip unzip file osslsigncode openssl
  xauth x11-utils xdotool
  libreoffice-calc-nogui python3 python3-xlrd
  clang libclang-rt-14-dev
  dpkg-dev lintian desktop-file-utils appstream
  shellcheck
)

case ${1:-} in
  "") packages=("${everything[@]}") ;;
  demo) packages=("${demo[@]}") ;;
  *) echo "usage: $0 [demo]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root: run this as root, or install sudo." >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
# Through env: sudo would drop an exported variable.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
