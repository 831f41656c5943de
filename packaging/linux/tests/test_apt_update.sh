#!/usr/bin/env bash
# The Linux update through APT, end to end on one machine. scripts/release puts the package
# lane's .deb into a signed APT repository, signed with a throw-away key made here; the dev
# service serves it over HTTPS on loopback; apt, in a setting of its own (its own
# configuration, sources, keys, lists, status file and cache; nothing of the machine's apt is
# read or written), installs the repository the way a user does, from the repository's keyring
# and .sources files, and sees that version as the candidate. scripts/release then adds the next
# version (the same package with the version raised), and after apt-get update that one is the
# candidate, the earlier one is still listed, and apt-get download fetches it and checks it.
# Refused by apt, which says why: a repository signed with another key, a package in the pool
# changed after it was indexed, and a Packages file changed after signing; a machine that holds
# the good index keeps it. Last, what scripts/release refuses to do to a repository.
# Usage: test_apt_update.sh RELEASE_SCRIPT PACKAGES_DIR DEV_SERVICE FIXTURES_DIR
set -euo pipefail

release_script=$1
packages=$2
service=$3
fixtures=$4

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/../../../tests/e2e/lib.sh"
require_tools apt-get apt-cache apt-ftparchive gpg gpgconf gpgv dpkg-deb gzip jq curl

package=brenvik-restarter
# gpg's own home for what is only read here; scripts/release gets the keyrings below.
export GNUPGHOME=$work/gnupg-inspect
mkdir -m 700 "$GNUPGHOME"

# --- the keys: the release key, and another one ------------------------------------------------
stop_gpg_agents() {
  local home
  for home in "$work"/gnupg-*; do
    [[ -d $home ]] || continue
    GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true
    GNUPGHOME=$home gpgconf --remove-socketdir 2>/dev/null || true
  done
}
at_exit stop_gpg_agents
# make_key NAME: a new signing key, without passphrase, in the keyring $work/gnupg-NAME; prints
# its fingerprint.
make_key() {
  local home=$work/gnupg-$1
  mkdir -m 700 "$home"
  GNUPGHOME=$home gpg --batch --pinentry-mode loopback --passphrase '' \
    --quick-generate-key "Brenvik Restarter $1 test key <$1@test.invalid>" ed25519 sign never \
    >"$work/key-$1.log" 2>&1 || fail "gpg could not make the $1 key"
  GNUPGHOME=$home gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }'
}
release_key=$(make_key release)
other_key=$(make_key other)
[[ -n $release_key && -n $other_key ]] || fail "gpg made no keys"

# --- the packages: the package lane's .deb, and the next version of it --------------------------
debs=("$packages/${package}"_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb in $packages, found: ${debs[*]}"
first=$(dpkg-deb -f "${debs[0]}" Version)
next=${first%.*}.$((${first##*.} + 1))
# The same files under a raised version: apt is what is tested here, not the program.
dpkg-deb -R "${debs[0]}" "$work/unpacked"
sed -i "s/^Version: .*/Version: $next/" "$work/unpacked/DEBIAN/control"
mkdir "$work/next"
dpkg-deb --root-owner-group -Zgzip -b "$work/unpacked" "$work/next/${package}_${next}_amd64.deb" >/dev/null
# forge_deb VERSION DIR: a package of our name that is not ours, as DIR/NAME_VERSION_amd64.deb.
forge_deb() {
  local tree=$work/forged-tree
  rm -rf "$tree" && mkdir -p "$tree/DEBIAN" "$2"
  printf '%s\n' "Package: $package" "Version: $1" "Architecture: amd64" \
    "Maintainer: Somebody Else <else@test.invalid>" "Description: not the real package" \
    >"$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$tree" "$2/${package}_$1_amd64.deb" >/dev/null
}

# --- the service, and scripts/release into the folder it serves ---------------------------------
site=$work/site
repository=$site/apt
mkdir -p "$site"
start_dev_service "$service" --cert "$fixtures/server.pem" --key "$fixtures/server.key" \
  --downloads "$site" --request-log "$work/requests.log"
repository_url=$origin/downloads/apt

# release VERSION PACKAGES_DIR KEY_NAME FINGERPRINT: scripts/release with the packages in
# PACKAGES_DIR, into $site/VERSION, adding to the repository with that key.
release() {
  GNUPGHOME=$work/gnupg-$3 bash "$release_script" --packages "$2" --version "$1" \
    --apt-key "$4" --apt-repo "$repository" --apt-url "$repository_url" \
    "$origin/downloads/$1" "$site/$1" >"$work/release.log" 2>&1
}
release "$first" "$packages" release "$release_key" ||
  fail "scripts/release did not write the repository: $(cat "$work/release.log")"

binary=$repository/dists/stable/main/binary-amd64
for file in "pool/main/b/$package/${package}_${first}_amd64.deb" dists/stable/main/binary-amd64/Packages \
  dists/stable/main/binary-amd64/Packages.gz dists/stable/Release dists/stable/InRelease \
  dists/stable/Release.gpg $package.gpg $package.sources; do
  [[ -s $repository/$file ]] || fail "the repository lacks $file"
done
# The keyring users install is the release key's public half, and nothing else.
keyring_keys=$(gpg --batch --with-colons --show-keys "$repository/$package.gpg" | awk -F: '$1 == "fpr" { print $10; exit }')
[[ $keyring_keys == "$release_key" ]] || fail "the keyring holds $keyring_keys, not the release key $release_key"
if gpg --batch --list-packets "$repository/$package.gpg" 2>/dev/null | grep -q 'secret'; then
  fail "the published keyring holds secret key material"
fi
expected_sources="Types: deb
URIs: $repository_url
Suites: stable
Components: main
Architectures: amd64
Signed-By: /etc/apt/keyrings/$package.gpg"
[[ $(cat "$repository/$package.sources") == "$expected_sources" ]] ||
  fail "unexpected $package.sources:"$'\n'"$(cat "$repository/$package.sources")"

# --- apt, on its own -------------------------------------------------------------------------------
apt_root=$work/apt
mkdir -p "$apt_root"/etc/{apt.conf.d,sources.list.d,trusted.gpg.d,preferences.d,keyrings} \
  "$apt_root"/state/lists/partial "$apt_root"/cache/archives/partial "$apt_root"/log
: >"$apt_root/state/status"
# APT_CONFIG is read first, and its Dir::Etc keeps the machine's apt.conf.d out.
cat >"$apt_root/apt.conf" <<CONF
Dir::Etc "$apt_root/etc";
Dir::Etc::main "apt.conf";
Dir::Etc::parts "apt.conf.d";
Dir::Etc::sourcelist "sources.list";
Dir::Etc::sourceparts "sources.list.d";
Dir::Etc::trusted "trusted.gpg";
Dir::Etc::trustedparts "trusted.gpg.d";
Dir::Etc::preferences "preferences";
Dir::Etc::preferencesparts "preferences.d";
Dir::State "$apt_root/state";
Dir::State::status "$apt_root/state/status";
Dir::Cache "$apt_root/cache";
Dir::Log "$apt_root/log";
APT::Architecture "amd64";
APT::Architectures { "amd64"; };
APT::Sandbox::User "$(id -un)";
Acquire::Languages "none";
Acquire::Retries "0";
Acquire::http::Proxy "DIRECT";
Acquire::https::Proxy "DIRECT";
Acquire::https::CaInfo "$fixtures/test-ca.pem";
CONF
export APT_CONFIG=$apt_root/apt.conf

# The user's two steps, into this setting: the keyring and the .sources file from the
# repository, the latter naming this setting's keyring folder instead of /etc/apt/keyrings.
curl -fsS --cacert "$fixtures/test-ca.pem" -o "$apt_root/etc/keyrings/$package.gpg" "$repository_url/$package.gpg" ||
  fail "the keyring could not be fetched from $repository_url"
curl -fsS --cacert "$fixtures/test-ca.pem" "$repository_url/$package.sources" |
  sed "s|^Signed-By: /etc/apt/keyrings/|Signed-By: $apt_root/etc/keyrings/|" >"$apt_root/etc/sources.list.d/$package.sources"
grep -qx "Signed-By: $apt_root/etc/keyrings/$package.gpg" "$apt_root/etc/sources.list.d/$package.sources" ||
  fail "the fetched .sources file names no keyring"

# run_apt LOG COMMAND ARGS...: apt-get or apt-cache, its output in $work/LOG.log.
run_apt() {
  local log=$work/$1.log
  shift
  "$@" >"$log" 2>&1
}
candidate() { apt-cache policy "$package" | sed -n 's/^ *Candidate: //p'; }

run_apt update-first apt-get update --error-on=any || fail "apt-get update failed on the first release"
[[ $(candidate) == "$first" ]] || fail "apt's candidate is '$(candidate)', not $first"
grep -q $'^GET\t/downloads/apt/dists/stable/InRelease\tDebian APT' "$work/requests.log" ||
  fail "apt did not ask the dev service for the repository's InRelease"

# --- the next release is added, and apt brings it ----------------------------------------------------
release "$next" "$work/next" release "$release_key" ||
  fail "scripts/release did not add $next: $(cat "$work/release.log")"
run_apt update-next apt-get update --error-on=any || fail "apt-get update failed after $next was added"
[[ $(candidate) == "$next" ]] || fail "after $next was added apt's candidate is '$(candidate)'"
listed=$(apt-cache madison "$package" | awk -F'|' '{ gsub(/ /, "", $2); print $2 }' | sort -V | tr '\n' ' ')
[[ $listed == "$first $next " ]] || fail "the repository should list $first and $next, apt lists: $listed"

mkdir "$work/download"
(cd "$work/download" && run_apt download apt-get download "$package") || fail "apt-get download failed"
downloaded=$work/download/${package}_${next}_amd64.deb
cmp -s "$downloaded" "$work/next/${package}_${next}_amd64.deb" ||
  fail "apt-get download did not fetch the released $next package: $(ls "$work/download")"

# --- what apt refuses ------------------------------------------------------------------------------
# Each case changes a copy of the repository in its place, and apt must refuse it, failing with
# its message; the good repository is put back after. A machine that holds the good index keeps
# it and still offers the good version (apt-get update reports a refused index only as a warning
# there unless --error-on=any is given); one that fetches the index afresh takes nothing.
forge_deb 9.9.9 "$work/forged"
forget_index() {
  rm -rf "$apt_root/state/lists"
  mkdir -p "$apt_root/state/lists/partial"
}
signed_by_other_key() {
  release 9.9.9 "$work/forged" other "$other_key" || fail "scripts/release failed: $(cat "$work/release.log")"
}
signed_by_other_key_afresh() {
  signed_by_other_key
  forget_index
}
changed_pool_package() {
  # One byte of the pooled .deb, its size kept: only the hash can tell.
  local pooled=$repository/pool/main/b/$package/${package}_${next}_amd64.deb
  printf 'X' | dd of="$pooled" bs=1 seek=$(($(stat -c %s "$pooled") / 2)) conv=notrunc status=none
}
# apt fetches Packages only for a Release it has not seen: this one is for a machine that fetches
# the index afresh, and offers 9.9.9 under the signed Release.
changed_packages_afresh() {
  sed -i "s/^Version: $next\$/Version: 9.9.9/" "$binary/Packages"
  gzip -9 -n -c "$binary/Packages" >"$binary/Packages.gz"
  forget_index
}
# refused TAMPER MESSAGE CANDIDATE COMMAND...: after TAMPER, COMMAND (apt-get, run in the download
# folder) fails saying MESSAGE (an extended regular expression), and apt's candidate is CANDIDATE.
refused() {
  local tamper=$1 expected=$2 candidate_after=$3 status=0
  shift 3
  mv "$repository" "$site/good"
  cp -a "$site/good" "$repository"
  "$tamper"
  rm -f "$work/download"/*.deb
  (cd "$work/download" && run_apt "$tamper" "$@") || status=$?
  ((status != 0)) || fail "$tamper: $* succeeded: $(cat "$work/$tamper.log")"
  grep -Eq "$expected" "$work/$tamper.log" ||
    fail "$tamper: $* failed without saying '$expected': $(cat "$work/$tamper.log")"
  [[ $(candidate) == "$candidate_after" ]] ||
    fail "$tamper: apt's candidate is '$(candidate)', not '$candidate_after'"
  if compgen -G "$work/download/*.deb" >/dev/null; then fail "$tamper: apt left $(ls "$work/download")"; fi
  rm -rf "$repository"
  mv "$site/good" "$repository"
}
other_key_id=${other_key: -16}
refused signed_by_other_key "NO_PUBKEY $other_key_id" "$next" apt-get update --error-on=any
refused changed_pool_package 'Hash Sum mismatch' "$next" apt-get download "$package"
refused signed_by_other_key_afresh "The repository '.*' is not signed" "" apt-get update
refused changed_packages_afresh 'Hash Sum mismatch|File has unexpected size' "" apt-get update

# The machine's own apt saw nothing of this.
if compgen -G "/var/lib/apt/lists/*127.0.0.1*" >/dev/null || compgen -G "/var/cache/apt/archives/${package}_*" >/dev/null; then
  fail "the machine's apt lists or cache hold files of the test repository"
fi

# --- what scripts/release refuses to do to a repository -------------------------------------------
cp "$binary/Packages" "$work/Packages.before"
forge_deb "$next" "$work/forged-next"
# release_refuses MESSAGE ARGS...: scripts/release ARGS fails, saying MESSAGE, and leaves the
# index as it was.
release_refuses() {
  local message=$1
  shift
  if GNUPGHOME=$work/gnupg-release bash "$release_script" "$@" >"$work/refusal.log" 2>&1; then
    fail "scripts/release $* succeeded"
  fi
  grep -qF -- "$message" "$work/refusal.log" || fail "scripts/release $* did not say '$message': $(cat "$work/refusal.log")"
  cmp -s "$binary/Packages" "$work/Packages.before" || fail "scripts/release $* changed the index"
}
apt_options=(--apt-repo "$repository" --apt-url "$repository_url")
release_refuses "a published version is never replaced" --packages "$work/forged-next" --version "$next" \
  --apt-key "$release_key" "${apt_options[@]}" "$origin/downloads/x" "$work/refused-1"
release_refuses "no secret key 'nobody@test.invalid'" --packages "$work/next" --version "$next" \
  --apt-key nobody@test.invalid "${apt_options[@]}" "$origin/downloads/x" "$work/refused-2"
release_refuses "needs all three of --apt-key, --apt-repo and --apt-url" --packages "$work/next" \
  --version "$next" --apt-key "$release_key" --apt-repo "$repository" "$origin/downloads/x" "$work/refused-3"

echo "PASS: apt took $first, then $next from the signed repository, and refused a changed index," \
  "another key and a changed package"
