#!/usr/bin/env bash
# Builds the Windows packages: a zip archive and an installer.
#
#   scripts/package-windows.sh [--preset win32|win64] [--build-dir DIR] [--out DIR]
#
# --preset     win32 (default: the product, i686) or win64 (x86_64, which the tests run under
#              Wine); the packages are named after it.
# --build-dir  take the programs from this existing build of the preset instead of configuring
#              and building the preset (Release, only the programs and MERIDOXDll.dll)
# --out        the folder for the packages (default: build/packages)
#
# Writes OUT/Tolvarin-<version>-<preset>.zip, whose one top folder Tolvarin-<version>/ holds
# Tolvarin.exe, TolvarinStation.exe (the station mode on the console), MERIDOXDll.dll,
# LICENSE.txt, LICENSE-Laufzeit.txt (the notices of the runtime linked into the programs: the C++
# runtime and libgcc of GCC, winpthreads and the start-up code of mingw-w64, as Debian ships them),
# LIESMICH.txt and the sample site file Tolvarin-Beispiel.ini: a name the program never reads, so
# that unpacking an update over a station leaves its own Tolvarin.ini alone. The texts have CR LF
# line ends, the notes UTF-8 with a byte-order mark, the sample Windows-1252 as the program reads
# it. Also writes OUT/Tolvarin-<version>-<preset>-setup.exe (NSIS, packaging/windows/Tolvarin.nsi)
# with the same files. The version is the build's (generated/Version.h). Needs cmake, the
# mingw-w64 compilers, zip and nsis.
#
# Given a certificate, TOLVARIN_SIGN_PFX (a PKCS#12 file) and TOLVARIN_SIGN_PASS (its password),
# it signs the programs, the DLL, the installer and the uninstaller with Authenticode
# (scripts/sign-windows.sh); without them it signs nothing and says so.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=win32
build_dir=
out=$repo/build/packages

usage() {
  echo "usage: $0 [--preset win32|win64] [--build-dir DIR] [--out DIR]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case $1 in
    --preset) preset=${2:-}; shift 2 || usage ;;
    --build-dir) build_dir=${2:-}; shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    *) usage ;;
  esac
done
case $preset in
  win32) objdump=i686-w64-mingw32-objdump; mingw_dev=mingw-w64-i686-dev ;;
  win64) objdump=x86_64-w64-mingw32-objdump; mingw_dev=mingw-w64-x86-64-dev ;;
  *) usage ;;
esac
for tool in zip makensis iconv "$objdump"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -f $repo/LICENSE ]] || { echo "no LICENSE at $repo/LICENSE" >&2; exit 1; }
# The licences of the runtime that -static links into every program, from the compiler's packages.
gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
mingw_copyright=/usr/share/doc/$mingw_dev/copyright
for file in "$gcc_copyright" "$mingw_copyright"; do
  [[ -f $file ]] || { echo "no $file (bash scripts/install-deps.sh)" >&2; exit 1; }
done

if [[ -z $build_dir ]]; then
  build_dir=$repo/build/$preset
  (cd "$repo" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target Tolvarin TolvarinStation meridox)
fi
build_dir=$(realpath "$build_dir")
version=$(sed -n 's/^#define TOLVARIN_VERSION "\(.*\)"$/\1/p' "$build_dir/generated/Version.h")
[[ -n $version ]] || { echo "no version in $build_dir/generated/Version.h" >&2; exit 1; }
for file in Tolvarin.exe TolvarinStation.exe MERIDOXDll.dll; do
  [[ -f $build_dir/bin/$file ]] || { echo "no $file in $build_dir/bin (build the $preset preset)" >&2; exit 1; }
  # Only a Release build goes out: it carries no debug sections.
  if "$objdump" -h "$build_dir/bin/$file" | grep -q ' \.debug'; then
    echo "$build_dir/bin/$file has debug sections: build the $preset preset as Release" >&2
    exit 1
  fi
done

sign=
if [[ -n ${TOLVARIN_SIGN_PFX:-} ]]; then
  sign=$repo/scripts/sign-windows.sh
else
  echo "package-windows: not signed (set TOLVARIN_SIGN_PFX and TOLVARIN_SIGN_PASS to sign)"
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=Tolvarin-$version
files=$stage/$top
mkdir "$files"
crlf() { sed 's/\r*$/\r/'; }
# Notepad shows the umlauts of a UTF-8 file that starts with a byte-order mark on every version.
utf8_text() { printf '\xef\xbb\xbf'; crlf; }
cp "$build_dir/bin/Tolvarin.exe" "$build_dir/bin/TolvarinStation.exe" "$build_dir/bin/MERIDOXDll.dll" "$files/"
[[ -z $sign ]] || bash "$sign" "$files/Tolvarin.exe" "$files/TolvarinStation.exe" "$files/MERIDOXDll.dll"
crlf <"$repo/LICENSE" >"$files/LICENSE.txt"
{
  cat <<EOF
Tolvarin.exe, TolvarinStation.exe und MERIDOXDll.dll enthalten Teile der Laufzeitbibliotheken
des Compilers (statisch gebunden). Deren Lizenzen und Hinweise folgen, so wie Debian sie
ausliefert.

The programs contain parts of the compiler's runtime, linked statically:
  - libstdc++ and libgcc of GCC: GPL 3 with the GCC Runtime Library Exception 3.1
    ($gcc_copyright, below);
  - winpthreads and the start-up code of mingw-w64: the licences in
    $mingw_copyright, below.

================================================================================
GCC ($gcc_copyright)
================================================================================

EOF
  cat "$gcc_copyright"
  cat <<EOF

================================================================================
mingw-w64 ($mingw_copyright)
================================================================================

EOF
  cat "$mingw_copyright"
} | utf8_text >"$files/LICENSE-Laufzeit.txt"
sed "s/@VERSION@/$version/g" "$repo/packaging/windows/LIESMICH.txt" | utf8_text >"$files/LIESMICH.txt"
# The program reads its site file in the ANSI code page; a mark at its start would be text.
iconv -f UTF-8 -t WINDOWS-1252 "$repo/packaging/windows/Tolvarin.ini" | crlf >"$files/Tolvarin-Beispiel.ini"

# Every file dated like the commit (when there is one), so that a build of one commit gives the
# same archive.
if stamp=$(git -C "$repo" log -1 --format=%cI 2>/dev/null) && [[ -n $stamp ]]; then
  touch -d "$stamp" "$files" "$files"/*
fi

mkdir -p "$out"
out=$(realpath "$out")
zip_file=$out/Tolvarin-$version-$preset.zip
setup_file=$out/Tolvarin-$version-$preset-setup.exe
rm -f "$zip_file" "$setup_file"
# The folder first, then its files in a fixed order.
(cd "$stage" && find "$top" | LC_ALL=C sort | zip -q -X -9 "$zip_file" -@)

size_kb=$(du -k -c "$files"/* | tail -n 1 | cut -f 1)
signing=()
[[ -z $sign ]] || signing=(-DSIGN="$sign")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DARCH="$preset" -DSTAGE="$files" "${signing[@]}" \
  -DOUTFILE="$setup_file" -DICON="$repo/res/Tolvarin.ico" -DSIZE_KB="$size_kb" \
  "$repo/packaging/windows/Tolvarin.nsi" >"$stage/makensis.log" ||
  { cat "$stage/makensis.log" >&2; exit 1; }
rm -f "$stage/makensis.log"
[[ -z $sign ]] || bash "$sign" "$setup_file"

echo "$zip_file ($(stat -c %s "$zip_file") bytes)"
echo "$setup_file ($(stat -c %s "$setup_file") bytes)"
