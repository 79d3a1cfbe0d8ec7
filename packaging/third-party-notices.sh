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
        # Where the compiler finds this processor's glibc, and the Debian name of the
        # processor; a cross build names the cross build's options.
        triplet=$("${compiler[@]}" -dumpmachine)
        case $triplet in
          aarch64-*)
            arch=arm64 toolchain=" --toolchain cmake/aarch64-linux-gnu.cmake"
            setup="sudo dpkg --add-architecture arm64 && sudo apt-get update
  \$ sudo apt-get install cmake xz-utils g++-aarch64-linux-gnu libc6-dev:arm64"
            builddep="apt-get build-dep --arch-only -a arm64 -Pcross,nobiarch ./"
            build="dpkg-buildpackage -a arm64 -B -Pcross,nobiarch -us -uc" ;;
          *)
            arch=$(dpkg --print-architecture) toolchain="" setup="sudo apt-get install cmake xz-utils"
            builddep="apt-get build-dep -Pnobiarch ./"
            build="dpkg-buildpackage -B -Pnobiarch -us -uc" ;;
        esac
        glibc=${source#* } upstream=$(dpkg-query -W -f='${source:Upstream-Version}\n' "${members[0]}" | head -1)
        # The compiler's header folders, with the changed glibc's in place of the system's:
        # before them, and without a cross toolchain's own glibc.
        includes="-nostdinc"
        while read -r dir; do
          [[ $dir != */"$triplet"/include ]] || continue
          [[ $dir != /usr/include/"$triplet" ]] || includes+=" -isystem \$inc/$triplet -isystem \$inc"
          includes+=" -isystem $dir"
        done < <(LC_ALL=C LANGUAGE= "${compiler[@]}" -xc++ -E -v /dev/null 2>&1 >/dev/null |
          sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/s/^ //p')
        [[ $includes == *'$inc '* ]] || fail "${compiler[*]} does not search /usr/include/$triplet"
        # Where libm.a is a linker script (amd64), it names libm's files by their system
        # paths: the changed build's take their place.
        libm=""
        if [[ $(head -c 7 "$("${compiler[@]}" -print-file-name=libm.a)") != '!<arch>' ]]; then
          libm=$'\n'"  \$ sed -i \"s|/usr/lib/$triplet/|\$lib/|g\" \"\$lib/libm.a\"    # a script that names libm's files"
        fi
        cat <<EOF

The GNU Lesser General Public License, version 2.1, lets you change this library and
relink $program with the changed library; its whole text is in COPYING.LIB beside this
file. The library's complete source, with Debian's changes, is Debian's package
glibc-source, version $glibc: the download glibc-source_${glibc}_all.deb of this
release, which holds /usr/src/glibc/glibc-$upstream.tar.xz (glibc's source, with Debian's
patches applied) and /usr/src/glibc/debian/ (the packaging that built the library).
randstr's own source is the download randstr_$version.orig.tar.gz of this release (MIT
licence). On Debian 12 for amd64 (x86-64), where the arm64 program is cross-built as well,
in a folder that holds those two downloads, these commands unpack glibc's source, build it
as Debian did once you have changed it, and link $program with it, taking every file of
glibc (headers, start files and libraries) from the changed build and none from the
system's (where there is no dpkg, "ar x glibc-source_${glibc}_all.deb data.tar.xz && mkdir
glibc-source && tar -xf data.tar.xz -C glibc-source" unpacks the package too). The build
of glibc takes over an hour and 3 to 4 GB of disk, most of the time in its tests:
DEB_BUILD_OPTIONS=nocheck before dpkg-buildpackage skips them.

  \$ $setup
  \$ dpkg-deb -x glibc-source_${glibc}_all.deb glibc-source
  \$ tar -xf glibc-source/usr/src/glibc/glibc-$upstream.tar.xz
  \$ cp -r glibc-source/usr/src/glibc/debian glibc-$upstream/
  \$ cd glibc-$upstream    # change the library here: Debian's patches are applied already
  \$ sudo $builddep && $build
  \$ cd .. && dpkg-deb -x libc6-dev_*_$arch.deb changed && dpkg-deb -x libc6_*_$arch.deb changed
  \$ lib=\$PWD/changed/usr/lib/$triplet inc=\$PWD/changed/usr/include$libm
  \$ tar -xzf randstr_$version.orig.tar.gz && cd randstr-$version
  \$ cmake -S . -B build/relinked$toolchain -DCMAKE_BUILD_TYPE=Release \\
      -DRANDSTR_TESTS=OFF -DRANDSTR_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS="-B\$lib/ -L\$lib" \\
      -DCMAKE_CXX_FLAGS="$includes"
  \$ cmake --build build/relinked --target randstr
  \$ cmake --install build/relinked --prefix relinked --component program --strip

relinked/bin/randstr is then $program, linked with the changed library (statically: it
needs nothing more of it when it runs). With Debian's own build of the unchanged library and
the versions of the tools that this release's .buildinfo files name, it is this download's
program byte for byte: the release's checks run these commands so, with the archive's
libc6-dev and libc6 in place of the glibc build.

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
