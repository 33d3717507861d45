#!/usr/bin/env bash
# packaging/windows/sign.sh on a built Windows program, with a throwaway
# certificate made here: each way of giving the key signs to the same bytes,
# the signature verifies against that certificate and carries the fixed
# signing time, nothing but the signature is added, and without a key
# (or with a wrong password) the file stays as it was. An MSI made here with
# wixl signs the same way.
# Usage: signing_test.sh SIGN_SH PROGRAM.exe
set -uo pipefail
sign=$(realpath "$1")
program=$(realpath "$2")
only_signature_differs=$(dirname "$(realpath "$0")")/only_signature_differs.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() {
  echo "FAIL - $*"
  failed=1
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Velmora test signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null ||
  { echo "openssl could not make a certificate"; exit 1; }
printf 'correct horse\n' >password.txt
if ! openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.p12 -passout file:password.txt ||
  ! openssl pkey -in key.pem -aes256 -passout file:password.txt -out encrypted-key.pem; then
  echo "openssl could not write the key's other forms"
  exit 1
fi
cp "$program" unsigned.exe

export SOURCE_DATE_EPOCH=1700000000
# name|the environment that gives the key, settings separated by ";"
ways=(
  "PEM key|VELMORA_SIGN_CERT=cert.pem;VELMORA_SIGN_KEY=key.pem"
  "PKCS#12 with a password file|VELMORA_SIGN_PKCS12=key.p12;VELMORA_SIGN_PASSWORD_FILE=password.txt"
  "encrypted PEM key with a password file|VELMORA_SIGN_CERT=cert.pem;VELMORA_SIGN_KEY=encrypted-key.pem;VELMORA_SIGN_PASSWORD_FILE=password.txt"
  "PKCS#12 with the password as a value|VELMORA_SIGN_PKCS12=key.p12;VELMORA_SIGN_PASSWORD=correct horse"
)
first=
for way in "${ways[@]}"; do
  name=${way%%|*}
  IFS=';' read -r -a settings <<<"${way#*|}"
  cp unsigned.exe signed.exe
  env "${settings[@]}" bash "$sign" signed.exe >/dev/null || { fail "$name: sign.sh failed"; continue; }
  cmp -s signed.exe unsigned.exe && { fail "$name: the file was not signed"; continue; }
  verified=$(osslsigncode verify -CAfile cert.pem -in signed.exe 2>&1)
  grep -q '^Signature verification: ok$' <<<"$verified" || fail "$name: the signature does not verify: $verified"
  grep -q 'Signing time: Nov 14 22:13:20 2023 GMT' <<<"$verified" || fail "$name: not signed at SOURCE_DATE_EPOCH"
  python3 "$only_signature_differs" signed.exe unsigned.exe || fail "$name: more than the signature changed"
  if [[ -z $first ]]; then
    cp signed.exe first.exe
    first=$name
    # Signed again: the signature is replaced by the same one.
    if ! env "${settings[@]}" bash "$sign" signed.exe >/dev/null || ! cmp -s signed.exe first.exe; then
      fail "$name: signing a signed file again changes it"
    fi
  else
    cmp -s signed.exe first.exe || fail "$name: signs to other bytes than the $first"
  fi
done

# The comparison itself notices a changed byte of the program.
cp first.exe tampered.exe
printf '\001' | dd of=tampered.exe bs=1 seek=4096 conv=notrunc 2>/dev/null
python3 "$only_signature_differs" tampered.exe unsigned.exe 2>/dev/null && fail "a changed program passes as signed only"

# An MSI holding the program: signed, it verifies and keeps every stream and
# storage as wixl wrote it; the comparison notices another version's MSI.
cat >product.wxs <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="6f1c2a9e-3b7d-4c55-9a0e-2d8b1f4c7e11" Name="Velmora signing test" Language="1033"
           Version="$(var.Version)" Manufacturer="Velmora" UpgradeCode="0b5e7d3a-9c21-4f6e-8d47-a1c3e5f70b92">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="program.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="Velmora signing test">
          <Component Id="Program" Guid="c4a8e2f0-7d13-4b9a-b6e5-38f0d2a17c64">
            <File Id="Program" Source="unsigned.exe"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Program"/></Feature>
  </Product>
</Wix>
WXS
if wixl -D Version=1.0.0 -o unsigned.msi product.wxs && wixl -D Version=1.0.1 -o other.msi product.wxs; then
  cp unsigned.msi signed.msi
  if VELMORA_SIGN_PKCS12=key.p12 VELMORA_SIGN_PASSWORD="correct horse" bash "$sign" signed.msi >/dev/null; then
    verified=$(osslsigncode verify -CAfile cert.pem -in signed.msi 2>&1)
    grep -q '^Signature verification: ok$' <<<"$verified" || fail "MSI: the signature does not verify: $verified"
    python3 "$only_signature_differs" signed.msi unsigned.msi || fail "MSI: more than the signature changed"
    python3 "$only_signature_differs" signed.msi other.msi 2>/dev/null && fail "another version's MSI passes as signed only"
  else
    fail "MSI: sign.sh failed"
  fi
else
  fail "wixl could not make an MSI"
fi

cp unsigned.exe untouched.exe
if ! bash "$sign" untouched.exe >/dev/null || ! cmp -s untouched.exe unsigned.exe; then
  fail "without a key the file does not stay as it was"
fi
VELMORA_SIGN_PKCS12=key.p12 VELMORA_SIGN_PASSWORD=wrong bash "$sign" untouched.exe </dev/null >/dev/null 2>&1 &&
  fail "a wrong password signs"
cmp -s untouched.exe unsigned.exe || fail "a failed signing changes the file"
VELMORA_SIGN_CERT=cert.pem bash "$sign" untouched.exe >/dev/null 2>&1 && fail "a certificate without its key signs"
[[ -z $(find . -name '*.signing.*') ]] || fail "a failed signing leaves its temporary file"

((failed == 0)) && echo "ok - signing: ${#ways[@]} ways of giving the key, an MSI, unsigned without one"
exit $failed
