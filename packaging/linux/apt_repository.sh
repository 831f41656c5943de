#!/usr/bin/env bash
# Adds a package to a signed APT repository and signs the repository's index anew, with
# Debian's apt-ftparchive (apt-utils) and GnuPG:
#
#   apt_repository.sh REPOSITORY URL KEY DEB
#   apt_repository.sh --check REPOSITORY URL KEY    checks the tools, URL and KEY; writes nothing
#
#   REPOSITORY  the repository's folder, kept from release to release: the packages already in
#               its pool stay there and in its index
#   URL         the address REPOSITORY is served at; the .sources file names it
#   KEY         the OpenPGP key that signs the index (fingerprint, key ID or user ID), whose
#               secret key is in GnuPG's keyring (GNUPGHOME, or ~/.gnupg)
#   DEB         the package to add (a package of the same name and version already in the pool
#               must be the same file)
#
# REPOSITORY then holds:
#   pool/main/b/brenvik-restarter/*.deb            every package added so far
#   dists/stable/main/binary-amd64/Packages(.gz)   their index
#   dists/stable/Release                           the index's hashes, signed by KEY:
#   dists/stable/InRelease, Release.gpg            clear-signed, and a detached signature
#   brenvik-restarter.gpg                          KEY's public key, the keyring users install
#                                                  as /etc/apt/keyrings/brenvik-restarter.gpg
#   brenvik-restarter.sources                      the deb822 source users install in
#                                                  /etc/apt/sources.list.d/, whose Signed-By
#                                                  names that keyring
set -euo pipefail

fail() {
  echo "apt_repository.sh: $*" >&2
  exit 1
}
check_only=false
if [[ ${1:-} == --check ]]; then
  check_only=true
  shift
  (($# == 3)) || fail "usage: apt_repository.sh --check REPOSITORY URL KEY"
else
  (($# == 4)) || fail "usage: apt_repository.sh REPOSITORY URL KEY DEB"
fi
repository=$1
url=${2%/}
key=$3
deb=${4:-}

suite=stable
component=main
architecture=amd64
keyring_name=brenvik-restarter.gpg
installed_keyring=/etc/apt/keyrings/$keyring_name

for tool in apt-ftparchive gpg gpgv dpkg-deb gzip; do
  command -v "$tool" >/dev/null ||
    fail "$tool is needed to write the APT repository (scripts/setup installs it: scripts/packages/packaging.txt)"
done
[[ $url =~ ^https?://[^/?#[:space:]]+(/[^?#[:space:]]*)?$ ]] ||
  fail "the repository's URL must be an http or https address without query, fragment or spaces, not '$url'"
if [[ -e $repository && ! -d $repository ]]; then fail "$repository is not a folder"; fi

# KEY must name exactly one secret key: the public half of the key that signs is what users
# install, so a name that matches two keys could publish the wrong one.
listing=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null) ||
  fail "no secret key '$key' in GnuPG's keyring (${GNUPGHOME:-~/.gnupg}); give the release key"
mapfile -t fingerprints < <(awk -F: '$1 == "sec" { primary = 1; next }
                                     $1 == "fpr" && primary { print $10; primary = 0 }' <<<"$listing")
((${#fingerprints[@]} == 1)) ||
  fail "'$key' names ${#fingerprints[@]} secret keys (${fingerprints[*]}); name one by its fingerprint"
fingerprint=${fingerprints[0]}
[[ $check_only == false ]] || exit 0

[[ -f $deb ]] || fail "no package $deb"

package=$(dpkg-deb -f "$deb" Package) || fail "$deb is not a Debian package"
version=$(dpkg-deb -f "$deb" Version)
[[ $(dpkg-deb -f "$deb" Architecture) == "$architecture" ]] ||
  fail "$deb is for $(dpkg-deb -f "$deb" Architecture), the repository is for $architecture"

mkdir -p "$repository/dists"
repository=$(cd "$repository" && pwd)
stage=$(mktemp -d "$repository/dists/.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# The pool keeps every version. A version once published is never replaced by other bytes:
# machines that have its old index would refuse the new file's hash.
pool=pool/$component/${package:0:1}/$package
pooled=$repository/$pool/${package}_${version#*:}_$architecture.deb
added=added
if [[ -e $pooled ]]; then
  added="already in the pool"
  cmp -s "$deb" "$pooled" ||
    fail "$pooled is another package of version $version; a published version is never replaced, release a new version"
else
  mkdir -p "$repository/$pool"
  cp "$deb" "$stage/package.deb"
  mv "$stage/package.deb" "$pooled"
fi

# The index of the whole pool, and the Release file over it, made in the stage (apt-ftparchive
# release hashes every index file in the folder it is given, an old Release among them).
binary=$component/binary-$architecture
mkdir -p "$stage/$suite/$binary"
(cd "$repository" && apt-ftparchive --arch "$architecture" packages "pool/$component") \
  >"$stage/$suite/$binary/Packages"
grep -q "^Package: $package\$" "$stage/$suite/$binary/Packages" ||
  fail "apt-ftparchive wrote an index without $package"
gzip -9 -n -c "$stage/$suite/$binary/Packages" >"$stage/$suite/$binary/Packages.gz"
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=Brenvik \
  -o "APT::FTPArchive::Release::Label=Brenvik Restarter" \
  -o APT::FTPArchive::Release::Suite=$suite \
  -o APT::FTPArchive::Release::Codename=$suite \
  -o APT::FTPArchive::Release::Architectures=$architecture \
  -o APT::FTPArchive::Release::Components=$component \
  -o "APT::FTPArchive::Release::Description=Brenvik Restarter packages" \
  release "$stage/$suite" >"$stage/Release"

gpg --batch --yes --local-user "$fingerprint" --digest-algo SHA512 --clearsign \
  --output "$stage/InRelease" "$stage/Release"
gpg --batch --yes --local-user "$fingerprint" --digest-algo SHA512 --armor --detach-sign \
  --output "$stage/Release.gpg" "$stage/Release"
gpg --batch --export -- "$fingerprint" >"$stage/$keyring_name"
# What users install must verify what was signed.
gpgv --keyring "$stage/$keyring_name" "$stage/InRelease" 2>"$stage/gpgv.log" ||
  fail "InRelease does not verify with the exported key: $(cat "$stage/gpgv.log")"
gpgv --keyring "$stage/$keyring_name" "$stage/Release.gpg" "$stage/Release" 2>"$stage/gpgv.log" ||
  fail "Release.gpg does not verify with the exported key: $(cat "$stage/gpgv.log")"

cat >"$stage/brenvik-restarter.sources" <<SOURCES
Types: deb
URIs: $url
Suites: $suite
Components: $component
Architectures: $architecture
Signed-By: $installed_keyring
SOURCES

# Into place one file at a time, each replaced whole: the indexes first, the signed Release
# files after them.
dists=$repository/dists/$suite
mkdir -p "$dists/$binary"
mv "$stage/$suite/$binary/Packages" "$stage/$suite/$binary/Packages.gz" "$dists/$binary/"
mv "$stage/Release" "$stage/Release.gpg" "$stage/InRelease" "$dists/"
mv "$stage/$keyring_name" "$stage/brenvik-restarter.sources" "$repository/"
echo "APT repository $repository ($url): $package $version $added, signed by $fingerprint"
