#!/usr/bin/env bash
# Checks the amd64 .deb and the source package of dist/ with Debian's own tools, as Debian
# checks its packages: piuparts installs the .deb into minimal Debian 12 and Debian 13
# chroots, removes and purges it, and finds nothing left and nothing broken; autopkgtest runs
# the package's own tests (debian/tests: a dialogue, a save and the manual pages) on it,
# installed in a Debian 12 chroot; and reprotest builds the source package twice, the second
# time with another user, path, time, time zone, locale, host name, kernel, file order,
# number of processors and more, and compares the .debs byte for byte.
# Run as root after `bash packaging/release.sh`, with piuparts, autopkgtest, reprotest and the
# source package's build dependencies installed (.ci/run installs them). The chroots'
# tarballs are made with mmdebstrap the first time and kept in RANDSTR_CACHE (by default
# /var/cache/randstr).
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
version=$(sed -n 's/^project(randstr VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
cache=${RANDSTR_CACHE:-/var/cache/randstr}
archive=http://deb.debian.org/debian
deb=$top/dist/randstr_${version}-1_amd64.deb
dsc=$top/dist/randstr_${version}-1.dsc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-debian: $*" >&2
  exit 1
}

for suite in bookworm trixie; do
  bash "$top/cmake/debian-chroot.sh" "$cache/$suite-minbase.tar.gz" --variant=minbase "$suite" -- \
    "deb $archive $suite main"
done

# piuparts on Debian 12, and on Debian 13, where its check of what a purge leaves finds
# debconf's own files, as it does for Debian's own packages (tree, for one): those alone
# are ignored there.
piuparts --distribution=bookworm --mirror="$archive" --basetgz="$cache/bookworm-minbase.tar.gz" \
  "$deb" >"$work/piuparts-bookworm.log" 2>&1 ||
  { tail -40 "$work/piuparts-bookworm.log" >&2; fail "piuparts on Debian 12 failed"; }
tail -1 "$work/piuparts-bookworm.log"
piuparts --distribution=trixie --mirror="$archive" --basetgz="$cache/trixie-minbase.tar.gz" \
  "$deb" >"$work/piuparts-trixie.log" 2>&1 ||
  { tail -40 "$work/piuparts-trixie.log" >&2; fail "piuparts on Debian 13 failed"; }
tail -1 "$work/piuparts-trixie.log"

# The package's tests, in a Debian 12 chroot that autopkgtest makes from the tarball in
# namespaces of its own and throws away.
autopkgtest "$deb" "$dsc" -- unshare --release=bookworm --tarball="$cache/bookworm-minbase.tar.gz" \
  >"$work/autopkgtest.log" 2>&1 || { tail -40 "$work/autopkgtest.log" >&2; fail "autopkgtest failed"; }
grep -E '^dialogue +PASS' "$work/autopkgtest.log" || { cat "$work/autopkgtest.log" >&2; fail "autopkgtest ran no dialogue"; }

# Two builds of the source package, here; the second as randstr-build (see release.sh).
(cd "$work" && dpkg-source -x "$dsc" source >/dev/null &&
  reprotest --vary=user_group.available+=randstr-build:randstr-build --min-cpus="$(nproc)" source -- null) \
  >"$work/reprotest.log" 2>&1 || { tail -60 "$work/reprotest.log" >&2; fail "reprotest found differences"; }
grep -E 'Reproduction successful|reproducible' "$work/reprotest.log" | tail -3
