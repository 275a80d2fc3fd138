#!/usr/bin/env bash
# The Debian package as a user gets it: its name and control fields, every file it must hold,
# unpacked with dpkg-deb, and the verdicts of lintian (no error, no warning),
# desktop-file-validate and appstreamcli on the unpacked files. scripts/test.sh runs it on the
# package that scripts/package.sh wrote; alone:
#
#   bash tests/install/deb-contents.sh [PACKAGE.deb]
#
# (default: build/packages/tolvarin_<version>_<architecture>.deb, the version taken from
# CMakeLists.txt).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd) || exit 1
version=$(sed -nE 's/^project\(Tolvarin VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb=${1:-$root/build/packages/tolvarin_${version}_${arch}.deb}

work=$(mktemp -d -t tolvarin-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=()
bad() { failures+=("$*"); }

[ -n "$version" ] || { echo "FAILED: no project version in CMakeLists.txt"; exit 1; }
[ -f "$deb" ] || { echo "FAILED: no package $deb (bash scripts/package.sh makes it)"; exit 1; }

# The name Debian gives a package, and the control fields.
[ "${deb##*/}" = "tolvarin_${version}_${arch}.deb" ] || bad "the file is named ${deb##*/}, not tolvarin_${version}_${arch}.deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolvarin ] || bad "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || bad "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture: $(field Architecture)"
[ "$(field Recommends)" = "libreoffice-calc-nogui | libreoffice-calc" ] || bad "Recommends: $(field Recommends)"
# Found by dpkg-shlibdeps: the C library and Qt's widgets, each with a version.
depends=$(field Depends)
for package in libc6 libqt6widgets6 libstdc++6; do
  [[ ", $depends" == *", $package (>= "[0-9]* ]] || bad "Depends lacks $package with a version: $depends"
done
for name in Section Priority Maintainer Description; do
  [ -n "$(field "$name")" ] || bad "no $name field"
done

tree=$work/tree
dpkg-deb -x "$deb" "$tree" || { echo "FAILED: dpkg-deb -x $deb"; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
lib=usr/lib/$multiarch

# have KIND PATH [DETAIL]: PATH (relative to the unpacked tree) exists and is what KIND says.
have() {
  local kind=$1 path=$2 detail=${3:-} file=$tree/$2
  if [ ! -e "$file" ] && [ ! -L "$file" ]; then
    bad "missing: /$path"
    return
  fi
  case $kind in
    program)
      local what
      what=$(file -b "$file")
      [[ $what == ELF*executable* && $what == *", stripped"* ]] || bad "/$path is no stripped program: $what"
      [ -x "$file" ] || bad "/$path is not executable" ;;
    library)
      local what
      what=$(file -b "$file")
      [[ $what == ELF*shared\ object* && $what == *", stripped"* ]] || bad "/$path is no stripped library: $what"
      local soname
      soname=$(readelf -d "$file" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
      [ "$soname" = "$detail" ] || bad "/$path has the SONAME '$soname', not $detail" ;;
    link)
      [ -L "$file" ] || bad "/$path is no symbolic link"
      [ "$(readlink "$file")" = "$detail" ] || bad "/$path points at $(readlink "$file"), not $detail" ;;
    png)
      file -b "$file" | grep "^PNG image data, $detail," >/dev/null || bad "/$path is no $detail PNG: $(file -b "$file")" ;;
    gzip)
      gzip -t "$file" 2>/dev/null || bad "/$path is no gzip file" ;;
    text)
      grep -qE -- "$detail" "$file" || bad "/$path does not hold /$detail/" ;;
  esac
}

have program usr/bin/tolvarin
have program usr/libexec/tolvarin/tolvarin-window
have program usr/bin/meridox-sim
have program usr/bin/meridox-conform
have library "$lib/libmeridox.so.$version" libmeridox.so.1
have link "$lib/libmeridox.so.1" "libmeridox.so.$version"
have link "$lib/libmeridox.so" libmeridox.so.1
have text usr/include/meridox.h 'int initMERIDOXDll\(int comPort'
for size in 16 24 32 48 64 128 256; do
  have png "usr/share/icons/hicolor/${size}x${size}/apps/tolvarin.png" "$size x $size"
done
have gzip usr/share/man/man1/tolvarin.1.gz
have gzip usr/share/man/man1/meridox-sim.1.gz
have gzip usr/share/man/man1/meridox-conform.1.gz
have gzip usr/share/doc/tolvarin/changelog.gz
# The protocol that meridox-conform checks against, named by its manual page.
have gzip usr/share/doc/tolvarin/PROTOCOL.md.gz
zcat "$tree/usr/share/doc/tolvarin/PROTOCOL.md.gz" 2>/dev/null | cmp -s - "$root/meridox/PROTOCOL.md" ||
  bad "/usr/share/doc/tolvarin/PROTOCOL.md.gz is not meridox/PROTOCOL.md"
zcat "$tree/usr/share/man/man1/meridox-conform.1.gz" 2>/dev/null | grep -F '/usr/share/doc/tolvarin/PROTOCOL.md.gz' >/dev/null ||
  bad "the manual page meridox-conform(1) does not name /usr/share/doc/tolvarin/PROTOCOL.md.gz"
for page in tolvarin meridox-sim meridox-conform; do
  zcat "$tree/usr/share/man/man1/$page.1.gz" 2>/dev/null | sed 's/\\-/-/g' | grep "^$page - " >/dev/null ||
    bad "the manual page $page(1) does not name $page in its NAME section"
done
have text usr/share/doc/tolvarin/copyright '^Format: https://www\.debian\.org/doc/packaging-manuals/copyright-format/1\.0/$'
have text usr/share/doc/tolvarin/copyright '^License: Expat$'
# The copyright file carries LICENSE's permission text, line for line.
if [ -f "$tree/usr/share/doc/tolvarin/copyright" ]; then
  license_text=$(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE" | sed 's/^$/./')
  copyright_text=$(sed -n '/^ Permission is hereby granted/,$p' "$tree/usr/share/doc/tolvarin/copyright" | sed 's/^ //')
  [ "$license_text" = "$copyright_text" ] || bad "the copyright file's licence text differs from LICENSE"
fi

# The desktop entry and the AppStream file share the desktop id.
desktops=("$tree"/usr/share/applications/*.desktop)
if [ ${#desktops[@]} -ne 1 ] || [ ! -f "${desktops[0]}" ]; then
  bad "not one desktop entry in /usr/share/applications"
else
  desktop=${desktops[0]}
  id=$(basename "$desktop" .desktop)
  for line in '^Exec=tolvarin$' '^Icon=tolvarin$' '^Categories=.*;$' '^Name=' '^Comment=' '^Comment\[de\]=' '^GenericName\[de\]='; do
    grep -qE "$line" "$desktop" || bad "the desktop entry lacks $line"
  done
  have text "usr/share/metainfo/$id.metainfo.xml" "<id>$id</id>"
  have text "usr/share/metainfo/$id.metainfo.xml" "<launchable type=\"desktop-id\">$id\\.desktop</launchable>"
  have text "usr/share/metainfo/$id.metainfo.xml" "<metadata_license>MIT</metadata_license>"
  have text "usr/share/metainfo/$id.metainfo.xml" "<release version=\"$version\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\""
  { desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 && [ ! -s "$work/desktop.log" ]; } ||
    bad "desktop-file-validate: $(cat "$work/desktop.log")"
  appstreamcli validate --no-net "$tree/usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    bad "appstreamcli validate: $(cat "$work/appstream.log")"
  # The tree as a whole: the launchable names a desktop entry that is there.
  appstreamcli validate-tree --no-net "$tree" >"$work/appstream-tree.log" 2>&1 ||
    bad "appstreamcli validate-tree: $(cat "$work/appstream-tree.log")"
fi

# The udev rule: numbered below 73, where the seat's access is granted, for Silicon Labs ttys.
rules=("$tree"/usr/lib/udev/rules.d/*.rules)
if [ ${#rules[@]} -ne 1 ] || [ ! -f "${rules[0]}" ]; then
  bad "not one udev rule in /usr/lib/udev/rules.d"
else
  rule=${rules[0]##*/}
  { [[ $rule =~ ^([0-9]+)- ]] && [ "$((10#${BASH_REMATCH[1]}))" -lt 73 ]; } || bad "the udev rule $rule is not numbered below 73"
  grep -v '^#' "${rules[0]}" | grep -E 'SUBSYSTEM=="tty".*ATTRS\{idVendor\}=="10c4".*TAG\+="uaccess"' >/dev/null ||
    bad "the udev rule $rule does not tag Silicon Labs ttys with uaccess"
fi

# tolvarin, which the station mode runs, needs no library of a display; its window program does.
if [ -f "$tree/usr/bin/tolvarin" ]; then
  needed=$(readelf -d "$tree/usr/bin/tolvarin" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
  ! grep -E 'libQt6(Gui|Widgets)|libX11|libxcb|libGL[.X]|libOpenGL|libEGL' <<<"$needed" >/dev/null ||
    bad "/usr/bin/tolvarin needs libraries of a display: ${needed//$'\n'/ }"
fi

# The docking station: a service template and an example of its configuration; the udev rule
# starts the service only while /etc/tolvarin/station.conf exists, which the package does not
# hold (the station is off until someone sets it up).
have text usr/lib/systemd/system/tolvarin-station@.service '^ConditionPathExists=/etc/tolvarin/station\.conf$'
have text usr/lib/systemd/system/tolvarin-station@.service '^ExecStart=/usr/bin/setpriv .* /usr/bin/tolvarin --station '
have text usr/share/doc/tolvarin/station.conf.example '^TOLVARIN_STATION_FOLDER='
[ ! -e "$tree/etc/tolvarin/station.conf" ] || bad "the package switches the station on: /etc/tolvarin/station.conf"
if [ ${#rules[@]} -eq 1 ] && [ -f "${rules[0]}" ]; then
  grep -v '^#' "${rules[0]}" |
    grep -E 'ATTRS\{idVendor\}=="10c4".*TEST=="/etc/tolvarin/station\.conf".*ENV\{SYSTEMD_WANTS\}\+="tolvarin-station@%k\.service"' >/dev/null ||
    bad "the udev rule does not start the station only while /etc/tolvarin/station.conf exists"
fi
if [ -f "$tree/usr/lib/systemd/system/tolvarin-station@.service" ] && command -v systemd-analyze >/dev/null; then
  cp "$tree/usr/lib/systemd/system/tolvarin-station@.service" "$work/"
  systemd-analyze verify --man=no "$work/tolvarin-station@ttyUSB0.service" >"$work/verify.log" 2>&1 ||
    bad "systemd-analyze verify tolvarin-station@.service: $(cat "$work/verify.log")"
fi

# The unpacked program runs from where it lies: its library is found beside it.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$tree/usr/bin/tolvarin" --version 2>&1)
[ "$out" = "tolvarin $version" ] || bad "the unpacked tolvarin --version printed: $out"

# lintian: nothing from error or warning up (its informational tags are listed only).
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1
status=$?
grep -v 'running with root privileges' "$work/lintian.log"
[ "$status" -eq 0 ] || bad "lintian (exit status $status): $(grep -E '^[EW]:' "$work/lintian.log")"

if [ ${#failures[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "package contents: ${deb##*/} ($(stat -c %s "$deb") bytes) holds every file; lintian, desktop-file-validate and appstreamcli pass"
