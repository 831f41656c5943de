#!/usr/bin/env bash
# Makes the installers of the Windows update tests from the fake installer:
#   make_signed_installers.sh FAKE_INSTALLER_EXE OUT_DIR PUBLISHER [NAME=OTHER_EXE ...]
# PUBLISHER is the signer subject the build trusts, as Windows writes it: "CN=..., O=..., C=..".
# FAKE_INSTALLER_EXE is the installer of every case below; each NAME=OTHER_EXE (another build of
# the fake installer, of another version say) is signed by the test publisher as signed-NAME.exe.
# A throw-away certificate authority (OUT_DIR/ca.der, which trust_root.exe makes a trusted root)
# signs a code-signing certificate for the test publisher and one for another publisher; a second
# authority that nothing trusts signs a certificate bearing the test publisher's name. Outputs:
#   signed.exe           signed by the test publisher
#   signed-NAME.exe      each NAME=OTHER_EXE, signed by the test publisher
#   unsigned.exe         not signed at all
#   tampered.exe         signed by the test publisher, then one byte changed
#   untrusted-root.exe   signed under the authority that nothing trusts, which the signature
#                        does not carry: the chain stops short of any root
#   untrusted-root-embedded.exe
#                        the same, with that authority's certificate in the signature: the
#                        chain ends in a root that is not trusted
#   other-publisher.exe  signed by another publisher of the trusted authority
set -euo pipefail

installer=$1
out=$2
publisher=$3
shift 3
others=("$@")

# Windows writes a subject most specific part first, separated by ", "; openssl takes it most
# general part first, each part after a '/'. Values holding a separator or a quote are refused.
if [[ ! $publisher =~ ^[A-Za-z]+=[^,/\\\"+]+(,\ [A-Za-z]+=[^,/\\\"+]+)*$ ]]; then
  echo "make_signed_installers.sh: cannot sign as '$publisher': expected a subject such as" \
    "'CN=Name, O=Organisation, C=NO' without quotes, slashes, backslashes, '+' or ',' in a value" >&2
  exit 1
fi
publisher_subject=
rest=$publisher
while [[ $rest == *", "* ]]; do
  publisher_subject="/${rest%%, *}$publisher_subject"
  rest=${rest#*, }
done
publisher_subject="/$rest$publisher_subject"

rm -rf "$out"
mkdir -p "$out/pki"
cd "$out/pki"
openssl_quiet() { openssl "$@" 2>/dev/null; }

make_authority() { # NAME SUBJECT
  openssl_quiet req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "$2" \
    -keyout "$1.key" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

make_signer() { # NAME SUBJECT AUTHORITY
  openssl_quiet req -newkey rsa:2048 -nodes -sha256 -subj "$2" -keyout "$1.key" -out "$1.csr"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$1.ext"
  openssl_quiet x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial \
    -days 3650 -sha256 -extfile "$1.ext" -out "$1.pem"
}

sign() { # SIGNER OUTPUT [CERTIFICATES [INPUT]]
  osslsigncode sign -certs "${3:-$1.pem}" -key "$1.key" -h sha256 -n "Brenvik Restarter test installer" \
    -in "${4:-$installer}" -out "$out/$2" >/dev/null
}

make_authority root "/CN=Brenvik Test Update Root"
make_authority stranger-root "/CN=Untrusted Test Root"
make_signer publisher "$publisher_subject" root
make_signer other "/C=NO/O=Someone Else/CN=Someone Else" root
make_signer impostor "$publisher_subject" stranger-root
openssl x509 -in root.pem -outform DER -out "$out/ca.der"

sign publisher signed.exe
for other in "${others[@]}"; do
  sign publisher "signed-${other%%=*}.exe" publisher.pem "${other#*=}"
done
sign other other-publisher.exe
sign impostor untrusted-root.exe
cat impostor.pem stranger-root.pem >impostor-chain.pem
sign impostor untrusted-root-embedded.exe impostor-chain.pem
cp "$installer" "$out/unsigned.exe"

cp "$out/signed.exe" "$out/tampered.exe"
offset=$(grep -obUa 'BRENVIK-TEST-INSTALLER-PAYLOAD' "$out/tampered.exe" | head -n 1 | cut -d: -f1 || true)
[ -n "$offset" ] || { echo "payload not found in $installer" >&2; exit 1; }
printf 'b' | dd of="$out/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
