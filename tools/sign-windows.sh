#!/usr/bin/env bash
# Signs Windows programs, DLLs and installers in place with Authenticode
# (SHA-256), when FWUPDATE_SIGN_PFX names the PFX of a code-signing
# certificate and FWUPDATE_SIGN_PASSWORD_FILE a file holding its password;
# FWUPDATE_SIGN_TIMESTAMP_URL names an RFC 3161 timestamp server. Without
# FWUPDATE_SIGN_PFX it changes nothing. Sign last: stripping or any other
# change afterwards drops or breaks the signature.
# Usage: tools/sign-windows.sh FILE...
set -euo pipefail
[ -n "${FWUPDATE_SIGN_PFX:-}" ] || exit 0
# Never on the command line, where other users would read it.
if [ ! -r "${FWUPDATE_SIGN_PASSWORD_FILE:-}" ]; then
  echo "sign-windows: FWUPDATE_SIGN_PASSWORD_FILE must name a file holding the PFX's password" >&2
  exit 1
fi
timestamp=()
# Without a timestamp the signature is only valid while the certificate is.
[ -z "${FWUPDATE_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$FWUPDATE_SIGN_TIMESTAMP_URL")
for file in "$@"; do
  rm -f "$file.signed"
  if ! osslsigncode sign -pkcs12 "$FWUPDATE_SIGN_PFX" -readpass "$FWUPDATE_SIGN_PASSWORD_FILE" \
       -h sha256 -n "Veyra Firmware Update Tool" -i "https://www.veyra.example/" \
       "${timestamp[@]}" -in "$file" -out "$file.signed" >/dev/null; then
    rm -f "$file.signed"
    echo "sign-windows: $file could not be signed" >&2
    exit 1
  fi
  mv "$file.signed" "$file"
done
