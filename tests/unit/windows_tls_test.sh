#!/usr/bin/env bash
# The Windows TLS session tests under Wine, against a Python TLS server on this
# side: makes a CA that the Wine prefix then trusts, another that it does not,
# a server certificate from each, starts the server and runs the tests with
# its ports. The CAs' keys are deleted once they have signed.
#   windows_tls_test.sh <unit_tests.exe> <trust-root-certificate.exe> <tls_echo_server.py>
set -euo pipefail
unit_tests=$1 trust_root_certificate=$2 server=$3
name=tls-test.velmora.invalid
folder=$(mktemp -d "${TMPDIR:-/tmp}/velmora-tls-test.XXXXXX")
trap 'rm -rf "$folder"' EXIT

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }

# server_certificate KIND: $folder/KIND.pem, a certificate for $name from a CA of its own.
server_certificate() {
  local kind=$1
  new_key "$folder/$kind-ca.key"
  openssl req -x509 -key "$folder/$kind-ca.key" -out "$folder/$kind-ca.pem" -days 2 \
    -subj "/CN=Velmora TLS test $kind CA"
  new_key "$folder/$kind.key"
  openssl req -new -key "$folder/$kind.key" -subj "/CN=$name" |
    openssl x509 -req -CA "$folder/$kind-ca.pem" -CAkey "$folder/$kind-ca.key" -days 2 \
      -extfile <(printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$name") -out "$folder/$kind.crt" 2>/dev/null
  rm "$folder/$kind-ca.key"
  cat "$folder/$kind.crt" "$folder/$kind.key" >"$folder/$kind.pem"
}

server_certificate trusted
server_certificate untrusted
wine "$trust_root_certificate" "$(winepath -w "$folder/trusted-ca.pem")"

coproc tls_server { exec python3 "$server" "$folder"; }
# shellcheck disable=SC2154 # coproc sets tls_server_PID
trap 'kill "$tls_server_PID" 2>/dev/null; rm -rf "$folder"' EXIT
read -r ports <&"${tls_server[0]}" || { echo "windows_tls_test: the TLS server did not start" >&2; exit 1; }
for port in $ports; do
  kind=${port%%=*}
  export "VELMORA_TLS_TEST_${kind^^}_PORT=${port#*=}"
done
export VELMORA_TLS_TEST_NAME=$name
wine "$unit_tests" --gtest_filter='WindowsTlsSession*'
