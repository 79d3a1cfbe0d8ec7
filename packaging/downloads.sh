#!/usr/bin/env bash
# Builds the downloads that are not Debian packages into the folder OUT, from the sources of
# the current folder (the source package unpacked), in the release's chroot (see release.sh):
# the tarballs of the static program for amd64 and arm64 and the Windows zip, with the bill
# of materials of each (sbuild's chroots make the .debs' bills). The tarballs' bills name
# glibc's source, the download glibc-source, by the sum GLIBC_SOURCE_SHA256.
#
# Two builds of one version give the same bytes: every time is the sources'
# (SOURCE_DATE_EPOCH, the date of debian/changelog's entry); the archives' entries are sorted
# by name, owned by root, with the same modes whatever the umask; gzip and zip store no name
# or time of their own.
#
# Usage: downloads.sh OUT GLIBC_SOURCE_SHA256
set -euo pipefail
out=$1
export RANDSTR_GLIBC_SOURCE_SHA256=$2
here=$(dirname "$0")
DEB_VERSION=$(dpkg-parsechangelog -S Version)
DEB_VERSION_UPSTREAM=${DEB_VERSION%-*}
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp)
export DEB_VERSION DEB_VERSION_UPSTREAM SOURCE_DATE_EPOCH
stage=$(mktemp -d)
# Warnings stop these builds, whose compiler is the chroot's own.
common=(-DCMAKE_BUILD_TYPE=Release -DRANDSTR_TESTS=OFF -DRANDSTR_BENCH=OFF
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

# The files that each kind of program links in statically.
libraries() {
  tr -s '\n ' '  ' <"$here/libraries.cmake" | sed -n "s/.*set(RANDSTR_$1_LIBRARIES \([^)]*\)).*/\1/p"
}

# Installs the build $1 into $stage/$2 as a user would, and evens out modes and times.
stage_install() {
  cmake --install "$1" --prefix "$stage/$2" --strip >/dev/null
  chmod -R u+rwX,go+rX,go-w "$stage/$2"
  find "$stage/$2" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The bill of materials of the download $1, whose program holds the libraries of kind $3
# linked into the build $2.
bill() {
  # shellcheck disable=SC2046 # one library a word
  perl "$here/sbom.pl" linked "$out/$1" "$2" "$out/$1.cdx.json" $(libraries "$3")
}

# The tarball of the static program for the processor $1 (Debian's name) and $2 (GNU's),
# built with the toolchain file $3, if any, and its bill.
linux() {
  local arch=$1 build=obj-static-$2-linux-gnu name=randstr-$DEB_VERSION_UPSTREAM-linux-$1
  [[ $arch != amd64 ]] || name=randstr-$DEB_VERSION_UPSTREAM-linux-x86_64
  cmake -S . -B "$build" ${3:+--toolchain "$3"} "${common[@]}" -DRANDSTR_LINUX_DOWNLOADS=ON >/dev/null
  cmake --build "$build" --parallel "$(nproc)"
  stage_install "$build" "$name"
  tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$stage" -c "$name" | gzip -9n >"$out/$name.tar.gz"
  DEB_HOST_ARCH=$arch bill "$name.tar.gz" "$build" STATIC
}
linux amd64 x86_64
linux arm64 aarch64 cmake/aarch64-linux-gnu.cmake

windows=randstr-$DEB_VERSION_UPSTREAM-windows-x86_64
cmake -S . -B obj-windows --toolchain cmake/mingw-w64-x86_64.cmake "${common[@]}" -DRANDSTR_NOTICES=ON >/dev/null
cmake --build obj-windows --parallel "$(nproc)"
stage_install obj-windows "$windows"
# The text files end their lines as Windows does, and begin with a byte order mark: Notepad
# before Windows 10 1809 shows a file with bare line feeds as one line, and before 1903 may
# take UTF-8 without the mark for the ANSI code page, which garbles the README's Chinese. What the
# program prints and saves is not text of these files, and keeps its line feeds.
for text in "$stage/$windows"/*.txt; do
  sed -i '1s/^/\xEF\xBB\xBF/; s/\r*$/\r/' "$text"
done
# sed wrote new files into the folder: its time and theirs are set again.
find "$stage/$windows" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
# Info-ZIP records local time.
(cd "$stage" && find "$windows" | LC_ALL=C sort | TZ=UTC0 zip -X -9 -q "$out/$windows.zip" -@)
DEB_HOST_ARCH=amd64 bill "$windows.zip" obj-windows WINDOWS
rm -rf "$stage"
