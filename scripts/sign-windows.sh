#!/usr/bin/env bash
# Signs Windows programs and libraries in place with Authenticode (osslsigncode, from Debian):
#
#   TOLVARIN_SIGN_PFX=FILE.pfx TOLVARIN_SIGN_PASS=... bash scripts/sign-windows.sh FILE...
#
# TOLVARIN_SIGN_PFX is a PKCS#12 file with the certificate and its key, TOLVARIN_SIGN_PASS its
# password, which reaches osslsigncode through a file that only this user can read, never on a
# command line. With TOLVARIN_SIGN_TIMESTAMP (a time-stamping server's URL) the signatures are
# time-stamped there, so that they stay valid after the certificate expires.
set -euo pipefail
if [[ -z ${TOLVARIN_SIGN_PFX:-} || -z ${TOLVARIN_SIGN_PASS+set} ]]; then
  echo "sign-windows: set TOLVARIN_SIGN_PFX and TOLVARIN_SIGN_PASS" >&2
  exit 2
fi
[[ -r $TOLVARIN_SIGN_PFX ]] || { echo "sign-windows: cannot read $TOLVARIN_SIGN_PFX" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "missing tool: osslsigncode (bash scripts/install-deps.sh)" >&2; exit 1; }

work=$(umask 077 && mktemp -d)
trap 'rm -rf "$work"' EXIT
(umask 077 && printf '%s' "$TOLVARIN_SIGN_PASS" >"$work/pass")
timestamp=()
[[ -n ${TOLVARIN_SIGN_TIMESTAMP:-} ]] && timestamp=(-ts "$TOLVARIN_SIGN_TIMESTAMP")
for file in "$@"; do
  osslsigncode sign -pkcs12 "$TOLVARIN_SIGN_PFX" -readpass "$work/pass" -h sha256 \
    -n Tolvarin "${timestamp[@]}" \
    -in "$file" -out "$work/signed" >"$work/log" 2>&1 ||
    { echo "sign-windows: cannot sign $file: $(cat "$work/log")" >&2; exit 1; }
  # In place, keeping the file's mode.
  cat "$work/signed" >"$file"
  rm -f "$work/signed"
done
