#!/usr/bin/env bash
# Builds the downloads into dist/. The source package (randstr's git archive as the
# .orig.tar.gz, and debian/) is made in a clean Debian 12 chroot; sbuild builds the .debs
# from it, as Debian's build daemons do: amd64, and arm64 cross-built, each in a chroot of its
# own that it makes from a tarball and throws away, as an unprivileged user (randstr-build,
# made here when missing), in namespaces of its own (--chroot-mode=unshare). The tarballs of
# the static program, the Windows zip and every download's bill of materials are built from
# the same source package in the clean chroot, which release.sh keeps. glibc's source, the
# archive's glibc-source of the version linked in, is fetched and summed before any build,
# and no build reads the archive's index. Each .changes (sbuild's) lists the .debs and names
# the commit (Source-Commit); dist/ gets every file and SHA256SUMS, which lists all of them
# but the .buildinfo and .changes files, which name the day of their build.
#
# Usage, as root, from a git checkout whose changes are all committed:
#   bash packaging/release.sh
# The chroot is made with mmdebstrap when it is missing, made for other packages, or behind
# the archive's updates, and kept in RANDSTR_BUILD_CHROOT (by default
# /var/cache/randstr/bookworm-release); sbuild's tarball in RANDSTR_SBUILD_TARBALL (by default
# /var/cache/randstr/bookworm-sbuild.tar). No build can change either (see in-chroot.sh). The
# builds' folders stay in build/debian, where the checks find the programs before they were
# stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
root=${RANDSTR_BUILD_CHROOT:-/var/cache/randstr/bookworm-release}
tarball=${RANDSTR_SBUILD_TARBALL:-/var/cache/randstr/bookworm-sbuild.tar}
archive=http://deb.debian.org
mirrors=("deb $archive/debian bookworm main" "deb $archive/debian bookworm-updates main"
  "deb $archive/debian-security bookworm-security main")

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
# The day of the upstream release, as CHANGELOG.md names it: the time of the .orig.tar.gz's
# entries, so that a new revision of the packaging alone keeps the same .orig.tar.gz.
day=$(sed -n "s/^## $version (\([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\))$/\1/p" CHANGELOG.md)
[[ -n $day ]] || fail "CHANGELOG.md names no day of release for $version"
released=$(date -u -d "$day" +%s)

missing=()
for tool in sbuild:sbuild newuidmap:uidmap; do
  command -v "${tool%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
# sbuild's user, with the ranges of ids that its namespaces map (useradd gives them).
builder=randstr-build
id "$builder" >/dev/null 2>&1 ||
  useradd --create-home --shell /usr/sbin/nologin --comment "randstr's package builds" "$builder"
grep -q "^$builder:" /etc/subuid || fail "$builder has no ids of its own in /etc/subuid"

# Debian 12 with its updates, for both: /usr not merged, as on Debian's build daemons for
# Debian 12 (dpkg marks a build on merged /usr as tainted). Both hold build-essential and the
# .deb's build dependencies (debian/control), so that the clean chroot has every package that
# a .deb's .buildinfo names, of the same version; sbuild updates its tarball and adds the
# cross compiler for arm64. The clean chroot holds what the other downloads need besides:
# the cross compiler and the arm64 libraries, MinGW-w64 and zip; /build is where the builds'
# folders are mounted.
make_chroots() {
  bash cmake/debian-chroot.sh "$tarball" --variant=buildd --include=debhelper,cmake,libgtest-dev \
    --hook-dir=/usr/share/mmdebstrap/hooks/no-merged-usr bookworm -- "${mirrors[@]}"
  bash cmake/debian-chroot.sh "$root" --variant=buildd --architectures=amd64,arm64 \
    --include=debhelper,cmake,libgtest-dev,g++-mingw-w64-x86-64-posix,zip,crossbuild-essential-arm64,libc6-dev:arm64,libstdc++6:arm64,libgcc-s1:arm64 \
    --hook-dir=/usr/share/mmdebstrap/hooks/no-merged-usr --customize-hook='mkdir "$1/build"' bookworm -- \
    "${mirrors[@]}"
  chroot "$root" apt-get -qq update
}
make_chroots
# A chroot that the archive has updates for is made anew: glibc's source is fetched by the
# version linked in, and the archive keeps only its newest; and the .debs, built with the
# archive's newest packages, are described by the chroot's.
if chroot "$root" apt-get -s dist-upgrade | grep -q '^Inst '; then
  echo "release: the archive has updates for the chroot's packages; making it anew"
  echo "behind the archive" >"$root/.randstr-stamp"
  make_chroots
fi

work=$top/build/debian
rm -rf "$work"
mkdir -p "$work/upstream" "$work/source" "$work/sbuild" "$work/out"
# The commit's files as git has them, with the modes and line ends set here, not left to the
# builder's settings.
git -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null \
  archive --format=tar --prefix="randstr-$version/" HEAD | tar -x -C "$work/upstream"

# glibc's complete source as Debian ships it, the archive's glibc-source of the version that
# the tarballs link, one for both processors; apt checks it against the archive's signed
# index.
glibc=$(chroot "$root" dpkg-query -W -f='${Version}' libc6-dev:amd64)
[[ $(chroot "$root" dpkg-query -W -f='${Version}' libc6-dev:arm64) == "$glibc" ]] ||
  fail "the chroot has two versions of libc6-dev"
RANDSTR_APT_INDEX=1 bash packaging/in-chroot.sh "$root" "$work/source" '
apt-get -q download "glibc-source=$1" || {
  echo "release: the archive has no glibc-source $1, the source of the glibc linked in" >&2
  exit 1
}' "$glibc"
glibcSource=$work/source/glibc-source_${glibc}_all.deb
glibcSum=$(sha256sum <"$glibcSource" | cut -d' ' -f1)

# The source package: the .orig.tar.gz (the commit's files but for debian/, which the
# .debian.tar.xz holds), made in the chroot.
cp -R "$work/upstream" "$work/source/"
bash packaging/in-chroot.sh "$root" "$work/source" '
version=$1 released=$2
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$released" \
  --mode=a+rX,go-w --exclude="randstr-$version/debian" -C upstream -c "randstr-$version" |
  gzip -9n >"randstr_$version.orig.tar.gz"
mv upstream/randstr-$version . && dpkg-source -b "randstr-$version" && rm -r "randstr-$version" upstream
' "$version" "$released"
dsc=randstr_$version-1.dsc

# The .debs, by sbuild in a folder of its user's, which it can reach wherever the checkout is.
# Once their build dependencies are installed, the index of the archive is removed: the build
# must not read it.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$work/source/$dsc" "$work/source/randstr_$version.orig.tar.gz" \
  "$work/source/randstr_$version-1.debian.tar.xz" "$folder/"
chown -R "$builder:" "$folder"
for host in amd64 arm64; do
  (cd "$folder" && runuser -u "$builder" -- env -i HOME="$(eval echo "~$builder")" PATH=/usr/bin:/bin \
    LC_ALL="${LC_ALL:-C.UTF-8}" TZ="${TZ:-UTC}" sbuild --chroot-mode=unshare --chroot="$tarball" \
    --dist=bookworm --host="$host" --no-source --arch-any --no-arch-all --nolog \
    --no-run-lintian --no-run-piuparts --no-run-autopkgtest \
    --starting-build-commands='rm -rf /var/lib/apt/lists/*' \
    --debbuildopt=--changes-option=-DSource-Commit="$(git -C "$top" rev-parse HEAD)" "$dsc") \
    >"$work/sbuild-$host.log" 2>&1 || { tail -50 "$work/sbuild-$host.log" >&2; fail "sbuild for $host failed"; }
done
cp "$folder"/*.deb "$folder"/*.changes "$folder"/*.buildinfo "$work/sbuild/"

# The other downloads and every bill, in the chroot, from the source package.
cp "$work"/sbuild/randstr_*.deb "$work/out/"
dpkg-source -x "$work/source/$dsc" "$work/out/randstr-$version" >/dev/null
bash packaging/in-chroot.sh "$root" "$work/out" 'cd "randstr-$1" && bash packaging/downloads.sh "$PWD/.." "$2"' \
  "$version" "$glibcSum"

# dist/ is replaced only now, once the builds have made what it gets.
rm -rf dist
mkdir dist
cp "$work"/source/randstr_"$version"* "$glibcSource" "$work"/sbuild/*.changes "$work"/sbuild/*.buildinfo \
  "$work"/sbuild/*.deb dist/
cp "$work"/out/randstr-"$version"-*.{tar.gz,zip} "$work"/out/*.cdx.json dist/
sums=$(cd dist && LC_ALL=C ls | grep -v '\.buildinfo$\|\.changes$' | xargs sha256sum)
echo "$sums" >dist/SHA256SUMS
echo "Wrote $top/dist:"
cat dist/SHA256SUMS
