#!/usr/bin/env bash
# Checks the amd64 .deb and the source package of dist/ with Debian's own tools, as Debian
# checks its packages, where sbuild has not (it ran lintian and autopkgtest, see release.sh):
# piuparts installs the .deb into minimal Debian 12 and Debian 13 chroots, removes and purges
# it, and finds nothing left and nothing broken; and reprotest builds the source package
# twice, the second time with another path, time, time zone, locale, host name, kernel, file
# order, umask, environment and more, and compares the .debs byte for byte. piuparts runs
# here, not in sbuild: it needs root, which sbuild's user has not, and sbuild runs it once,
# on one release.
# Run as root after `bash packaging/release.sh`, with piuparts, reprotest and the source
# package's build dependencies installed (.ci/run installs them). The chroots' tarballs are
# made with mmdebstrap the first time and kept in RANDSTR_CACHE (by default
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

# piuparts on Debian 12, and on Debian 13, where Debian 12's piuparts finds after any purge a
# folder of debconf's own, /var/cache/debconf/tmp.ci/, as it does for Debian's own packages
# (tree, for one): that folder alone is ignored there.
for suite in bookworm trixie; do
  ignore=()
  [[ $suite == bookworm ]] || ignore=(--ignore=/var/cache/debconf/tmp.ci/)
  piuparts --distribution="$suite" --mirror="$archive" --basetgz="$cache/$suite-minbase.tar.gz" \
    "${ignore[@]}" "$deb" >"$work/piuparts-$suite.log" 2>&1 ||
    { tail -40 "$work/piuparts-$suite.log" >&2; fail "piuparts on $suite failed"; }
  echo "piuparts on $suite: $(grep -o 'PASS: All tests.' "$work/piuparts-$suite.log")"
done

# Two builds of the source package, here, with every variation that reprotest makes but
# another user: that one takes sudo's -h localhost, which Debian 12's sudo refuses. The tests
# are not run: the package build runs them, and under a faked clock, another umask or a FUSE
# folder they test the variations, not the .debs.
(cd "$work" && dpkg-source -x "$dsc" source >/dev/null &&
  reprotest --vary=-user_group -c 'DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage --no-sign -b -Pnocheck' \
    source '../*.deb' -- null) \
  >"$work/reprotest.log" 2>&1 || { tail -60 "$work/reprotest.log" >&2; fail "reprotest found differences"; }
grep -x 'Reproduction successful' "$work/reprotest.log" || { tail -60 "$work/reprotest.log" >&2; fail "reprotest said nothing"; }
