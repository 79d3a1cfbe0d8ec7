#!/usr/bin/env bash
# Checks the downloads in dist/ as a user would use them: the checksums, what each archive
# holds, the notices of the libraries in each, one dialogue with the program of each (the
# Windows one under Wine, the arm64 ones under qemu), the .debs' dependencies, and the amd64
# .deb installed, used, its manual pages shown, and removed without a trace; then lintian;
# and the record of the build.
# Run as root after `cmake --workflow --preset package`, on Debian with wine, qemu-user,
# lintian, man, hardening-check (devscripts), node and the CycloneDX library installed from
# npm in build/cyclonedx (as .ci/run installs it; RANDSTR_CYCLONEDX names another folder).
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
version=$(sed -n 's/^project(randstr VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
dist=$top/dist
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-downloads: $*" >&2
  exit 1
}

# Fails unless the lines of $2 are exactly those of $1, in any order.
same_list() {
  if ! diff <(sort <<<"$1") <(sort <<<"$2") >"$work/diff"; then
    cat "$work/diff" >&2
    fail "$3 does not hold what it should"
  fi
}

# One dialogue (8 characters, digits and letters, upper case, 2 strings, listed) with the
# command "$@"; fails unless it ends with the listing of two such strings and status 0.
dialogue() {
  local out
  out=$(printf '8\n4\n1\n2\n1\n' | "$@") || fail "$* ended with status $?"
  [[ $out =~ $'\n'生成的随机字符串:$'\n'1:\ [0-9A-Z]{8}$'\n'2:\ [0-9A-Z]{8}$ ]] ||
    fail "$* printed: $out"
  echo "ran: $*"
}

# Fails unless the notices file $1 names each of the libraries after it, with the Debian
# package and version that it was built from and the licence text of that package.
notices() {
  local file=$1 library
  shift
  [[ -s $file ]] || fail "$file is missing"
  for library in "$@"; do
    grep -qF -- "$library" "$file" || fail "$file does not name $library"
  done
  grep -qE '^Built from the Debian packages: [^ ]+ [0-9]' "$file" || fail "$file names no package"
  grep -q '^GCC RUNTIME LIBRARY EXCEPTION$' "$file" && grep -q '^2. No Weakening of GCC Copyleft.$' "$file" ||
    fail "$file has not the GCC Runtime Library Exception"
  echo "notices: $file"
}

# How many calls to the stack protector's failure the program's own functions make, in the
# disassembly by objdump $2 of the unstripped program $1.
protected_calls() {
  "$2" -d -C --no-show-raw-insn "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { own = ($0 ~ /WordReader|runDialogue|saveResults|generateString|platform::/) }
    own && /(call|bl)[[:space:]].*<__stack_chk_fail/ { n++ }
    END { print n + 0 }'
}

cd "$dist"
sha256sum -c SHA256SUMS
zip=randstr-$version-windows-x86_64
tgz=randstr-$version-linux-x86_64
deb=randstr_${version}-1_amd64.deb
tgzArm64=randstr-$version-linux-arm64
debArm64=randstr_${version}-1_arm64.deb
buildinfo=randstr_${version}_amd64.buildinfo
downloads=("$zip.zip" "$tgz.tar.gz" "$deb" "$tgzArm64.tar.gz" "$debArm64")
boms=("${downloads[@]/%/.cdx.json}")
sources=("randstr-$version.tar.gz")
same_list "$(printf '%s\n' "${downloads[@]}" "${boms[@]}" "${sources[@]}" "$buildinfo" SHA256SUMS)" \
  "$(ls)" "dist/"
same_list "$(printf '%s\n' "${downloads[@]}" "${boms[@]}" "${sources[@]}")" \
  "$(cut -d' ' -f3 SHA256SUMS)" "SHA256SUMS"

same_list "$(printf "$zip/%s\n" randstr.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)" \
  "$(unzip -Z1 "$zip.zip" | grep -v '/$')" "$zip.zip"
unzip -q "$zip.zip" -d "$work"
notices "$work/$zip/THIRD-PARTY-NOTICES.txt" "GNU C++ Library (libstdc++)" \
  "GCC runtime library (libgcc)" "MinGW-w64 runtime and winpthreads" mingw-w64-x86-64-dev
dialogue wine "$work/$zip/randstr.exe"
cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXE="$work/$zip/randstr.exe" \
  -P "$top/cmake/check-imports.cmake"
# Terminal-server aware, and marked for Windows Vista (6.0), the oldest that has every call
# that the program makes.
pe=$(x86_64-w64-mingw32-objdump -p "$work/$zip/randstr.exe")
for field in MajorOSystemVersion=6 MinorOSystemVersion=0 MajorSubsystemVersion=6 \
  MinorSubsystemVersion=0; do
  grep -qE "^${field%=*}[[:space:]]+${field#*=}$" <<<"$pe" || fail "randstr.exe's $field is not so"
done
grep -qE '^[[:space:]]+TERMINAL_SERVICE_AWARE$' <<<"$pe" || fail "randstr.exe is not terminal-server aware"
# The build's unstripped program, whose code is the shipped one's, tells the functions apart.
build=$top/build/package/windows/randstr.exe
for exe in "$work/$zip/randstr.exe" "$build"; do
  x86_64-w64-mingw32-objcopy -O binary -j .text "$exe" "$work/$(basename "$(dirname "$exe")").text"
done
cmp -s "$work/$zip.text" "$work/windows.text" || fail "$build is not the build of randstr.exe"
calls=$(protected_calls "$build" x86_64-w64-mingw32-objdump)
((calls > 0)) || fail "the code of randstr.exe is not stack-protected"
echo "PE: $(grep -E 'OSystemVersion|SubsystemVersion|DllCharacteristics' <<<"$pe" | tr -s '\t\n' '  ')"

# Fails unless the static program $1 is hardened as Debian hardens its programs, as its
# unstripped build $2 (the same build ID) with objdump $3 shows: a position-independent
# executable, relocations read-only before it starts, and the stack protector in its own
# functions. hardening-check tells a PIE by the program header that the dynamic loader
# needs, and the stack protector by the functions that the loader must find, and a static
# program has neither: its PIE, RELRO and BIND_NOW are read here from its headers, and the
# stack protector from the unstripped program's code.
hardened() {
  local program=$1 build=$2 objdump=$3 report calls
  report=$(hardening-check "$program" || true)
  echo "$report"
  grep -q '^ Read-only relocations: yes$' <<<"$report" &&
    grep -q '^ Immediate binding: yes$' <<<"$report" || fail "$program is not hardened"
  readelf -hW "$program" | grep -qE '^ +Type: +DYN ' || fail "$program is not position-independent"
  readelf -dW "$program" | grep -qE 'FLAGS_1\).*NOW.*PIE' || fail "$program is no static PIE"
  [[ $(readelf -n "$program" | grep 'Build ID') == "$(readelf -n "$build" | grep 'Build ID')" ]] ||
    fail "$build is not the build of $program"
  calls=$(protected_calls "$build" "$objdump")
  ((calls > 0)) || fail "the code of $program is not stack-protected"
  echo "hardened: $program ($calls checks of the stack protector in its own functions)"
}

# The tarball $1, whose static program runs with the command prefix after it (none for this
# machine's processor).
tarball() {
  local tgz=$1
  shift
  same_list "$(printf "$tgz/%s\n" bin/randstr share/man/man1/randstr.1 \
    share/man/zh_CN/man1/randstr.1 share/doc/randstr/README.md share/doc/randstr/LICENSE \
    share/doc/randstr/THIRD-PARTY-NOTICES share/doc/randstr/COPYING.LIB)" \
    "$(tar -tzf "$tgz.tar.gz" | grep -v '/$')" "$tgz.tar.gz"
  tar -xzf "$tgz.tar.gz" -C "$work"
  # The LGPL's own text goes with the glibc in the program, and the GCC runtime's notice is
  # its exception alone, not the whole of GCC's copyright file.
  cmp -s "$work/$tgz/share/doc/randstr/COPYING.LIB" /usr/share/common-licenses/LGPL-2.1 ||
    fail "$tgz has not the LGPL-2.1 as COPYING.LIB"
  ! grep -q 'GNAT\|libgfortran\|libgo/' "$work/$tgz/share/doc/randstr/THIRD-PARTY-NOTICES" ||
    fail "the notices of $tgz speak of GCC's other libraries"
  grep -qF "randstr-$version.tar.gz" "$work/$tgz/share/doc/randstr/THIRD-PARTY-NOTICES" ||
    fail "the notices of $tgz do not name randstr's source"
  notices "$work/$tgz/share/doc/randstr/THIRD-PARTY-NOTICES" "GNU C Library (glibc)" \
    "GNU C++ Library (libstdc++)" "GCC runtime library (libgcc)" "apt-get source glibc=" \
    "GNU Lesser General Public"
  [[ -z $(readelf -d "$work/$tgz/bin/randstr" | grep NEEDED) ]] || fail "$tgz's program is not static"
  dialogue "$@" "$work/$tgz/bin/randstr"
}
tarball "$tgz"
hardened "$work/$tgz/bin/randstr" "$top/build/package/randstr" objdump
# The arm64 glibc linked in is the newest that Debian has for arm64: the multiarch one, as
# long as the cross toolchain's own lags behind it.
multiarch=$(dpkg-query -W -f='${Version}' libc6-dev:arm64)
cross=$(dpkg-query -W -f='${Version}' libc6-dev-arm64-cross)
dpkg --compare-versions "$multiarch" ge "$cross" ||
  fail "libc6-dev-arm64-cross $cross is newer than libc6-dev:arm64 $multiarch, which the build links"
echo "arm64 glibc: libc6-dev:arm64 $multiarch, not libc6-dev-arm64-cross $cross"
tarball "$tgzArm64" qemu-aarch64
hardened "$work/$tgzArm64/bin/randstr" "$top/build/package/arm64/randstr" aarch64-linux-gnu-objdump

# The .deb $1, whose program loads glibc, through the dynamic loader $2, and GCC's runtime
# from the system, and nothing else, and says so in its Depends, which dpkg-shlibdeps
# wrote; it holds no other project's code, and its copyright file, read as Debian's machine
# reader reads it, gives the program randstr's licence. Extracted, its program runs with
# the command prefix after that; lintian, pedantic, finds nothing that is not overridden.
debian() {
  local deb=$1 loader=$2 files needed library depends package description report line
  shift 2
  files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')
  same_list "$(printf '%s\n' /usr/bin/randstr /usr/share/man/man1/randstr.1.gz \
    /usr/share/man/zh_CN/man1/randstr.1.gz /usr/share/doc/randstr/copyright \
    /usr/share/doc/randstr/README.md.gz /usr/share/doc/randstr/changelog.gz \
    /usr/share/doc/randstr/changelog.Debian.gz /usr/share/lintian/overrides/randstr)" \
    "$files" "$deb"
  dpkg-deb -x "$deb" "$work/$deb"
  needed=$(readelf -d "$work/$deb/usr/bin/randstr" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [[ -n $needed ]] || fail "the program of $deb loads no library: it should take glibc's updates"
  for library in $needed; do
    case $library in
      libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1 | "$loader") ;;
      *) fail "the program of $deb needs $library, which is neither glibc's nor GCC's" ;;
    esac
  done
  [[ $needed == *libstdc++.so.6* ]] || fail "the program of $deb holds libstdc++ of its own"
  # Hardened as Debian hardens its programs; that no call is fortified is overridden for
  # lintian, with the reason.
  report=$(hardening-check "$work/$deb/usr/bin/randstr" 2>/dev/null || true)
  for line in "Position Independent Executable" "Stack protected" "Read-only relocations" \
    "Immediate binding"; do
    grep -qx " $line: yes" <<<"$report" || fail "the program of $deb: $line is not yes: $report"
  done
  # Exactly glibc and GCC's runtime, in versions that Ubuntu 22.04 (glibc 2.35, GCC 12) has.
  depends=$(dpkg-deb -f "$deb" Depends)
  local names="" entry name least
  IFS=',' read -r -a entries <<<"$depends"
  for entry in "${entries[@]}"; do
    [[ $entry =~ ^\ *([a-z0-9.+-]+)\ \(\>=\ ([^\)]+)\)$ ]] || fail "$deb depends on: $depends"
    name=${BASH_REMATCH[1]} least=${BASH_REMATCH[2]}
    case $name in
      libc6) dpkg --compare-versions "$least" le 2.35 ;;
      libstdc++6) dpkg --compare-versions "$least" le 12 ;;
      libgcc-s1) dpkg --compare-versions "$least" le 12 ;;
      *) false ;;
    esac || fail "$deb depends on $name (>= $least), which Ubuntu 22.04 does not have"
    names+="$name "
  done
  [[ $names == "libc6 libgcc-s1 libstdc++6 " ]] || fail "$deb depends on: $depends"
  echo "$deb depends: $depends; loads: $(echo $needed); hardened as Debian's programs are"
  /usr/bin/python3 - "$work/$deb/usr/share/doc/randstr/copyright" <<'PY' || fail "the copyright file of $deb"
import sys
from debian.copyright import Copyright
with open(sys.argv[1]) as f:
    copyright = Copyright(f, strict=True)
paragraph = copyright.find_files_paragraph("usr/bin/randstr")
if paragraph is None or paragraph.license.synopsis != "Expat":
    sys.exit(f"usr/bin/randstr is not under Expat: {paragraph}")
if [p.files for p in copyright.all_files_paragraphs()] != [("*",)]:
    sys.exit("the copyright file has other paragraphs than Files: *")
print("copyright: usr/bin/randstr is Expat, and nothing else is named")
PY
  description=$(dpkg-deb -f "$deb" Description)
  [[ $description == *"from the pool; in mixed case each digit"* ]] ||
    fail "the description of $deb is not the README's: $description"
  objdump -h "$work/$deb/usr/bin/randstr" | grep -qE ' \.(comment|note) ' &&
    fail "the program of $deb keeps .comment or .note"
  dialogue "$@" "$work/$deb/usr/bin/randstr"
  lintian --pedantic -I --fail-on error,warning,info,pedantic "$deb"
  echo "lintian --pedantic -I: nothing that is not overridden in $deb"
}
debian "$deb" ld-linux-x86-64.so.2
debian "$debArm64" ld-linux-aarch64.so.1 qemu-aarch64

files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')
dpkg -i "$deb"
dialogue /usr/bin/randstr
for page in /usr/share/man/man1/randstr.1.gz /usr/share/man/zh_CN/man1/randstr.1.gz; do
  rendered=$(MANWIDTH=80 man -l "$page" 2>"$work/man-errors")
  [[ ! -s $work/man-errors ]] || { cat "$work/man-errors" >&2; fail "man -l $page warned"; }
  grep -q '^RANDSTR(1)' <<<"$rendered" || fail "man -l $page shows no page"
  echo "rendered: $page"
done
dpkg --purge randstr
! dpkg-query -W randstr 2>/dev/null || fail "the package is still known to dpkg"
while read -r file; do
  [[ ! -e $file ]] || fail "$file is left after the package was removed"
done <<<"$files"
[[ ! -e /usr/share/doc/randstr ]] || fail "/usr/share/doc/randstr is left"
echo "installed, used and removed: $deb"

# The record of the build: the sums of the downloads, their bills and the sources, and an
# exact version for every package of the toolchain.
for download in "${downloads[@]}" "${boms[@]}" "${sources[@]}"; do
  grep -qx " $(sha256sum <"$download" | cut -d' ' -f1) $(stat -c %s "$download") $download" \
    "$buildinfo" || fail "$buildinfo has not the sum of $download"
done
for package in g++-12 binutils-x86-64-linux-gnu libc6-dev mingw-w64-x86-64-dev \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 g++-12-aarch64-linux-gnu \
  binutils-aarch64-linux-gnu libc6-dev:arm64 libstdc++-12-dev-arm64-cross cmake tar gzip \
  xz-utils zip dpkg; do
  grep -qE "^ ${package//+/\\+} \(= [^)]+\),?$" "$buildinfo" ||
    fail "$buildinfo has no version of $package"
done
# The day of the build, not of the commit; the commit itself; what dpkg says taints this
# machine; and every installed package.
built=$(date -u -d "$(sed -n 's/^Build-Date: //p' "$buildinfo")" +%s) ||
  fail "$buildinfo has no Build-Date"
((built >= $(git -C "$top" log -1 --format=%ct) && built <= $(date +%s))) ||
  fail "$buildinfo's Build-Date is not the day of the build"
grep -qx "Source-Commit: $(git -C "$top" rev-parse HEAD)" "$buildinfo" ||
  fail "$buildinfo names another commit"
tainted=$(perl -MDpkg::Vendor=run_vendor_hook -e 'print "$_\n" for run_vendor_hook("build-tainted-by")')
[[ $(sed -n '/^Build-Tainted-By:$/,/^[^ ]/s/^ //p' "$buildinfo") == "$tainted" ]] ||
  fail "$buildinfo's Build-Tainted-By is not what dpkg says"
[[ $(grep -c '^ [^ ]* (= [^)]*),\?$' "$buildinfo") -eq $(dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^.i') ]] ||
  fail "$buildinfo does not name every installed package"
echo "buildinfo: $buildinfo"

# The bills of materials: valid CycloneDX 1.5, as the CycloneDX project's own validator
# says; each of the download that it names by its sum, with the components that its program
# holds or loads (the zip's program holds the MinGW-w64 runtime, the GCC runtime and its
# stack protector; the others hold or load glibc and the GCC runtime), each under its own
# licence, of the version that dpkg has of its package, and with the package URL of that
# package's source.
modules=${RANDSTR_CYCLONEDX:-$top/build/cyclonedx}/node_modules
[[ -d $modules/@cyclonedx/cyclonedx-library ]] || fail "no CycloneDX library in $modules"
report=$(node "$top/packaging/check-sbom.js" "$modules" "${boms[@]}") || fail "a bill of materials is not valid"
for download in "${downloads[@]}"; do
  grep -qx "$download.cdx.json hash $(sha256sum <"$download" | cut -d' ' -f1)" <<<"$report" ||
    fail "$download.cdx.json does not name $download by its sum"
done
gcc_exception="GPL-3.0-or-later WITH GCC-exception-3.1"
for bom in "${boms[@]}"; do
  case $bom in
    *.zip.cdx.json) expected="libgcc libssp libstdc++ mingw-w64-runtime winpthreads" ;;
    *) expected="glibc libgcc libstdc++" ;;
  esac
  named=$(sed -n "s|^$bom component \([^ ]*\) .*|\1|p" <<<"$report" | LC_ALL=C sort | paste -sd' ')
  [[ $named == "$expected" ]] || fail "$bom names the components '$named', not '$expected'"
done
while read -r bom what name package built purl licence; do
  [[ $what == component ]] || continue
  # Each component's licence, and the Debian source package that it comes from.
  case $name in
    glibc) want="LGPL-2.1-or-later" from="glibc" ;;
    libgcc | libssp | libstdc++) want=$gcc_exception from="gcc-12|gcc-12-cross|gcc-mingw-w64" ;;
    mingw-w64-runtime) want="ZPL-2.1" from="mingw-w64" ;;
    winpthreads) want="MIT AND BSD-3-Clause" from="mingw-w64" ;;
    *) fail "$bom names the component $name" ;;
  esac
  [[ $licence == "$want" ]] || fail "$bom gives $name the licence $licence"
  [[ $built == "$(dpkg-query -W -f='${Version}\n' "$package" | head -1)" ]] ||
    fail "$bom gives $package as $built, which dpkg does not have"
  read -r source sourceVersion <<<"$(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$package" | head -1)"
  [[ $source =~ ^($from)$ ]] || fail "$bom gives $name as built from $package, of $source"
  sourceVersion=${sourceVersion//%/%25}
  [[ $purl == "pkg:deb/debian/$source@${sourceVersion//+/%2B}?arch=source" ]] ||
    fail "$bom gives $name the package URL $purl, not that of $package's source"
done <<<"$report"
echo "bills of materials: ${boms[*]}"

# The Debian changelog's entry is not dated after the sources, and randstr's source is the
# commit's files, as git archive gives them, each with the bytes and mode of its blob,
# whatever the builder's git does to line ends.
entry=$(dpkg-parsechangelog -l "$top/packaging/changelog" -S Timestamp)
((entry <= $(git -C "$top" log -1 --format=%ct))) ||
  fail "packaging/changelog's entry is dated after the commit"
commit=$(sed -n 's/^Source-Commit: //p' "$buildinfo")
git -C "$top" -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf \
  -c core.attributesFile=/dev/null archive --format=tar --prefix="randstr-$version/" "$commit" |
  gzip -9n >"$work/source.tar.gz"
cmp -s "randstr-$version.tar.gz" "$work/source.tar.gz" ||
  fail "randstr-$version.tar.gz is not the source of $commit"
mkdir "$work/source"
tar -xzf "randstr-$version.tar.gz" -C "$work/source"
paths=$(cd "$work/source/randstr-$version" && find . -type f | sed 's|^\./||')
same_list "$(git -C "$top" ls-tree -r "$commit" | sed 's/^\([0-9]*\) blob \([0-9a-f]*\)\t/\1 \2 /')" \
  "$(cd "$work/source/randstr-$version" &&
    paste -d' ' <(while read -r path; do [[ -x $path ]] && echo 100755 || echo 100644; done <<<"$paths") \
      <(git hash-object --no-filters --stdin-paths <<<"$paths") - <<<"$paths")" \
  "randstr-$version.tar.gz"
echo "sources: randstr-$version.tar.gz"
