#!/usr/bin/env bash
# Writes the notices of the libraries that a program of randstr contains, from the Debian
# packages of the toolchain that built it, so that they follow the toolchain: for each
# library, the package that it came from and its version, its licence, and its copyright
# and licence as that package's copyright file states them.
#
# Usage: third-party-notices.sh FORMAT VERSION PROGRAM COMPILER OUTPUT LIBRARY...
#   FORMAT    text (a THIRD-PARTY-NOTICES file) or dep5 (paragraphs to append to a Debian
#             copyright file)
#   VERSION   randstr's version
#   PROGRAM   the program as the notices name it, such as randstr.exe
#   COMPILER  the compiler that linked it, which tells where each library is, followed by
#             the flags with which it finds them, in one word split at blanks
#   LIBRARY   the files linked in statically, such as libc.a or libstdc++.a
set -euo pipefail
format=$1 version=$2 program=$3 output=$5
read -r -a compiler <<<"$4"
shift 5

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
      name="the GNU C Library (glibc)" spdx="LGPL-2.1-or-later" dep5="LGPL-2.1+" ;;
    libstdc++-*-dev | libstdc++-*-dev-*-cross | g++-mingw-w64-*)
      name="the GNU C++ Library (libstdc++)"
      spdx="GPL-3.0-or-later WITH GCC-exception-3.1" dep5="GPL-3+ with GCC-exception-3.1" ;;
    gcc-mingw-w64-*)
      name="the GCC runtime library (libgcc) and stack protector (libssp)"
      spdx="GPL-3.0-or-later WITH GCC-exception-3.1" dep5="GPL-3+ with GCC-exception-3.1" ;;
    libgcc-*-dev | libgcc-*-dev-*-cross)
      name="the GCC runtime library (libgcc)"
      spdx="GPL-3.0-or-later WITH GCC-exception-3.1" dep5="GPL-3+ with GCC-exception-3.1" ;;
    mingw-w64-*-dev)
      name="the MinGW-w64 runtime and winpthreads"
      spdx="ZPL-2.1, MIT and others, file by file" dep5="ZPL-2.1 and Expat and others" ;;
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

# The copyright file as continuation lines of a Debian control field.
as_field() { sed -e 's/^[[:space:]]*$/./' -e 's/^/ /' "$1"; }

{
  if [[ $format == text ]]; then
    cat <<EOF
Third-party notices of randstr $version: $program

$program contains, besides randstr's own code (MIT licence, see LICENSE), code of the
libraries below, linked in statically. For each, the Debian packages that it was built
from, the licence, and the copyright and licence as those packages state them.
EOF
  fi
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
    relink=""
    if [[ $spdx == LGPL* ]]; then
      relink="The GNU Lesser General Public License lets you relink $program with a
modified version of this library. The whole source of randstr is public under the MIT
licence, with the commands that build it in its README; the exact source of this library
is Debian's source package ${source% *}, version ${source#* }:
  apt-get source ${source% *}=${source#* }"
    fi
    if [[ $format == text ]]; then
      printf '\n%s\n%s\n\n' "==========================================================================" "${name^}"
      printf 'Built from the Debian packages: %s (source package %s)\n' "$from" "$source"
      printf 'Licence: %s\n' "$spdx"
      [[ -z $relink ]] || printf '\n%s\n' "$relink"
      printf '\nCopyright and licence, from %s:\n\n' "$copyright"
      cat "$copyright"
    else
      printf '\nFiles: %s\n' "${members[*]}"
      printf 'Copyright: as stated below, from %s\n' "$copyright"
      printf 'License: %s\n' "$dep5"
      as_field "$copyright"
      printf 'Comment: %s, linked statically into %s, built from the Debian\n' "${name^}" "$program"
      printf ' packages %s (source package %s).\n' "$from" "$source"
      [[ -z $relink ]] || sed -e 's/^/ /' <<<"$relink"
    fi
  done
} >"$output.new"
mv "$output.new" "$output"
