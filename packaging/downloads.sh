#!/usr/bin/env bash
# Makes the downloads of this build's processor beside its .deb, in the folder above the
# sources, where dpkg-buildpackage puts what it builds: the tarball of the static program, on
# amd64 the Windows zip, and the bill of materials of each and of the .deb; and adds them to
# debian/files (dpkg-distaddfile), so that the .buildinfo and the .changes record them.
#
# Two builds of one version give the same bytes: the archives' entries are sorted by name,
# owned by root, with the time of the sources (SOURCE_DATE_EPOCH, which dpkg-buildpackage
# takes from debian/changelog) and the same modes whatever the umask; gzip and zip store no
# name or time of their own.
#
# Usage, from debian/rules after dh_builddeb, in the top folder of the sources, with
# DEB_VERSION, DEB_VERSION_UPSTREAM and DEB_HOST_ARCH set:
#   downloads.sh DEB_BUILD STATIC_BUILD [WINDOWS_BUILD]
set -euo pipefail
deb_build=$1 static_build=$2 windows_build=${3:-}
here=$(dirname "$0")
epoch=$SOURCE_DATE_EPOCH
stage=debian/stage
rm -rf "$stage"
mkdir -p "$stage"
# The files that each kind of program links in statically.
libraries() {
  tr -s '\n ' '  ' <"$here/libraries.cmake" | sed -n "s/.*set(RANDSTR_$1_LIBRARIES \([^)]*\)).*/\1/p"
}

# Installs the build $1 into $stage/$2 as a user would, and evens out modes and times.
stage_install() {
  cmake --install "$1" --prefix "$stage/$2" --strip >/dev/null
  chmod -R u+rwX,go+rX,go-w "$stage/$2"
  find "$stage/$2" -exec touch -h -d "@$epoch" {} +
}

# Adds the file ../$1 to the build's record, with its bill of materials: "linked" for a
# program that holds its libraries, the libraries of kind $3 linked into the build $2.
record() {
  local name=$1 build=$2 kind=$3
  if [[ $kind == DEB ]]; then
    perl "$here/sbom.pl" deb "../$name" "$build" "../$name.cdx.json"
  else
    # shellcheck disable=SC2046 # one library a word
    perl "$here/sbom.pl" linked "../$name" "$build" "../$name.cdx.json" $(libraries "$kind")
    dpkg-distaddfile "$name" byhand -
  fi
  dpkg-distaddfile "$name.cdx.json" byhand -
}

case $DEB_HOST_ARCH in
  amd64) processor=x86_64 ;;
  *) processor=$DEB_HOST_ARCH ;;
esac
linux=randstr-$DEB_VERSION_UPSTREAM-linux-$processor
stage_install "$static_build" "$linux"
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
  -C "$stage" -c "$linux" | gzip -9n >"../$linux.tar.gz"
# glibc's complete source, as Debian ships it: glibc-source, a build dependency, must be of
# the version of the glibc linked in; the tarball's bill of materials names it, with the sum
# of its package in the archive, as the source that glibc was built from. (release.sh puts
# that package among the downloads.)
glibc=$(dpkg-query -W -f='${Version}' "libc6-dev:$DEB_HOST_ARCH")
source=$(dpkg-query -W -f='${Version}' glibc-source)
if [[ $source != "$glibc" ]]; then
  echo "downloads: glibc-source is $source, not $glibc, the version of the glibc linked in" >&2
  exit 1
fi
RANDSTR_GLIBC_SOURCE_SHA256=$( { apt-cache show "glibc-source=$glibc" 2>/dev/null || true; } |
  sed -n 's/^SHA256: //p' | head -1)
if [[ -z $RANDSTR_GLIBC_SOURCE_SHA256 ]]; then
  echo "downloads: the archive's index has no glibc-source $glibc (apt-get update)" >&2
  exit 1
fi
export RANDSTR_GLIBC_SOURCE_SHA256
record "$linux.tar.gz" "$static_build" STATIC

if [[ -n $windows_build ]]; then
  windows=randstr-$DEB_VERSION_UPSTREAM-windows-$processor
  stage_install "$windows_build" "$windows"
  # The text files end their lines as Windows does: Notepad before Windows 10 1809 shows a
  # file with bare line feeds as one line. What the program prints and saves is not text of
  # these files, and keeps its line feeds.
  for text in "$stage/$windows"/*.txt; do
    sed -i 's/\r*$/\r/' "$text"
  done
  # sed wrote new files into the folder: its time and theirs are set again.
  find "$stage/$windows" -exec touch -h -d "@$epoch" {} +
  rm -f "../$windows.zip"
  # Info-ZIP records local time.
  (cd "$stage" && find "$windows" | LC_ALL=C sort | TZ=UTC0 zip -X -9 -q "../../../$windows.zip" -@)
  record "$windows.zip" "$windows_build" WINDOWS
fi

record "randstr_${DEB_VERSION}_$DEB_HOST_ARCH.deb" "$deb_build" DEB
rm -rf "$stage"
