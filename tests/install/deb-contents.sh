#!/usr/bin/env bash
# The Debian packages as a user gets them: their names, control fields and dependencies, which
# package holds which file, every file unpacked with dpkg-deb, and the verdicts of lintian (no
# error, no warning), desktop-file-validate and appstreamcli on the unpacked files. scripts/test.sh
# runs it on the packages that scripts/package.sh wrote; alone:
#
#   bash tests/install/deb-contents.sh [FOLDER]
#
# (default: build/packages, holding <package>_<version>_<architecture>.deb of tolvarin-station,
# tolvarin, libmeridox1, libmeridox-dev and meridox-tools, the version taken from CMakeLists.txt).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd) || exit 1
version=$(sed -nE 's/^project\(Tolvarin VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
folder=${1:-$root/build/packages}
packages=(tolvarin-station tolvarin libmeridox1 libmeridox-dev meridox-tools)

work=$(mktemp -d -t tolvarin-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=()
bad() { failures+=("$*"); }

[ -n "$version" ] || { echo "FAILED: no project version in CMakeLists.txt"; exit 1; }
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$folder/${package}_${version}_${arch}.deb
  [ -f "${deb[$package]}" ] || { echo "FAILED: no package ${deb[$package]} (bash scripts/package.sh makes it)"; exit 1; }
done

# field PACKAGE NAME: a control field.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
# holds PACKAGE: the package's files, one path a line, without the leading "./".
holds() { dpkg-deb -c "${deb[$1]}" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
for package in "${packages[@]}"; do
  [ "$(field "$package" Package)" = "$package" ] || bad "${deb[$package]##*/}: Package: $(field "$package" Package)"
  [ "$(field "$package" Version)" = "$version" ] || bad "$package: Version: $(field "$package" Version), not $version"
  [ "$(field "$package" Architecture)" = "$arch" ] || bad "$package: Architecture: $(field "$package" Architecture)"
  for name in Section Priority Maintainer Description; do
    [ -n "$(field "$package" "$name")" ] || bad "$package: no $name field"
  done
  # Every package its own copyright and changelog.
  for file in copyright changelog.gz; do
    holds "$package" | grep -qx "usr/share/doc/$package/$file" || bad "$package lacks /usr/share/doc/$package/$file"
  done
done

# depends PACKAGE: its Depends, one package a line with its version condition.
depends() { field "$1" Depends | tr ',' '\n' | sed 's/^ *//'; }
# Found by dpkg-shlibdeps, each with a version, or named by the packaging.
for need in "tolvarin-station:libmeridox1 (= $version)" "tolvarin-station:libqt6core6 (>= " "tolvarin-station:libc6 (>= " \
  "tolvarin:tolvarin-station (= $version)" "tolvarin:libqt6widgets6 (>= " "libmeridox-dev:libmeridox1 (= $version)" \
  "libmeridox1:libstdc++6 (>= " "meridox-tools:libc6 (>= "; do
  package=${need%%:*}
  depends "$package" | grep -qF "${need#*:}" || bad "$package: Depends lacks ${need#*:}: $(field "$package" Depends)"
done
# The station's package brings no display: neither Qt's GUI nor widgets, nor the window.
! depends tolvarin-station | grep -E '^libqt6(gui|widgets)|^libx|^libgl|^tolvarin ' >/dev/null ||
  bad "tolvarin-station depends on a display's library: $(field tolvarin-station Depends)"
[ "$(field tolvarin Recommends)" = "libreoffice-calc-nogui | libreoffice-calc" ] || bad "tolvarin: Recommends: $(field tolvarin Recommends)"
[ -z "$(field tolvarin-station Recommends)" ] || bad "tolvarin-station recommends $(field tolvarin-station Recommends)"
for package in libmeridox1 libmeridox-dev; do
  [[ $(field "$package" Section) == lib* ]] || bad "$package: Section: $(field "$package" Section)"
done

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
lib=usr/lib/$multiarch
# Which package holds what (besides its doc folder and lintian's overrides).
owns() {
  local package=$1 expected=$2 listed
  listed=$(holds "$package" | grep -v "^usr/share/doc/$package/\|^usr/share/lintian/" | tr '\n' ' ')
  [ "$listed" = "$expected" ] || bad "$package holds: $listed; not: $expected"
}
owns tolvarin-station "etc/tolvarin/station.conf usr/bin/tolvarin usr/lib/systemd/system/tolvarin-station@.service usr/lib/sysusers.d/tolvarin.conf usr/lib/tmpfiles.d/tolvarin.conf usr/lib/udev/rules.d/70-tolvarin-cp210x.rules usr/share/man/man1/tolvarin.1.gz "
owns libmeridox1 "$lib/libmeridox.so.1 $lib/libmeridox.so.$version "
owns libmeridox-dev "usr/include/meridox.h $lib/libmeridox.so "
owns meridox-tools "usr/bin/meridox-conform usr/bin/meridox-sim usr/share/man/man1/meridox-conform.1.gz usr/share/man/man1/meridox-sim.1.gz "
holds tolvarin | grep -qx 'usr/libexec/tolvarin/tolvarin-window' || bad "tolvarin lacks the window program"
! holds tolvarin | grep -E '^usr/(bin|lib/)' >/dev/null || bad "tolvarin holds what the other packages hold: $(holds tolvarin | grep -E '^usr/(bin|lib/)' | tr '\n' ' ')"

# control PACKAGE FILE: a control file of the package, or nothing.
control() { dpkg-deb --ctrl-tarfile "${deb[$1]}" | tar -x -O "./$2" 2>/dev/null; }
tree=$work/tree
mkdir -p "$tree"
for package in "${packages[@]}"; do
  dpkg-deb -x "${deb[$package]}" "$tree" || { echo "FAILED: dpkg-deb -x ${deb[$package]}"; exit 1; }
done
# The library: only the calls of meridox.h exported, each in the symbols file; shlibs; the
# loader cache renewed by dpkg's trigger, not by ldconfig in a script.
exported=$(nm -D --defined-only "$tree/$lib/libmeridox.so.$version" 2>/dev/null | awk '{print $3}' | sort | tr '\n' ' ')
api=$(sed -nE 's/^MERIDOX_API [a-z]+ \*?([A-Za-z]+)\(.*/\1/p' "$root/meridox/meridox.h" | sort | tr '\n' ' ')
{ [ -n "$api" ] && [ "$exported" = "$api" ]; } || bad "libmeridox.so.1 exports: $exported; not only the calls of meridox.h: $api"
symbols=$(control libmeridox1 symbols)
[ "$(head -n 1 <<<"$symbols")" = "libmeridox.so.1 libmeridox1 #MINVER#" ] || bad "libmeridox1's symbols file begins: $(head -n 1 <<<"$symbols")"
listed=$(tail -n +2 <<<"$symbols" | sed -nE 's/^ ([A-Za-z]+)@Base [0-9.]+$/\1/p' | sort | tr '\n' ' ')
[ "$listed" = "$exported" ] || bad "libmeridox1's symbols file lists: $listed; the library exports: $exported"
[ "$(control libmeridox1 shlibs)" = "libmeridox 1 libmeridox1 (>= $version)" ] || bad "libmeridox1's shlibs: $(control libmeridox1 shlibs)"
[ "$(control libmeridox1 triggers)" = "activate-noawait ldconfig" ] || bad "libmeridox1 has no ldconfig trigger"
! control libmeridox1 postinst | grep -q . || bad "libmeridox1 has a postinst"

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
have gzip usr/share/doc/tolvarin-station/changelog.gz
# The protocol that meridox-conform checks against, named by its manual page.
have gzip usr/share/doc/meridox-tools/PROTOCOL.md.gz
zcat "$tree/usr/share/doc/meridox-tools/PROTOCOL.md.gz" 2>/dev/null | cmp -s - "$root/meridox/PROTOCOL.md" ||
  bad "/usr/share/doc/meridox-tools/PROTOCOL.md.gz is not meridox/PROTOCOL.md"
zcat "$tree/usr/share/man/man1/meridox-conform.1.gz" 2>/dev/null | grep -F '/usr/share/doc/meridox-tools/PROTOCOL.md.gz' >/dev/null ||
  bad "the manual page meridox-conform(1) does not name /usr/share/doc/meridox-tools/PROTOCOL.md.gz"
for page in tolvarin meridox-sim meridox-conform; do
  zcat "$tree/usr/share/man/man1/$page.1.gz" 2>/dev/null | sed 's/\\-/-/g' | grep "^$page - " >/dev/null ||
    bad "the manual page $page(1) does not name $page in its NAME section"
done
# tolvarin(1) documents the station mode, docking, station.conf, the journal and the exit status,
# and names the checker.
page=$(zcat "$tree/usr/share/man/man1/tolvarin.1.gz" 2>/dev/null | sed 's/\\-/-/g')
for needle in '^\.SH DOCKING STATION$' '^\.SH EXIT STATUS$' '^\.BR meridox-conform \(1\)' '/etc/tolvarin/station\.conf' \
  '^\.B(R)? STATION=yes' '^\.B TOLVARIN_STATION_FOLDER$' 'journalctl -u' 'downloads\.log' '^\.BI "--station '; do
  grep -qE -- "$needle" <<<"$page" || bad "tolvarin(1) lacks /$needle/"
done
have text usr/share/doc/tolvarin-station/copyright '^Format: https://www\.debian\.org/doc/packaging-manuals/copyright-format/1\.0/$'
have text usr/share/doc/tolvarin-station/copyright '^License: Expat$'
# The copyright file carries LICENSE's permission text, line for line.
if [ -f "$tree/usr/share/doc/tolvarin-station/copyright" ]; then
  license_text=$(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE" | sed 's/^$/./')
  copyright_text=$(sed -n '/^ Permission is hereby granted/,$p' "$tree/usr/share/doc/tolvarin-station/copyright" | sed 's/^ //')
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

# The docking station: its configuration a conffile, installed switched off; the service ends at
# once unless it says STATION=yes; the station's user (a member of dialout) and folder made by
# systemd-sysusers and systemd-tmpfiles at installation; running downloads stopped at removal;
# purging removes the user and folder (when the folder holds nothing of the administrator's).
unit=usr/lib/systemd/system/tolvarin-station@.service
have text "$unit" '^ExecStart=/usr/bin/setpriv .* /usr/bin/tolvarin --station '
have text "$unit" '^EnvironmentFile=/etc/tolvarin/station\.conf$'
have text "$unit" '^ExecCondition=/usr/bin/test \$\{STATION\} = yes$'
have text etc/tolvarin/station.conf '^STATION=no$'
have text etc/tolvarin/station.conf '^TOLVARIN_STATION_FOLDER=/var/lib/tolvarin$'
have text etc/tolvarin/station.conf '^TOLVARIN_STATION_USER=tolvarin$'
[ "$(control tolvarin-station conffiles)" = /etc/tolvarin/station.conf ] ||
  bad "tolvarin-station's conffiles: $(control tolvarin-station conffiles)"
have text usr/lib/sysusers.d/tolvarin.conf '^u tolvarin - "[^"]+" /var/lib/tolvarin /usr/sbin/nologin$'
have text usr/lib/sysusers.d/tolvarin.conf '^m tolvarin dialout$'
have text usr/lib/tmpfiles.d/tolvarin.conf '^d /var/lib/tolvarin 0750 tolvarin tolvarin -$'
control tolvarin-station postinst | grep -qx '  *systemd-sysusers tolvarin\.conf' || bad "tolvarin-station's postinst does not make the station's user"
control tolvarin-station postinst | grep -qx '  *systemd-tmpfiles --create tolvarin\.conf.*' || bad "tolvarin-station's postinst does not make the station's folder"
control tolvarin-station prerm | grep -qF "stop 'tolvarin-station@*.service'" || bad "tolvarin-station's prerm does not stop the running downloads"
control tolvarin-station postrm | grep -qE '^ *userdel tolvarin' || bad "tolvarin-station's postrm does not remove the station's user"
if [ -f "$tree/usr/lib/systemd/system/tolvarin-station@.service" ] && command -v systemd-analyze >/dev/null; then
  cp "$tree/usr/lib/systemd/system/tolvarin-station@.service" "$work/"
  systemd-analyze verify --man=no "$work/tolvarin-station@ttyUSB0.service" >"$work/verify.log" 2>&1 ||
    bad "systemd-analyze verify tolvarin-station@.service: $(cat "$work/verify.log")"
fi

# The unpacked program runs from where it lies: its library is found beside it.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$tree/usr/bin/tolvarin" --version 2>&1)
[ "$out" = "tolvarin $version" ] || bad "the unpacked tolvarin --version printed: $out"

# --help and the manual name the station's ways to connect in the same order.
if [ -x "$tree/usr/bin/tolvarin" ]; then
  # Both read below by name.
  # shellcheck disable=SC2034
  help=$(env -u LD_LIBRARY_PATH "$tree/usr/bin/tolvarin" --help 2>&1 | tr '\n' ' ' | tr -s ' ')
  # shellcheck disable=SC2034
  manual=$(zcat "$tree/usr/share/man/man1/tolvarin.1.gz" | sed 's/\\-/-/g' | tr '\n' ' ' | tr -s ' ')
  for text in help manual; do
    order=$(for way in "search at start-up" "fixed port" "search over every port"; do
      rest=${!text%%"$way"*}
      [ "$rest" = "${!text}" ] && echo missing || echo "${#rest}"
    done | tr '\n' ' ')
    read -r first second third <<<"$order"
    { [ "$first" != missing ] && [ "$second" != missing ] && [ "$third" != missing ] &&
      [ "$first" -lt "$second" ] && [ "$second" -lt "$third" ]; } ||
      bad "the $text does not name the search at start-up, the fixed port and the search over every port in this order ($order)"
  done
fi

# The desktop entry's StartupWMClass is the class of the window that the unpacked tolvarin opens
# (on a private X display, with a home of its own), so that a desktop ties the window to it.
if [ ${#desktops[@]} -eq 1 ] && [ -f "${desktops[0]}" ] && command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  wm_class=$(sed -n 's/^StartupWMClass=//p' "${desktops[0]}")
  mkdir -p "$work/home"
  # shellcheck disable=SC2016
  shown=$(cd "$work/home" && env -u WAYLAND_DISPLAY -u LD_LIBRARY_PATH HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_STATE_HOME="$work/home/.local/state" QT_QPA_PLATFORM=xcb timeout 30 xvfb-run -a bash -c '
      "$1" & pid=$!
      for _ in $(seq 100); do
        window=$(xdotool search --pid "$pid" 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        sleep 0.1
      done
      [ -n "$window" ] && xprop -id "$window" WM_CLASS
      kill "$pid"; wait "$pid"' _ "$tree/usr/bin/tolvarin" 2>/dev/null | sed -nE 's/^WM_CLASS\(STRING\) = "[^"]*", "([^"]*)"$/\1/p')
  { [ -n "$wm_class" ] && [ "$shown" = "$wm_class" ]; } ||
    bad "the desktop entry's StartupWMClass is '$wm_class', the window's class '$shown'"
fi

# lintian: nothing from error or warning up (its informational tags are listed only).
lintian --fail-on error,warning "${deb[@]}" >"$work/lintian.log" 2>&1
status=$?
grep -v 'running with root privileges' "$work/lintian.log"
[ "$status" -eq 0 ] || bad "lintian (exit status $status): $(grep -E '^[EW]:' "$work/lintian.log")"

if [ ${#failures[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
for package in "${packages[@]}"; do
  echo "package contents: ${deb[$package]##*/} ($(stat -c %s "${deb[$package]}") bytes)"
done
echo "package contents: every package holds its files; lintian, desktop-file-validate and appstreamcli pass"
