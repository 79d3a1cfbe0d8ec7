#!/usr/bin/env bash
# Writes the record of how the downloads were built, in the form of Debian's .buildinfo files
# (deb-buildinfo(5)): the version and commit of the sources, the time that the files carry,
# the sums of the downloads, and the exact version of every package whose files went into
# their bytes. The same commit built with the same package versions gives the same bytes.
#
# Usage: buildinfo.sh VERSION SOURCE_DIR BINARY_DIR WINDOWS_DIR OUTPUT DOWNLOAD...
#   BINARY_DIR and WINDOWS_DIR are the Linux and the Windows build; each DOWNLOAD is a path.
set -euo pipefail
version=$1 source_dir=$2 binary_dir=$3 windows_dir=$4 output=$5
shift 5

fail() {
  echo "buildinfo: $*" >&2
  exit 1
}

# The C++ compiler of the build folder $1, as CMake found it or its toolchain file named it.
compiler() { sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake; }
native=$(compiler "$binary_dir")
windows=$(compiler "$windows_dir")
[[ -n $native && -n $windows ]] || fail "no compiler in the build folders"

# The files that went into the bytes: each compiler with its own programs and the libraries
# that it links, the kernel's and Windows' headers, and the tools that made the archives and the package.
files=()
for cxx in "$native" "$windows"; do
  files+=("$(command -v "$cxx")")
  for program in cc1plus collect2 as ld; do files+=("$("$cxx" -print-prog-name=$program)"); done
  for library in libstdc++.a libgcc.a libgcc_eh.a; do
    files+=("$("$cxx" -print-file-name=$library)")
  done
done
for library in libc.a libm.a crt1.o libc.so.6; do files+=("$("$native" -print-file-name=$library)"); done
for library in libmingw32.a libmingwex.a libmsvcrt.a libwinpthread.a crt2.o libkernel32.a; do
  files+=("$("$windows" -print-file-name=$library)")
done
files+=(/usr/include/linux/limits.h /usr/x86_64-w64-mingw32/include/windows.h)
for tool in x86_64-w64-mingw32-windres strip cmake tar gzip xz zip dpkg-deb dpkg-shlibdeps; do
  files+=("$(command -v "$tool")")
done

packages=()
for file in "${files[@]}"; do
  [[ $file == /* ]] || file=$(command -v "$file")
  path=$(readlink -f "$file")
  # With /usr merged, dpkg may know a file under the name without /usr.
  package=$({ dpkg-query -S "$path" || dpkg-query -S "${path#/usr}"; } 2>/dev/null | sed -n '1s/:.*//p')
  [[ -n $package ]] || fail "no package holds $path"
  packages+=("$package")
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | LC_ALL=C sort -u)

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
  printf 'Architecture: amd64\n'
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
    printf ' %s (= %s)' "$package" "$(dpkg-query -W -f='${Version}' "$package")"
    [[ $package == "$last" ]] || printf ','
    printf '\n'
  done
  printf 'Environment:\n SOURCE_DATE_EPOCH="%s"\n' "$SOURCE_DATE_EPOCH"
} >"$output.new"
mv "$output.new" "$output"
