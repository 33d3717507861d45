#!/usr/bin/env bash
# Authenticode-signs Windows programs and installers in place with
# osslsigncode, with a key that never lives in the tree. From the environment:
#   VELMORA_SIGN_PKCS12               a PKCS#12 file: the key and its certificates
#   VELMORA_SIGN_CERT, VELMORA_SIGN_KEY
#                                     or PEM files: the certificates (the signing
#                                     one first, then any intermediates) and the key
#   VELMORA_SIGN_PASSWORD_FILE        the password of the PKCS#12 file or of an
#                                     encrypted key, if it has one
#   VELMORA_SIGN_PASSWORD             the same, given as a value; it reaches
#                                     osslsigncode through a pipe, never on a
#                                     command line that ps shows nor in a file
# Nothing else is asked: no timestamp server, and the signing time is
# SOURCE_DATE_EPOCH (else the last commit's time), so the same key signs the
# same file to the same bytes. A signed file is signed anew, not twice. With
# none of these variables set the files stay unsigned, as they are.
# Usage: sign.sh FILE...
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

key_options=()
if [[ -n ${VELMORA_SIGN_PKCS12:-} ]]; then
  key_options=(-pkcs12 "$VELMORA_SIGN_PKCS12")
elif [[ -n ${VELMORA_SIGN_CERT:-} || -n ${VELMORA_SIGN_KEY:-} ]]; then
  [[ -n ${VELMORA_SIGN_CERT:-} && -n ${VELMORA_SIGN_KEY:-} ]] || {
    echo "sign: VELMORA_SIGN_CERT and VELMORA_SIGN_KEY go together" >&2
    exit 1
  }
  key_options=(-certs "$VELMORA_SIGN_CERT" -key "$VELMORA_SIGN_KEY")
else
  exit 0
fi

password_options=()
if [[ -n ${VELMORA_SIGN_PASSWORD_FILE:-} ]]; then
  password_options=(-readpass "$VELMORA_SIGN_PASSWORD_FILE")
elif [[ -n ${VELMORA_SIGN_PASSWORD:-} ]]; then
  # osslsigncode opens the password file by name, and Debian 12's 2.5 takes
  # "-" for a file so named: the name here is the pipe on descriptor 3.
  password_options=(-readpass /dev/fd/3)
fi

signing_time=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || true)}
[[ $signing_time =~ ^[0-9]+$ ]] || {
  echo "sign: set SOURCE_DATE_EPOCH to the release's time (seconds since 1970), outside a git checkout" >&2
  exit 1
}

for file in "$@"; do
  signed=$(mktemp "$file.signing.XXXXXX")
  rm -f "$signed" # osslsigncode refuses to write over a file
  # The password, if given as a value, is written into the pipe by the
  # shell's own printf, which runs no program.
  if ! osslsigncode sign "${key_options[@]}" "${password_options[@]}" -h sha256 \
    -n "Velmora Tor Helper" -time "$signing_time" -in "$file" -out "$signed" \
    3< <(printf '%s' "${VELMORA_SIGN_PASSWORD:-}") >/dev/null; then
    rm -f "$signed"
    echo "sign: could not sign $file" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  echo "signed: $file"
done
