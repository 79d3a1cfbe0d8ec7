#!/usr/bin/env bash
# Writes the bill of materials of a download, in CycloneDX 1.5 JSON: the download itself, with
# its sum and licence; each library of another project that its program holds or loads, with
# the version of the Debian package that it was built from, its licence and the package URL
# of that package's source; and, as the formulation, the tools that built it. Everything comes
# from the toolchain that built the program and from dpkg, as the notices do. The same
# download gives the same bytes: the time is the sources' (SOURCE_DATE_EPOCH), and the serial
# number is made from the download's sum.
#
# Usage: sbom.sh VERSION DOWNLOAD BUILD_DIR OUTPUT LIBRARY...
#   BUILD_DIR is the build of the download's program; each LIBRARY a file that it links with,
#   such as libc.a, as its compiler finds it.
set -euo pipefail
version=$1 download=$2 build=$3 output=$4
shift 4

fail() {
  echo "sbom: $*" >&2
  exit 1
}

cached() { sed -n "s/^$2:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
[[ -n $cxx ]] || fail "no compiler in $build"
read -r -a flags <<<"$(cached "$build" RANDSTR_LIBRARY_FLAGS)"
here=$(dirname "$0")

# The Debian package that holds the file $1.
package() { bash "$here/package-of.sh" "$(readlink -f "$1")" | head -1; }
# A package's version, and the package URL of its source.
packageVersion() { dpkg-query -W -f='${Version}\n' "$1" | head -1; }
sourceUrl() {
  local source
  read -r -a source <<<"$(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1" | head -1)"
  local encoded=${source[1]//%/%25}
  encoded=${encoded//+/%2B}
  printf 'pkg:deb/debian/%s@%s?arch=source' "${source[0]}" "$encoded"
}

# The component that each library belongs to, and its licence as an SPDX expression; the
# libraries of one component name it once.
gcc_exception="GPL-3.0-or-later WITH GCC-exception-3.1"
components=() seen=" "
for library in "$@"; do
  case $library in
    libc.a | libm.a | libc.so) name=glibc licence="LGPL-2.1-or-later" ;;
    libstdc++.a | libstdc++.so) name=libstdc++ licence=$gcc_exception ;;
    libgcc.a | libgcc_eh.a | libgcc_s.so) name=libgcc licence=$gcc_exception ;;
    libssp.a) name=libssp licence=$gcc_exception ;;
    libmingw32.a | libmingwex.a | libmsvcrt.a | crt2.o) name=mingw-w64-runtime licence="ZPL-2.1" ;;
    libwinpthread.a) name=winpthreads licence="MIT AND BSD-3-Clause" ;;
    *) fail "no component for $library" ;;
  esac
  [[ $seen != *" $name "* ]] || continue
  seen+="$name "
  path=$("$cxx" "${flags[@]}" -print-file-name="$library")
  [[ -e $path ]] || fail "$cxx does not find $library"
  pkg=$(package "$path")
  components+=("$(printf '    {\n      "type": "library",\n      "bom-ref": "%s",\n      "name": "%s",\n      "version": "%s",\n      "licenses": [{"expression": "%s"}],\n      "purl": "%s",\n      "properties": [{"name": "debian:package", "value": "%s"}]\n    }' \
    "$name" "$name" "$(packageVersion "$pkg")" "$licence" "$(sourceUrl "$pkg")" "$pkg")")
done

# The tools: the compiler, its assembler and linker, CMake, and what made the archive (cpack
# writes the .deb, with dpkg-shlibdeps's Depends).
tools=("$(command -v "$cxx")" "$("$cxx" -print-prog-name=as)" "$("$cxx" -print-prog-name=ld)"
  "$(command -v cmake)")
case $download in
  *.tar.gz) tools+=("$(command -v tar)" "$(command -v gzip)") ;;
  *.zip) tools+=("$(command -v zip)") ;;
  *.deb) tools+=("$(command -v cpack)" "$(command -v dpkg-shlibdeps)") ;;
esac
[[ $("$cxx" -print-prog-name=as) == /* ]] || tools[1]=$(command -v "$("$cxx" -print-prog-name=as)")
[[ $("$cxx" -print-prog-name=ld) == /* ]] || tools[2]=$(command -v "$("$cxx" -print-prog-name=ld)")
applications=() seen=" "
for tool in "${tools[@]}"; do
  pkg=$(package "$tool")
  [[ $seen != *" $pkg "* ]] || continue
  seen+="$pkg "
  applications+=("$(printf '        {"type": "application", "name": "%s", "version": "%s", "purl": "%s"}' \
    "$pkg" "$(packageVersion "$pkg")" "$(sourceUrl "$pkg")")")
done

join() {
  local separator=$1 first=1 item
  shift
  for item in "$@"; do
    ((first)) || printf '%s' "$separator"
    printf '%s' "$item"
    first=0
  done
}

sum=$(sha256sum <"$download" | cut -c1-64)
# A version 5 form, from the sum: the same download, the same number.
serial=${sum:0:8}-${sum:8:4}-5${sum:13:3}-$(printf '%x' $((0x${sum:16:1} & 3 | 8)))${sum:17:3}-${sum:20:12}
name=$(basename "$download")
{
  printf '{\n  "bomFormat": "CycloneDX",\n  "specVersion": "1.5",\n'
  printf '  "serialNumber": "urn:uuid:%s",\n  "version": 1,\n' "$serial"
  printf '  "metadata": {\n    "timestamp": "%s",\n' "$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)"
  printf '    "component": {\n      "type": "application",\n      "bom-ref": "%s",\n' "$name"
  printf '      "name": "%s",\n      "version": "%s",\n' "$name" "$version"
  printf '      "description": "randstr %s: random strings through a dialogue in Chinese",\n' "$version"
  printf '      "hashes": [{"alg": "SHA-256", "content": "%s"}],\n' "$sum"
  printf '      "licenses": [{"license": {"id": "MIT"}}]\n    }\n  },\n'
  printf '  "components": [\n%s\n  ],\n' "$(join $',\n' "${components[@]}")"
  printf '  "dependencies": [\n    {"ref": "%s", "dependsOn": [%s]}\n  ],\n' "$name" \
    "$(for c in "${components[@]}"; do sed -n 's/^      "bom-ref": \(".*"\),$/\1/p' <<<"$c"; done | paste -sd, | sed 's/,/, /g')"
  printf '  "formulation": [\n    {\n      "bom-ref": "build",\n      "components": [\n%s\n      ]\n    }\n  ]\n}\n' \
    "$(join $',\n' "${applications[@]}")"
} >"$output.new"
mv "$output.new" "$output"
