#!/usr/bin/env bash
# Builds the downloads into dist/ as Debian builds its packages: in a clean Debian 12 chroot
# that holds only what the build needs, with dpkg-buildpackage and debian/. The source
# package (randstr's git archive as the .orig.tar.gz, and debian/) and the amd64 downloads are
# built first; the arm64 ones are then cross-built from that source package, as a build
# daemon would build them. Each build's .changes lists what it made; dist/ gets those files
# and SHA256SUMS, which lists every one of them but the .buildinfo and .changes files, which
# name the day of their build.
#
# Usage, as root, from a git checkout whose changes are all committed:
#   bash packaging/release.sh
# The chroot is made with mmdebstrap when it is missing or made for other packages, and kept
# in RANDSTR_BUILD_CHROOT (by default /var/cache/randstr/bookworm-build). The build cannot
# change it: it is mounted read-only, with a folder of the build's own under /build, in a
# mount and process namespace that ends with the run. The builds' folders stay in
# build/debian, where the checks find the programs before they were stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
root=${RANDSTR_BUILD_CHROOT:-/var/cache/randstr/bookworm-build}

fail() {
  echo "release: $*" >&2
  exit 1
}

if [[ ${RANDSTR_RELEASE_INSIDE:-} != 1 ]]; then
  ((EUID == 0)) || fail "run as root: the chroot is made and mounted"
  # The downloads name the commit that they were built from: changes that no commit holds
  # would make them something that no commit is.
  changes=$(git status --porcelain --untracked-files=normal) || fail "git cannot tell whether $top holds changes"
  [[ -z $changes ]] || fail "the sources have changes that no commit holds; commit them, or build from a clean clone:
$changes"
  # Debian 12 with its updates, build-essential, the build's dependencies (debian/control)
  # for amd64, and the cross compiler and the arm64 libraries for arm64; /usr not merged, as
  # on Debian's build daemons for Debian 12 (dpkg marks a build on merged /usr as tainted);
  # /build is where the builds' folders are mounted.
  archive=http://deb.debian.org
  bash cmake/debian-chroot.sh "$root" --variant=buildd --architectures=amd64,arm64 \
    --include=debhelper,cmake,g++-mingw-w64-x86-64-posix,zip,crossbuild-essential-arm64,libc6-dev:arm64,libstdc++6:arm64,libgcc-s1:arm64 \
    --hook-dir=/usr/share/mmdebstrap/hooks/no-merged-usr --customize-hook='mkdir "$1/build"' bookworm -- \
    "deb $archive/debian bookworm main" "deb $archive/debian bookworm-updates main" \
    "deb $archive/debian-security bookworm-security main"
  exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    env RANDSTR_RELEASE_INSIDE=1 bash "$top/packaging/release.sh"
fi

# The version of project(), which both changelogs must begin with.
version=$(sed -n 's/^project(randstr VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $(head -1 debian/changelog) == "randstr ($version-1) "* ]] ||
  fail "debian/changelog does not begin with version $version-1"
[[ $(grep -m1 '^## ' CHANGELOG.md) == "## $version "* ]] || fail "CHANGELOG.md does not begin with version $version"

work=$top/build/debian
rm -rf "$work" dist
mkdir -p "$work/amd64" "$work/arm64"
# The .orig.tar.gz is the commit's files as git has them, but for debian/, which the
# .debian.tar.xz holds: their modes and line ends are set here, not left to the builder's
# settings.
git -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null \
  archive --format=tar --prefix="randstr-$version/" HEAD -- . ':(exclude)debian' |
  gzip -9n >"$work/amd64/randstr_$version.orig.tar.gz"
tar -xzf "$work/amd64/randstr_$version.orig.tar.gz" -C "$work/amd64"
git archive --format=tar HEAD debian | tar -x -C "$work/amd64/randstr-$version"

# The chroot, read-only, with a /proc of this process namespace, the devices, a /tmp of its
# own, and the builds' folder at a path of this run's own: a build must not depend on where
# it runs.
mount --bind "$root" "$root"
mount -o remount,bind,ro "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/build"
inside=/build/$(mktemp -u randstr-XXXXXX)
mkdir "$root$inside"
mount --bind "$work" "$root$inside"

# Runs the shell command $1 in the chroot, in the folder $2 of the builds' folder, with a clean
# environment: the time zone and a locale that the chroot has are the caller's, for the check
# of reproducibility.
case ${LC_ALL:-} in
  C | POSIX | C.UTF-8) locale=$LC_ALL ;;
  *) locale=C.UTF-8 ;;
esac
in_chroot() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent \
    LC_ALL="$locale" TZ="${TZ:-UTC}" DEB_BUILD_OPTIONS=parallel="$(nproc)" \
    RANDSTR_WARNINGS_AS_ERRORS=1 sh -euc "cd $inside/$2 && $1"
}
in_chroot 'dpkg-buildpackage -us -uc' "amd64/randstr-$version"
in_chroot "dpkg-source -x ../amd64/randstr_$version-1.dsc randstr-$version" arm64
in_chroot 'dpkg-buildpackage -us -uc -a arm64 -Pcross -B' "arm64/randstr-$version"

# What the two .changes name, and the .changes themselves.
mkdir dist
for changes in "$work/amd64/randstr_$version-1_amd64.changes" "$work/arm64/randstr_$version-1_arm64.changes"; do
  folder=$(dirname "$changes")
  cp "$changes" dist/
  sed -n '/^Files:$/,/^[^ ]/s/^ [0-9a-f]* [0-9]* [^ ]* [^ ]* //p' "$changes" | while read -r name; do
    cp "$folder/$name" dist/
  done
done
sums=$(cd dist && LC_ALL=C ls | grep -v '\.buildinfo$\|\.changes$' | xargs sha256sum)
echo "$sums" >dist/SHA256SUMS
echo "Wrote $top/dist:"
cat dist/SHA256SUMS
