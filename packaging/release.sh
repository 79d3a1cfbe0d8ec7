#!/usr/bin/env bash
# Builds the downloads into dist/ as Debian builds its packages: in a clean Debian 12 chroot
# that holds only what the build needs, with dpkg-buildpackage and debian/. The source
# package (randstr's git archive as the .orig.tar.gz, and debian/) and the amd64 downloads are
# built first; the arm64 ones are then cross-built from that source package, as a build
# daemon builds from what was uploaded. Each build's .changes lists what it made and names the
# commit (Source-Commit); dist/ gets those files
# and SHA256SUMS, which lists every one of them but the .buildinfo and .changes files, which
# name the day of their build.
#
# Usage, as root, from a git checkout whose changes are all committed:
#   bash packaging/release.sh
# The chroot is made with mmdebstrap when it is missing, made for other packages, or behind
# the archive's updates, and kept in RANDSTR_BUILD_CHROOT (by default
# /var/cache/randstr/bookworm-build). The build cannot change it (see in-chroot.sh). The
# builds' folders stay in build/debian, where the checks find the programs before they were
# stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
root=${RANDSTR_BUILD_CHROOT:-/var/cache/randstr/bookworm-build}

fail() {
  echo "release: $*" >&2
  exit 1
}

((EUID == 0)) || fail "run as root: the chroot is made and mounted"
# The downloads name the commit that they were built from: changes that no commit holds
# would make them something that no commit is.
changes=$(git status --porcelain --untracked-files=normal) || fail "git cannot tell whether $top holds changes"
[[ -z $changes ]] || fail "the sources have changes that no commit holds; commit them, or build from a clean clone:
$changes"
# The version of project(), which both changelogs must begin with.
version=$(sed -n 's/^project(randstr VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $(head -1 debian/changelog) == "randstr ($version-1) "* ]] ||
  fail "debian/changelog does not begin with version $version-1"
[[ $(grep -m1 '^## ' CHANGELOG.md) == "## $version "* ]] || fail "CHANGELOG.md does not begin with version $version"

# Debian 12 with its updates, build-essential, the build's dependencies (debian/control)
# for amd64, and the cross compiler and the arm64 libraries for arm64; /usr not merged, as
# on Debian's build daemons for Debian 12 (dpkg marks a build on merged /usr as tainted);
# /build is where the builds' folders are mounted.
make_chroot() {
  local archive=http://deb.debian.org
  bash cmake/debian-chroot.sh "$root" --variant=buildd --architectures=amd64,arm64 \
    --include=debhelper,cmake,g++-mingw-w64-x86-64-posix,zip,glibc-source,crossbuild-essential-arm64,libc6-dev:arm64,libstdc++6:arm64,libgcc-s1:arm64 \
    --hook-dir=/usr/share/mmdebstrap/hooks/no-merged-usr --customize-hook='mkdir "$1/build"' bookworm -- \
    "deb $archive/debian bookworm main" "deb $archive/debian bookworm-updates main" \
    "deb $archive/debian-security bookworm-security main"
  # The archive's index, from which glibc's source is fetched below.
  chroot "$root" apt-get -qq update
}
make_chroot
# A chroot that the archive has updates for is made anew: glibc's source is fetched by the
# version linked in, and the archive keeps only its newest.
if chroot "$root" apt-get -s dist-upgrade | grep -q '^Inst '; then
  echo "release: the archive has updates for the chroot's packages; making it anew"
  echo "behind the archive" >"$root/.randstr-stamp"
  make_chroot
fi

work=$top/build/debian
rm -rf "$work"
mkdir -p "$work/upstream" "$work/amd64" "$work/arm64"
# The commit's files as git has them, with the modes and line ends set here, not left to the
# builder's settings; the chroot makes the .orig.tar.gz of them.
git -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null \
  archive --format=tar --prefix="randstr-$version/" HEAD | tar -x -C "$work/upstream"
# The day of the upstream release, as CHANGELOG.md names it: the time of the .orig.tar.gz's
# entries, so that a new revision of the packaging alone keeps the same .orig.tar.gz.
day=$(sed -n "s/^## $version (\([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\))$/\1/p" CHANGELOG.md)
[[ -n $day ]] || fail "CHANGELOG.md names no day of release for $version"
released=$(date -u -d "$day" +%s)

# In the chroot, as an unprivileged user: the .orig.tar.gz (the commit's files but for
# debian/, which the .debian.tar.xz holds), glibc's source, then the source package and the
# amd64 downloads, then the arm64 ones from that source package. The .changes name the
# commit.
bash packaging/in-chroot.sh "$root" "$work" '
version=$1 released=$2 commit=$3
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$released" \
  --mode=a+rX,go-w --exclude="randstr-$version/debian" -C upstream -c "randstr-$version" |
  gzip -9n >"amd64/randstr_$version.orig.tar.gz"
tar -xzf "amd64/randstr_$version.orig.tar.gz" -C amd64
cp -R "upstream/randstr-$version/debian" "amd64/randstr-$version/"
# glibc'"'"'s complete source as Debian ships it (glibc-source, a build dependency), a download
# of its own, as the archive has it: apt checks it against the archive'"'"'s signed index. Each
# build stops unless it is of the version of the glibc that the build links, so that both
# processors link one glibc.
glibc=$(dpkg-query -W -f="\${Version}" glibc-source)
if ! apt-get -q download "glibc-source=$glibc"; then
  echo "release: the archive has no glibc-source $glibc, the source of the glibc linked in" >&2
  exit 1
fi
(cd "amd64/randstr-$version" && dpkg-buildpackage -us -uc --changes-option=-DSource-Commit="$commit")
dpkg-source -x "amd64/randstr_$version-1.dsc" "arm64/randstr-$version"
(cd "arm64/randstr-$version" &&
  dpkg-buildpackage -us -uc -a arm64 -Pcross -B --changes-option=-DSource-Commit="$commit")
' "$version" "$released" "$(git rev-parse HEAD)"

# What the two .changes name, and the .changes themselves; dist/ is replaced only now, once
# the builds have made what it gets.
rm -rf dist
mkdir dist
for changes in "$work/amd64/randstr_$version-1_amd64.changes" "$work/arm64/randstr_$version-1_arm64.changes"; do
  folder=$(dirname "$changes")
  cp "$changes" dist/
  sed -n '/^Files:$/,/^[^ ]/s/^ [0-9a-f]* [0-9]* [^ ]* [^ ]* //p' "$changes" | while read -r name; do
    cp "$folder/$name" dist/
  done
done
cp "$work"/glibc-source_*_all.deb dist/
sums=$(cd dist && LC_ALL=C ls | grep -v '\.buildinfo$\|\.changes$' | xargs sha256sum)
echo "$sums" >dist/SHA256SUMS
echo "Wrote $top/dist:"
cat dist/SHA256SUMS
