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
for tool in sbuild:sbuild newuidmap:uidmap autopkgtest:autopkgtest; do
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
# Debian 12 (dpkg marks a build on merged /usr as tainted). sbuild's tarball holds the .deb's
# build dependencies (debian/control), which sbuild brings up to date, and to which it adds
# the cross compiler for arm64. The clean chroot holds what the other downloads need: CMake,
# the cross compiler and the arm64 libraries, MinGW-w64 and zip; /build is where the builds'
# folders are mounted.
make_chroots() {
  bash cmake/debian-chroot.sh "$tarball" --variant=buildd --include=debhelper,cmake,libgtest-dev \
    --hook-dir=/usr/share/mmdebstrap/hooks/no-merged-usr bookworm -- "${mirrors[@]}"
  bash cmake/debian-chroot.sh "$root" --variant=buildd --architectures=amd64,arm64 \
    --include=cmake,g++-mingw-w64-x86-64-posix,zip,crossbuild-essential-arm64,libc6-dev:arm64,libstdc++6:arm64,libgcc-s1:arm64 \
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
# Once their build dependencies are installed, the index of the archive is put aside: the
# build must not read it. Once they are built, and before the chroot is thrown away, the
# index is back, and in the chroot that built it each .deb gets its bill of materials, made
# from the record of that build: the compiler and tools that ran, and the runtime packages
# that the .deb loads (sbuild installs those of arm64 for a cross build); the bill and the
# chroot's record of its packages go into the log, between lines of their own. sbuild then
# runs lintian, pedantic, on the source package and the .debs, and fails the build on any
# tag not overridden, and the package's tests (debian/tests) on the amd64 .deb, installed in
# a Debian 12 chroot that autopkgtest makes from a tarball, brings up to date with the
# archive and its updates and throws away, in namespaces of its own. The arm64 .deb is not
# run there: its dialogue is checked under qemu. RANDSTR_BUILD_PROFILES, if set, are the
# amd64 build's profiles (check-reproducible.sh builds with nocheck, which must not change
# the .deb); the arm64 build has sbuild's own for a cross build, cross and nocheck.
minbase=$(dirname "$tarball")/bookworm-minbase.tar.gz
bash cmake/debian-chroot.sh "$minbase" --variant=minbase bookworm -- "deb $archive/debian bookworm main"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$work/source/$dsc" "$work/source/randstr_$version.orig.tar.gz" \
  "$work/source/randstr_$version-1.debian.tar.xz" "$folder/"
printf '%s\n' '$lintian_require_success = 1;' '$autopkgtest_require_success = 1;' 1 >"$folder/sbuild.conf"
chown -R "$builder:" "$folder"
# shellcheck disable=SC2016 # run by the chroot's shell; %% is sbuild's escape of %
bill='cd %p && v=$(dpkg-parsechangelog -S Version) && deb=randstr_${v}_%a.deb && { [ -f "../$deb" ] || exit 0; } &&
  DEB_HOST_ARCH=%a DEB_VERSION=$v DEB_VERSION_UPSTREAM=${v%%-*} SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp) \
  perl packaging/sbom.pl deb "../$deb" obj-* "../$deb.cdx.json" &&
  echo "randstr: the bill" && cat "../$deb.cdx.json" && echo "randstr: the record" &&
  cat /var/lib/dpkg/status && echo "randstr: the end"'
for host in amd64 arm64; do
  case $host in
    amd64) extra=(--run-autopkgtest --autopkgtest-root-arg= --autopkgtest-opt=--apt-upgrade
      --autopkgtest-opt="--add-apt-source=${mirrors[1]}" --autopkgtest-opt="--add-apt-source=${mirrors[2]}"
      --autopkgtest-opts="-- unshare --release=bookworm --tarball=$minbase") ;;
    arm64) extra=(--no-run-autopkgtest) ;;
  esac
  [[ $host != amd64 || -z ${RANDSTR_BUILD_PROFILES:-} ]] || extra+=(--profiles="$RANDSTR_BUILD_PROFILES")
  (cd "$folder" && runuser -u "$builder" -- env -i HOME="$(eval echo "~$builder")" PATH=/usr/bin:/bin \
    LC_ALL="${LC_ALL:-C.UTF-8}" TZ="${TZ:-UTC}" SBUILD_CONFIG="$folder/sbuild.conf" sbuild \
    --chroot-mode=unshare --chroot="$tarball" --dist=bookworm --host="$host" --no-source --arch-any \
    --no-arch-all --nolog --run-lintian --lintian-opts="--pedantic -I --fail-on error,warning,info,pedantic" \
    --no-run-piuparts "${extra[@]}" \
    --starting-build-commands='mv /var/lib/apt/lists /var/lib/apt/lists.aside && mkdir /var/lib/apt/lists' \
    --finished-build-commands='rm -r /var/lib/apt/lists && mv /var/lib/apt/lists.aside /var/lib/apt/lists' \
    --finished-build-commands="$bill" \
    --debbuildopt=--changes-option=-DSource-Commit="$(git -C "$top" rev-parse HEAD)" "$dsc") \
    >"$work/sbuild-$host.log" 2>&1 || { tail -50 "$work/sbuild-$host.log" >&2; fail "sbuild for $host failed"; }
  deb=randstr_$version-1_$host.deb
  for marker in bill record end; do
    [[ $(grep -cx "randstr: the $marker" "$work/sbuild-$host.log") == 1 ]] ||
      fail "sbuild's log for $host has not its bill and record once each"
  done
  sed -n '/^randstr: the bill$/,/^randstr: the record$/p' "$work/sbuild-$host.log" | sed '1d;$d' \
    >"$work/sbuild/$deb.cdx.json"
  mkdir "$work/sbuild/record-$host"
  sed -n '/^randstr: the record$/,/^randstr: the end$/p' "$work/sbuild-$host.log" | sed '1d;$d' \
    >"$work/sbuild/record-$host/status"
done
cp "$folder"/*.deb "$folder"/*.changes "$folder"/*.buildinfo "$work/sbuild/"

# The other downloads and their bills, in the chroot, from the source package; the chroot's
# record of its packages is kept beside sbuild's.
dpkg-source -x "$work/source/$dsc" "$work/out/randstr-$version" >/dev/null
mkdir "$work/record-release"
cp "$root/var/lib/dpkg/status" "$work/record-release/"
bash packaging/in-chroot.sh "$root" "$work/out" 'cd "randstr-$1" && bash packaging/downloads.sh "$PWD/.." "$2"' \
  "$version" "$glibcSum"

# dist/ is replaced only now, once the builds have made what it gets.
rm -rf dist
mkdir dist
cp "$work"/source/randstr_"$version"* "$glibcSource" "$work"/sbuild/*.changes "$work"/sbuild/*.buildinfo \
  "$work"/sbuild/*.deb "$work"/sbuild/*.cdx.json dist/
cp "$work"/out/randstr-"$version"-*.{tar.gz,zip} "$work"/out/*.cdx.json dist/
sums=$(cd dist && LC_ALL=C ls | grep -v '\.buildinfo$\|\.changes$' | xargs sha256sum)
echo "$sums" >dist/SHA256SUMS
echo "Wrote $top/dist:"
cat dist/SHA256SUMS
