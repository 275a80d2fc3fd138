#!/usr/bin/env bash
# packages_contents.sh PRESET BUILD_DIR OUT_DIR
#
# Builds the Windows packages of a build with scripts/package-windows.sh (PRESET win32 or
# win64, BUILD_DIR a Release build of it) into OUT_DIR and checks what they hold:
#   - the zip holds one folder Tolvarin-<version> with exactly Tolvarin.exe, TolvarinStation.exe,
#     MERIDOXDll.dll, LICENSE.txt, LICENSE-Laufzeit.txt, LIESMICH.txt, Tolvarin-Beispiel.ini (no
#     Tolvarin.ini, which would replace a station's own when an update is unpacked over it);
#   - the programs and the library are PE32 for win32 (PE32+ for win64), carry no debug sections and no
#     symbols, and have a version record of the project version with their own file name;
#   - each program carries the event log's message table: event 1's message is "%1" alone;
#   - each program's manifest has the project version, asInvoker, long paths and the supported
#     Windows versions 7 to 11; Tolvarin.exe's also per-monitor DPI awareness with the
#     system-aware fallback and common controls 6;
#   - LICENSE.txt is the repository's licence; LICENSE-Laufzeit.txt carries the licences of the
#     statically linked runtime (GCC's runtime library exception, winpthreads); LIESMICH.txt is
#     UTF-8 with a byte-order mark, names the version, the silent installation, the update of a
#     station and a scheduled task without a console window; the sample is Windows-1252 without
#     a mark, at most the 4096 bytes the program reads and ends with a line break; every text
#     uses CR LF;
#   - the installer is a program of the same kind whose version record has the project version;
#   - with TOLVARIN_PACKAGES_SIGN=1: signed with a throwaway certificate made here (openssl), every
#     program, the DLL and the installer carry a signature that osslsigncode verifies against it
#     (the certificate is left as OUT_DIR/signer.pem for packages_wine.sh, which checks the
#     installed uninstaller); otherwise nothing is signed, and the packaging says so.
# Prints one line per problem; exit code 0 when there is none.
set -u

if [ $# -ne 3 ]; then
  echo "usage: packages_contents.sh PRESET BUILD_DIR OUT_DIR" >&2
  exit 2
fi
preset=$1
build=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd) || exit 1
repo=$(cd "$here/../.." && pwd) || exit 1
# shellcheck source=gui.bash
. "$here/gui.bash"  # project_version
case $preset in
  win32) format='PE32 executable'; tool=i686-w64-mingw32 ;;
  win64) format='PE32+ executable'; tool=x86_64-w64-mingw32 ;;
  *) echo "packages_contents: unknown preset $preset" >&2; exit 2 ;;
esac

problems=0
problem() {
  echo "packages_contents: $*"
  problems=$((problems + 1))
}

signer=$out/signer.pem
rm -f "$signer"
unset TOLVARIN_SIGN_PFX TOLVARIN_SIGN_PASS
if [ "${TOLVARIN_PACKAGES_SIGN:-}" = 1 ]; then
  keys=$(mktemp -d)
  mkdir -p "$out"
  # A certificate for code signing, valid for two days, and its PKCS#12 file with a password.
  if ! openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Tolvarin test signer" \
      -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
      -keyout "$keys/key.pem" -out "$signer" >/dev/null 2>&1 ||
    ! openssl pkcs12 -export -inkey "$keys/key.pem" -in "$signer" -out "$keys/sign.pfx" \
      -passout pass:"throwaway password" >/dev/null 2>&1; then
    echo "packages_contents: openssl failed" >&2
    exit 1
  fi
  export TOLVARIN_SIGN_PFX=$keys/sign.pfx TOLVARIN_SIGN_PASS="throwaway password"
fi
"$repo/scripts/package-windows.sh" --preset "$preset" --build-dir "$build" --out "$out" >"$out.log" 2>&1 ||
  { cat "$out.log"; exit 1; }
cat "$out.log"
[ -z "${keys:-}" ] || rm -rf "$keys"
grep -qF "throwaway password" "$out.log" && problem "the packaging printed the signing password"
zip_file=$out/Tolvarin-$project_version-$preset.zip
setup_file=$out/Tolvarin-$project_version-$preset-setup.exe
[ -f "$zip_file" ] || { echo "packages_contents: no $zip_file" >&2; exit 1; }
[ -f "$setup_file" ] || { echo "packages_contents: no $setup_file" >&2; exit 1; }

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
unzip -q "$zip_file" -d "$files" || { echo "packages_contents: cannot unpack $zip_file" >&2; exit 1; }
listed=$(cd "$files" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
top=Tolvarin-$project_version
expected="$top $(printf "$top/%s " LICENSE-Laufzeit.txt LICENSE.txt LIESMICH.txt MERIDOXDll.dll Tolvarin-Beispiel.ini Tolvarin.exe TolvarinStation.exe)"
[ "$listed" = "$expected" ] || problem "the zip holds: $listed"
files=$files/$top

# The resources as a resource script (windres reads them from the program itself).
resources() { "$tool-windres" -i "$1" -J coff -O rc 2>/dev/null; }

check_program() {
  local name=$1 path=$files/$1
  [ -f "$path" ] || return
  file -b "$path" | grep -q "^$format" || problem "$name is not $format: $(file -b "$path")"
  "$tool-objdump" -h "$path" | grep -q ' \.debug' && problem "$name has debug sections"
  "$tool-objdump" -t "$path" | grep -q '^no symbols' || problem "$name has a symbol table"
  local rc numbers
  rc=$(resources "$path")
  numbers="${project_version//./, }, 0"
  grep -qx " FILEVERSION $numbers" <<<"$rc" || problem "$name: FILEVERSION is not $numbers"
  grep -qx " PRODUCTVERSION $numbers" <<<"$rc" || problem "$name: PRODUCTVERSION is not $numbers"
  local key
  for key in FileVersion ProductVersion; do
    grep -qxF "      VALUE \"$key\", \"$project_version\"" <<<"$rc" || problem "$name: $key is not $project_version"
  done
  grep -qxF "      VALUE \"OriginalFilename\", \"$name\"" <<<"$rc" || problem "$name: OriginalFilename is not $name"
}
check_program Tolvarin.exe
check_program TolvarinStation.exe
check_program MERIDOXDll.dll
# The station program is a console program (subsystem 3), which a console waits for.
"$tool-objdump" -p "$files/TolvarinStation.exe" 2>/dev/null | grep -Eq '^Subsystem[[:space:]]+0+3[[:space:]]' ||
  problem "TolvarinStation.exe is not a console program"

# The manifests: the strings of resource type 24 in the resource script, unquoted. Every program
# runs as its invoker, names the supported Windows versions 7 to 11 and the project version and
# may use long paths (the installer asks for administrator rights); the window program also has
# per-monitor DPI awareness with the system-aware fallback and common controls 6.
check_manifest() {
  resources "$2" | python3 -c '
import re, sys, xml.etree.ElementTree as ET
name, version, kind = sys.argv[1:]
window = kind == "window"
rc = sys.stdin.read()
blocks = re.findall(r"^1 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END", rc, re.S | re.M)
if len(blocks) != 1:
    sys.exit(f"packages_contents: {name} has {len(blocks)} manifests, not one")
wide = re.findall(r"^\s*L\"(.*)\"\s*$", blocks[0], re.M)
if wide:
    # windres writes a manifest it cannot show as text as 16-bit words, low byte first.
    raw = b"".join(int(word, 16).to_bytes(2, "little") for line in wide for word in re.findall(r"\\x([0-9a-f]{4})", line))
    text = raw.rstrip(b"\0").decode("utf-8")
else:
    text = "".join(re.findall(r"^\s*\"(.*)\"\s*$", blocks[0], re.M))
    text = text.replace("\"\"", "\"").replace("\\n", "\n")
root = ET.fromstring(text)
asm, asm3 = "urn:schemas-microsoft-com:asm.v1", "urn:schemas-microsoft-com:asm.v3"
smi2005, smi2016 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings", "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
problems = []
identity = root.find(f"{{{asm}}}assemblyIdentity")
if kind != "installer" and (identity is None or identity.get("version") != version + ".0"):
    problems.append("assembly version is not " + version + ".0")
level = "requireAdministrator" if kind == "installer" else "asInvoker"
levels = [e.get("level") for e in root.iter(f"{{{asm3}}}requestedExecutionLevel")]
if levels != [level]:
    problems.append(f"the execution level is {levels}, not {level}")
settings = root.find(f"{{{asm3}}}application/{{{asm3}}}windowsSettings")
def setting(ns, tag):
    element = settings.find(f"{{{ns}}}{tag}") if settings is not None else None
    return element.text.strip() if element is not None and element.text else None
if kind != "installer" and setting(smi2016, "longPathAware") != "true":
    problems.append("not longPathAware")
compat = "urn:schemas-microsoft-com:compatibility.v1"
ids = {e.get("Id").lower() for e in root.iter(f"{{{compat}}}supportedOS")}
for system, id in [("7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), ("8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"),
                   ("8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"), ("10/11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")]:
    if id not in ids:
        problems.append("Windows " + system + " is not among the supported systems")
if window:
    if setting(smi2005, "dpiAware") != "true/pm":
        problems.append("no dpiAware true/pm")
    awareness = setting(smi2016, "dpiAwareness")
    if awareness is None or [w.strip() for w in awareness.split(",")] != ["PerMonitorV2", "PerMonitor"]:
        problems.append("no dpiAwareness PerMonitorV2, PerMonitor")
    controls = [e for e in root.iter(f"{{{asm}}}assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls" and e.get("version") == "6.0.0.0"]
    if not controls:
        problems.append("no dependency on common controls 6")
for p in problems:
    print(f"packages_contents: {name}: manifest: {p}")
sys.exit(1 if problems else 0)
' "$1" "$project_version" "$3" || problems=$((problems + 1))
}
check_manifest Tolvarin.exe "$files/Tolvarin.exe" window
check_manifest TolvarinStation.exe "$files/TolvarinStation.exe" console

# The event log's message table (resource type 11): the Event Viewer forms an event's description
# from the installed Tolvarin.exe's (the installer names it), and either program may be named.
check_messages() {
  resources "$2" | python3 -c '
import re, struct, sys
name = sys.argv[1]
rc = sys.stdin.read()
blocks = re.findall(r"^1 11 /\* RT_MESSAGETABLE \*/\nBEGIN\n(.*?)^END", rc, re.S | re.M)
if len(blocks) != 1:
    sys.exit(f"packages_contents: {name} has {len(blocks)} message tables, not one")
# windres writes the table as 32-bit words, low byte first, and an MC dump in a comment.
data = b"".join(int(w, 16).to_bytes(4, "little") for w in re.findall(r"0x([0-9a-fA-F]+)L", blocks[0].split("/*")[0]))
messages = {}
(count,) = struct.unpack_from("<I", data, 0)
for b in range(count):
    low, high, at = struct.unpack_from("<III", data, 4 + 12 * b)
    for id in range(low, high + 1):
        length, flags = struct.unpack_from("<HH", data, at)
        text = data[at + 4:at + length]
        messages[id] = text.decode("utf-16-le" if flags & 1 else "cp1252").rstrip("\0")
        at += length
if messages != {1: "%1"}:
    sys.exit(f"packages_contents: {name}: the message table holds {messages}, not event 1 as %1")
' "$1" || problems=$((problems + 1))
}
check_messages Tolvarin.exe "$files/Tolvarin.exe"
check_messages TolvarinStation.exe "$files/TolvarinStation.exe"

# The texts.
python3 - "$files" "$repo/LICENSE" "$project_version" <<'EOF' || problems=$((problems + 1))
import sys
folder, license_path, version = sys.argv[1:]
problems = []

def read(name):
    try:
        with open(f"{folder}/{name}", "rb") as f:
            return f.read()
    except OSError:
        problems.append(f"{name} is missing")
        return None

def crlf_only(name, data):
    if data.replace(b"\r\n", b"").count(b"\n") or data.replace(b"\r\n", b"").count(b"\r"):
        problems.append(f"{name} has line breaks other than CR LF")
    if not data.endswith(b"\r\n"):
        problems.append(f"{name} does not end with a line break")

license = read("LICENSE.txt")
if license is not None:
    crlf_only("LICENSE.txt", license)
    with open(license_path, "rb") as f:
        if license.replace(b"\r\n", b"\n") != f.read():
            problems.append("LICENSE.txt is not the repository's licence")

def utf8_notes(name, needles):
    data = read(name)
    if data is None:
        return
    crlf_only(name, data)
    if not data.startswith(b"\xef\xbb\xbf"):
        problems.append(f"{name} has no UTF-8 byte-order mark")
    try:
        text = data[3:].decode("utf-8")
    except UnicodeDecodeError:
        problems.append(f"{name} is not UTF-8")
        return
    for what, needle in needles:
        if needle not in text:
            problems.append(f"{name} lacks {what}")

# What -static links into the programs: libstdc++ and libgcc under GCC's exception, winpthreads.
utf8_notes("LICENSE-Laufzeit.txt", [
    ("GCC's runtime library exception", "GCC RUNTIME LIBRARY EXCEPTION"),
    ("winpthreads' licence", "mingw-w64-libraries/winpthreads/"),
    ("the licence of mingw-w64's start-up code", "mingw-w64-crt/"),
])
utf8_notes("LIESMICH.txt", [
    (f"the name Tolvarin {version}", f"Tolvarin {version}"),
    ("the silent installation", "setup.exe /S /D="),
    ("the update of a station", "Eine Station aktualisieren"),
    ("the licence files", "LICENSE-Laufzeit.txt"),
    # A task that runs whether the user is logged on or not has no console on the desktop.
    ("a scheduled task without a console window", "/ru Stationsbenutzer /rp * /tr"),
])
readme = read("LIESMICH.txt")
if readme is not None and "@" in readme.decode("utf-8", "replace"):
    problems.append("LIESMICH.txt has a placeholder left")

sample = read("Tolvarin-Beispiel.ini")
if sample is not None:
    crlf_only("Tolvarin-Beispiel.ini", sample)
    if len(sample) > 4096:
        problems.append(f"Tolvarin-Beispiel.ini has {len(sample)} bytes; the program reads 4096")
    if sample.startswith(b"\xef\xbb\xbf"):
        problems.append("Tolvarin-Beispiel.ini starts with a byte-order mark, which the program would read as text")
    try:
        sample.decode("cp1252")
        if not any(b >= 0x80 for b in sample):
            problems.append("Tolvarin-Beispiel.ini has no umlaut: its encoding is not tested")
        try:
            sample.decode("utf-8")
            if any(b >= 0x80 for b in sample):
                problems.append("Tolvarin-Beispiel.ini is UTF-8, not Windows-1252")
        except UnicodeDecodeError:
            pass
    except UnicodeDecodeError:
        problems.append("Tolvarin-Beispiel.ini is not Windows-1252")

for p in problems:
    print("packages_contents: " + p)
sys.exit(1 if problems else 0)
EOF

# The signatures: each there and sound, or, unsigned, none and the packaging said so.
for name in Tolvarin.exe TolvarinStation.exe MERIDOXDll.dll "${setup_file##*/}"; do
  path=$files/$name
  [ "$name" = "${setup_file##*/}" ] && path=$setup_file
  if [ -f "$signer" ]; then
    osslsigncode verify -CAfile "$signer" -in "$path" >"$out.verify" 2>&1 ||
      problem "$name: no sound signature: $(tail -n 3 "$out.verify" | tr '\n' ' ')"
  elif osslsigncode verify -in "$path" >/dev/null 2>&1 || "$tool-objdump" -p "$path" | grep -q 'Entry 4 0*[1-9a-f]'; then
    problem "$name is signed, though no certificate was given"
  fi
done
rm -f "$out.verify"
if [ ! -f "$signer" ]; then
  grep -q '^package-windows: not signed' "$out.log" || problem "the packaging did not say that it signed nothing"
fi
rm -f "$out.log"

# The installer.
file -b "$setup_file" | grep -q "^$format" || problem "the installer is not $format: $(file -b "$setup_file")"
# NSIS writes its manifest: administrator rights, the supported Windows versions.
check_manifest "the installer" "$setup_file" installer
resources "$setup_file" | grep -qxF "      VALUE \"ProductVersion\", \"$project_version\"" ||
  problem "the installer's ProductVersion is not $project_version"

echo "packages_contents: $zip_file ($(stat -c %s "$zip_file") bytes), $setup_file ($(stat -c %s "$setup_file") bytes)"
if [ "$problems" -eq 0 ]; then
  echo "packages_contents: passed"
else
  echo "packages_contents: $problems problems"
  exit 1
fi
