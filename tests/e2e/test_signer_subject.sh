#!/usr/bin/env bash
# packaging/windows/signer_subject.sh names a code-signing certificate's subject as Windows writes
# a signer's name, which a Windows release's program compares with its updates' signer: the
# parts most specific first, ", " between them, ST written S. A subject it cannot write so is
# refused, with a message, rather than named in a way that would make the program refuse every
# update. Each row is a certificate made here with openssl.
#   test_signer_subject.sh SIGNER_SUBJECT_SCRIPT
set -euo pipefail
script=$1
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools openssl

# certificate NAME SUBJECT [OPENSSL_OPTION...]: a self-signed certificate with SUBJECT (openssl's
# form, most general part first) in $work/NAME.pem.
certificate() {
  local name=$1 subject=$2
  shift 2
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -utf8 \
    -subj "$subject" "$@" -keyout "$work/$name.key" -out "$work/$name.pem" 2>"$work/openssl.err" ||
    fail "openssl could not make the certificate $subject"
}

# NAME | SUBJECT as openssl takes it | the name Windows writes
named=(
  "plain|/C=NO/O=Brenvik AS/CN=Brenvik AS|CN=Brenvik AS, O=Brenvik AS, C=NO"
  "every part|/C=NO/ST=Oslo/L=Oslo/O=Brenvik AS/OU=Desktop/CN=Brenvik AS|CN=Brenvik AS, OU=Desktop, O=Brenvik AS, L=Oslo, S=Oslo, C=NO"
  "UTF-8|/C=NO/O=Brenvik Ærlig AS/CN=Brenvik Ærlig AS|CN=Brenvik Ærlig AS, O=Brenvik Ærlig AS, C=NO"
  "one part|/CN=Brenvik AS|CN=Brenvik AS"
)
for row in "${named[@]}"; do
  IFS='|' read -r name subject expected <<<"$row"
  certificate "$name" "$subject"
  got=$("$script" "$work/$name.pem" 2>"$work/script.err") || fail "$name: refused: $(cat "$work/script.err")"
  [[ $got == "$expected" ]] || fail "$name: named '$got', not '$expected'"
done

# NAME | SUBJECT | what the refusal names
refused=(
  "comma in a value|/C=NO/O=Brenvik, AS/CN=Brenvik AS|values with ','"
  "quote in a value|/C=NO/CN=Brenvik \"AS\"|values with ','"
  "e-mail part|/C=NO/CN=Brenvik AS/emailAddress=codesign@brenvik.example|its part emailAddress"
  "two values in one part|/C=NO/CN=Brenvik AS+O=Brenvik AS|values with ','"
)
for row in "${refused[@]}"; do
  IFS='|' read -r name subject reason <<<"$row"
  certificate "$name" "$subject" -multivalue-rdn
  if got=$("$script" "$work/$name.pem" 2>"$work/script.err"); then
    fail "$name: named '$got' instead of refused"
  fi
  grep -qF -- "$reason" "$work/script.err" || fail "$name: the refusal does not name $reason: $(cat "$work/script.err")"
done
printf 'not a certificate\n' >"$work/text.pem"
! "$script" "$work/text.pem" 2>"$work/script.err" || fail "a file that is no certificate was named"
grep -qF "is not a PEM certificate" "$work/script.err" || fail "the refusal of a text file says: $(cat "$work/script.err")"
echo "PASS: certificate subjects are named as Windows writes them, and the ones it would write otherwise are refused"
