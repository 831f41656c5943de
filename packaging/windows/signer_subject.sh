#!/usr/bin/env bash
# Prints the subject of a code-signing certificate as Windows writes a signer's name, most
# specific part first ("CN=Brenvik AS, O=Brenvik AS, C=NO"): the RESTARTER_UPDATE_PUBLISHER of a
# program whose updates that certificate signs, which compares it with what Windows reports.
#   signer_subject.sh CERT.pem
# Windows quotes or escapes values otherwise than openssl does, and names some parts otherwise:
# a subject with a value holding ',', '=', '/', '\', '"' or '+', or with a part other than CN,
# OU, O, L, ST (which Windows writes S) and C, is refused (status 1, with a message), as it
# could not be written the way Windows will.
set -euo pipefail

fail() {
  echo "signer_subject.sh: $*" >&2
  exit 1
}
(($# == 1)) || fail "usage: signer_subject.sh CERT.pem"
subject=$(openssl x509 -in "$1" -noout -subject -nameopt utf8,sep_comma_plus_space,dn_rev,sname 2>/dev/null) ||
  fail "$1 is not a PEM certificate that openssl can read"
subject=${subject#subject=}
[[ $subject =~ ^[A-Za-z]+=[^,=/\\\"+]+(,\ [A-Za-z]+=[^,=/\\\"+]+)*$ ]] ||
  fail "cannot write the subject '$subject' of $1 as Windows does: values with ',', '=', '/', '\\', '\"' or '+' are not supported"
IFS=, read -r -a parts <<<"${subject//, /,}"
written=()
for part in "${parts[@]}"; do
  case "${part%%=*}" in
    CN | OU | O | L | C) written+=("$part") ;;
    ST) written+=("S=${part#*=}") ;;
    *) fail "cannot write the subject '$subject' of $1 as Windows does: its part ${part%%=*} is not supported" ;;
  esac
done
IFS=,
sed 's/,/, /g' <<<"${written[*]}"
