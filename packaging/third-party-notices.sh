#!/usr/bin/env bash
# Writes the notices of the libraries that a program of randstr contains, from the Debian
# packages of the toolchain that built it, so that they follow the toolchain: for each
# library, the package that it came from and its version, its licence, and what that licence
# asks to go with the program: for the GCC runtime, under its exception, only that
# exception's text; for the others their packages' copyright files, and for glibc how to
# relink the program with a changed glibc.
#
# Usage: third-party-notices.sh VERSION PROGRAM COMPILER OUTPUT LIBRARY...
#   VERSION   randstr's version
#   PROGRAM   the program as the notices name it, such as randstr.exe
#   COMPILER  the compiler that linked it, which tells where each library is, followed by
#             the flags with which it finds them, in one word split at blanks
#   LIBRARY   the files linked in statically, such as libc.a or libstdc++.a
set -euo pipefail
version=$1 program=$2 output=$4
read -r -a compiler <<<"$3"
shift 4

fail() {
  echo "third-party-notices: $*" >&2
  exit 1
}

# The packages that hold the libraries, in the order first named; one of another processor
# than this machine's, such as libc6-dev:arm64, by its name with the processor's.
packages=()
for library in "$@"; do
  path=$(readlink -f "$("${compiler[@]}" -print-file-name="$library")")
  [[ -e $path ]] || fail "${compiler[*]} does not find $library"
  package=$(bash "$(dirname "$0")/package-of.sh" "$path")
  [[ " ${packages[*]-} " == *" $package "* ]] || packages+=("$package")
done

# What each package brings, and under which licence, by the package's name; the licence
# text itself comes from the package.
describe() {
  case $1 in
    libc6-dev | libc6-dev:*)
      name="the GNU C Library (glibc)" spdx="LGPL-2.1-or-later" ;;
    libstdc++-*-dev | libstdc++-*-dev-*-cross | g++-mingw-w64-*)
      name="the GNU C++ Library (libstdc++)"
      spdx="GPL-3.0-or-later WITH GCC-exception-3.1" ;;
    gcc-mingw-w64-*)
      name="the GCC runtime library (libgcc) with its stack protector (libssp)"
      spdx="GPL-3.0-or-later WITH GCC-exception-3.1" ;;
    libgcc-*-dev | libgcc-*-dev-*-cross)
      name="the GCC runtime library (libgcc)"
      spdx="GPL-3.0-or-later WITH GCC-exception-3.1" ;;
    mingw-w64-*-dev)
      name="the MinGW-w64 runtime and winpthreads"
      spdx="ZPL-2.1, MIT and others, file by file" ;;
    *) fail "no description of the package $1" ;;
  esac
}

# Packages whose copyright files are the same (libstdc++ and libgcc come from one source)
# make one entry, so that the text stands once.
groups=()
for package in "${packages[@]}"; do
  copyright=/usr/share/doc/${package%:*}/copyright
  [[ -f $copyright ]] || fail "$package has no $copyright"
  sum=$(sha256sum <"$copyright" | cut -c1-64)
  found=""
  for i in "${!groups[@]}"; do
    if [[ ${groups[i]%% *} == "$sum" ]]; then
      groups[i]+=" $package" found=1
    fi
  done
  [[ -n $found ]] || groups+=("$sum $package")
done

# The text of the GCC Runtime Library Exception, whole, from the copyright file $1.
exception() {
  local text
  text=$(awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ { on = 1 } on { print } on && /requirements of the license of GCC\.$/ { exit }' "$1")
  [[ $text == "GCC RUNTIME LIBRARY EXCEPTION"*"2. No Weakening of GCC Copyleft."*"license of GCC." ]] ||
    fail "no whole GCC Runtime Library Exception in $1"
  printf '%s\n' "$text"
}

cat <<EOF >"$output.new"
Third-party notices of randstr $version: $program

$program contains, besides randstr's own code (MIT licence, see LICENSE), code of the
libraries below, linked in statically. For each, the Debian packages that it was built
from, the licence, and what that licence asks to go with the program.
EOF
for group in "${groups[@]}"; do
  read -r -a members <<<"${group#* }"
  names=() built=()
  for package in "${members[@]}"; do
    describe "$package"
    names+=("$name")
    built+=("$package $(dpkg-query -W -f='${Version}\n' "$package" | head -1)")
  done
  name=$(printf '%s and ' "${names[@]}") name=${name% and }
  from=$(printf '%s, ' "${built[@]}") from=${from%, }
  source=$(dpkg-query -W -f='${source:Package} ${source:Version}\n' "${members[0]}" | head -1)
  copyright=/usr/share/doc/${members[0]%:*}/copyright
  {
    printf '\n%s\n%s\n\n' "==========================================================================" "${name^}"
    printf 'Built from the Debian packages: %s (source package %s)\n' "$from" "$source"
    printf 'Licence: %s\n' "$spdx"
    case $spdx in
      *GCC-exception*)
        # The exception asks for no notice of what the compiler puts into a program.
        printf '\nThe GCC Runtime Library Exception lets a program that GCC compiled carry these\n'
        printf 'libraries under terms of its own choice, with no notice. Its text, from\n%s:\n\n' \
          "$copyright"
        exception "$copyright"
        ;;
      LGPL*)
        # Where the compiler finds this processor's glibc, the Debian name of the processor,
        # and the preset that builds the program for it.
        triplet=$("${compiler[@]}" -dumpmachine)
        case $triplet in
          aarch64-*) arch=arm64 preset=arm64 ;;
          *) arch=$(dpkg --print-architecture) preset=release ;;
        esac
        cat <<EOF

The GNU Lesser General Public License, version 2.1, lets you change this library and
relink $program with the changed library; its whole text is in COPYING.LIB beside this
file. randstr's own source is a download of this release beside this one,
randstr_$version.orig.tar.gz (MIT licence); this library's exact source is Debian's source
package ${source% *}, version ${source#* }, which apt fetches from a Debian archive with source
entries (Debian's snapshot archive keeps every version). On Debian 12, for example, with
the changed library unpacked into a folder of its own, so that the system's stays as it is:

  apt-get source ${source% *}=${source#* }     # then change the library in ${source% *}-*/
  cd ${source% *}-*/ && sudo apt-get build-dep -a $arch ./ && dpkg-buildpackage -a $arch -b -us -uc
  cd .. && dpkg-deb -x libc6-dev_*_$arch.deb changed && dpkg-deb -x libc6_*_$arch.deb changed
  tar -xzf randstr_$version.orig.tar.gz && cd randstr-$version
  lib=\$PWD/../changed/usr/lib/$triplet
  cmake --preset $preset -DCMAKE_EXE_LINKER_FLAGS="-B\$lib/ -L\$lib"
  cmake --build --preset $preset --target randstr

build/$preset/randstr is then $program, linked with the changed library (statically: it
needs nothing more of it when it runs).

Copyright and licence, from $copyright:

EOF
        cat "$copyright"
        ;;
      *)
        printf '\nCopyright and licence, from %s:\n\n' "$copyright"
        cat "$copyright"
        ;;
    esac
  } >>"$output.new"
done
mv "$output.new" "$output"
