#!/usr/bin/env bash
# Writes the record of how the downloads were built, in the form of Debian's .buildinfo files
# (deb-buildinfo(5)): the version and commit of the sources, the time that the files carry,
# the sums of the downloads, and the exact version of every package whose files went into
# their bytes. The same commit built with the same package versions gives the same bytes.
#
# Usage: buildinfo.sh VERSION SOURCE_DIR OUTPUT BUILD_DIR... -- DOWNLOAD...
#   each BUILD_DIR is a build folder whose programs the downloads hold (the Linux one of this
#   machine's processor, the Windows one, the cross builds); each DOWNLOAD is a path.
set -euo pipefail

fail() {
  echo "buildinfo: $*" >&2
  exit 1
}

version=$1 source_dir=$2 output=$3
shift 3
builds=()
while [[ $# -gt 0 && $1 != -- ]]; do
  builds+=("$1")
  shift
done
[[ $# -gt 0 ]] || fail "no -- before the downloads"
shift

# A variable of the build folder $1's cache.
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# The files that went into the bytes: each compiler with its own programs and the libraries
# that it links, as it finds them, the kernel's and Windows' headers, and the tools that made
# the archives and the packages.
files=()
for build in "${builds[@]}"; do
  cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  [[ -n $cxx ]] || fail "no compiler in $build"
  read -r -a flags <<<"$(cached "$build" RANDSTR_LIBRARY_FLAGS)"
  files+=("$(command -v "$cxx")" "$(cached "$build" CMAKE_STRIP)")
  for program in cc1plus collect2 as ld; do files+=("$("$cxx" -print-prog-name=$program)"); done
  libraries=(libstdc++.a libgcc.a libgcc_eh.a)
  if [[ $cxx == *mingw32* ]]; then
    libraries+=(libmingw32.a libmingwex.a libmsvcrt.a libwinpthread.a crt2.o libkernel32.a)
    files+=("${cxx%%g++*}windres")
  else
    libraries+=(libc.a libm.a crt1.o libc.so.6)
  fi
  for library in "${libraries[@]}"; do
    files+=("$("$cxx" "${flags[@]}" -print-file-name=$library)")
  done
done
files+=(/usr/include/linux/limits.h /usr/x86_64-w64-mingw32/include/windows.h)
for tool in cmake tar gzip xz zip dpkg-deb dpkg-shlibdeps; do
  files+=("$(command -v "$tool")")
done

packages=()
for file in "${files[@]}"; do
  [[ $file == /* ]] || file=$(command -v "$file")
  mapfile -t -O "${#packages[@]}" packages < <(bash "$(dirname "$0")/package-of.sh" "$(readlink -f "$file")")
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | LC_ALL=C sort -u)

# The processors of the packages among the downloads.
architectures=$(for download in "$@"; do
  [[ $download != *.deb ]] || dpkg-deb -f "$download" Architecture
done | LC_ALL=C sort -u | paste -sd' ')

sums() {
  for download in "$@"; do
    printf ' %s %s %s\n' "$("$tool" <"$download" | cut -d' ' -f1)" "$(stat -c %s "$download")" \
      "$(basename "$download")"
  done
}

commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null || echo unknown)
{
  printf 'Format: 1.0\n'
  printf 'Source: randstr\n'
  printf 'Binary: randstr\n'
  printf 'Architecture: %s\n' "$architectures"
  printf 'Version: %s-1\n' "$version"
  printf 'Source-Commit: %s\n' "$commit"
  for field in Md5:md5sum Sha1:sha1sum Sha256:sha256sum; do
    tool=${field#*:}
    printf 'Checksums-%s:\n' "${field%%:*}"
    sums "$@"
  done
  printf 'Build-Origin: %s\n' "$(dpkg-vendor --query Vendor)"
  printf 'Build-Architecture: %s\n' "$(dpkg --print-architecture)"
  printf 'Build-Date: %s\n' "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
  printf 'Installed-Build-Depends:\n'
  last=${packages[${#packages[@]} - 1]}
  for package in "${packages[@]}"; do
    printf ' %s (= %s)' "$package" "$(dpkg-query -W -f='${Version}\n' "$package" | head -1)"
    [[ $package == "$last" ]] || printf ','
    printf '\n'
  done
  printf 'Environment:\n SOURCE_DATE_EPOCH="%s"\n' "$SOURCE_DATE_EPOCH"
} >"$output.new"
mv "$output.new" "$output"
