#!/usr/bin/env bash
# Checks the downloads in dist/ as a user would use them: the checksums, what each archive
# holds, the notices of the libraries in each and the commands with which they relink, one
# dialogue with the program of each but the amd64 .deb's (the Windows one under Wine, the arm64
# ones under qemu), the .debs' dependencies, hardening and debug symbols; that sbuild's
# lintian and autopkgtest passed; the records of sbuild's builds (.buildinfo and .changes)
# against the chroots that built them; the bills of materials; and the source package
# against the commit. check-debian.sh installs and removes the .deb with piuparts.
# Run as root after `bash packaging/release.sh`, on Debian with wine, qemu-user, man,
# hardening-check (devscripts), node and the CycloneDX library installed from npm in
# build/cyclonedx (as .ci/run installs it; RANDSTR_CYCLONEDX names another folder).
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
version=$(sed -n 's/^project(randstr VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
dist=$top/dist
# The chroot that made them, and the builds' folders, which hold the programs unstripped.
chroot=${RANDSTR_BUILD_CHROOT:-/var/cache/randstr/bookworm-release}
builds=$top/build/debian/out/randstr-$version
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
    /^[0-9a-f]+ <.*>:$/ { own = ($0 ~ /WordReader|runDialogue|saveResults|appendString|platform::/) }
    own && /(call|bl)[[:space:]].*<__stack_chk_fail/ { n++ }
    END { print n + 0 }'
}

# What dpkg had in the chroot whose database (its status file) is in $1: each package as
# NAME:PROCESSOR VERSION SOURCE SOURCE-VERSION. The release's chroot built the tarballs and
# the zip, and release.sh kept its record in build/debian/record-release; sbuild's chroots
# built the .debs, and left theirs in build/debian/sbuild.
packages() {
  dpkg-query --admindir="$1" -W \
    -f='${db:Status-Abbrev}${Package}:${Architecture} ${Version} ${source:Package} ${source:Version}\n' |
    sed -n 's/^.i. *//p'
}
sbuilds=$top/build/debian/sbuild
installed=$(packages "$top/build/debian/record-release")
[[ -n $installed ]] || fail "no record of the release's chroot in build/debian/record-release"
# The line of $installed, or of the record $2, of the package $1, named NAME:PROCESSOR, or
# NAME for this machine's processor or all.
installed() {
  local line
  line=$(awk -v want="$1" -v native="$(dpkg --print-architecture)" '
    { split($1, name, ":") }
    want ~ /:/ ? $1 == want : name[1] == want && (name[2] == native || name[2] == "all")' <<<"${2:-$installed}")
  [[ -n $line && $line != *$'\n'* ]] || fail "the chroot has not the package $1 (or has it twice)"
  echo "$line"
}

# The time of the sources, which every entry of the archives carries.
epoch=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Timestamp)
cd "$dist"
sha256sum -c SHA256SUMS
zip=randstr-$version-windows-x86_64
tgz=randstr-$version-linux-x86_64
deb=randstr_${version}-1_amd64.deb
tgzArm64=randstr-$version-linux-arm64
debArm64=randstr_${version}-1_arm64.deb
debugs=(randstr-dbgsym_${version}-1_amd64.deb randstr-dbgsym_${version}-1_arm64.deb)
downloads=("$zip.zip" "$tgz.tar.gz" "$deb" "$tgzArm64.tar.gz" "$debArm64")
boms=("${downloads[@]/%/.cdx.json}")
sources=("randstr_$version-1.dsc" "randstr_$version.orig.tar.gz" "randstr_$version-1.debian.tar.xz")
# The glibc that the tarballs link, one version for both processors, and its source.
glibc=$(installed libc6-dev:amd64 | cut -d' ' -f2)
[[ $(installed libc6-dev:arm64 | cut -d' ' -f2) == "$glibc" ]] || fail "the chroot has two versions of libc6-dev"
glibcSource=glibc-source_${glibc}_all.deb
records=(randstr_${version}-1_amd64.buildinfo randstr_${version}-1_arm64.buildinfo
  randstr_${version}-1_amd64.changes randstr_${version}-1_arm64.changes)
same_list "$(printf '%s\n' "${downloads[@]}" "${debugs[@]}" "${boms[@]}" "${sources[@]}" "$glibcSource" \
  "${records[@]}" SHA256SUMS)" "$(ls)" "dist/"
same_list "$(printf '%s\n' "${downloads[@]}" "${debugs[@]}" "${boms[@]}" "${sources[@]}" "$glibcSource")" \
  "$(cut -d' ' -f3 SHA256SUMS)" "SHA256SUMS"
# glibc's source is Debian's package glibc-source of the version linked in, byte for byte as
# the archive has it (its sum in the chroot's index of the archive).
dpkg-deb -f "$glibcSource" Package Version | tr '\n' ' ' | grep -qx "Package: glibc-source Version: $glibc " ||
  fail "$glibcSource is not glibc-source $glibc"
glibcSum=$(sha256sum <"$glibcSource" | cut -d' ' -f1)
[[ $(chroot "$chroot" apt-cache show "glibc-source=$glibc" | sed -n 's/^SHA256: //p') == *"$glibcSum"* ]] ||
  fail "$glibcSource is not the archive's glibc-source $glibc"
dpkg-deb -x "$glibcSource" "$work/glibc-source"
[[ $(head -1 "$work/glibc-source/usr/src/glibc/debian/changelog") == "glibc ($glibc) "* ]] ||
  fail "the changelog of $glibcSource begins with another version than $glibc"
echo "glibc's source: $glibcSource"

same_list "$(printf "$zip/%s\n" randstr.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)" \
  "$(unzip -Z1 "$zip.zip" | grep -v '/$')" "$zip.zip"
unzip -q "$zip.zip" -d "$work"
# Every entry has the time of the sources (to the two seconds of the zip format).
! zipinfo -T "$zip.zip" | grep '^[-d]' | grep -v " \($(date -u -d "@$((epoch - epoch % 2))" +%Y%m%d.%H%M%S)\|$(date -u -d "@$((epoch + epoch % 2))" +%Y%m%d.%H%M%S)\) " >&2 ||
  fail "$zip.zip has entries of another time than the sources'"
# Its text files begin with a byte order mark and end every line with CR LF, as Notepad on
# every Windows that the zip is for reads them, and are otherwise the commit's (the notices
# are made by the build).
bom=$'\xEF\xBB\xBF'
notices=$work/$zip/THIRD-PARTY-NOTICES.txt
[[ $(head -c 6 "$notices" | od -An -tx1 | tr -d ' \n') == efbbbf* &&
  $(head -c 6 "$notices" | od -An -tx1 | tr -d ' \n') != efbbbfefbbbf &&
  $(tail -c 2 "$notices" | od -An -tx1 | tr -d ' \n') == 0d0a ]] &&
  ! grep -qv $'[^\r]\r$\|^\r$' "$notices" ||
  fail "$zip/THIRD-PARTY-NOTICES.txt has not one byte order mark, or a line that does not end in one CR LF"
for pair in README.txt:README.md LICENSE.txt:LICENSE; do
  cmp -s "$work/$zip/${pair%:*}" <(printf %s "$bom"; git -C "$top" show "HEAD:${pair#*:}" | sed 's/$/\r/') ||
    fail "$zip/${pair%:*} is not ${pair#*:} with a byte order mark and Windows line ends"
done
tail -c +4 "$work/$zip/THIRD-PARTY-NOTICES.txt" | tr -d '\r' >"$work/THIRD-PARTY-NOTICES.txt"
notices "$work/THIRD-PARTY-NOTICES.txt" "GNU C++ Library (libstdc++)" \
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
build=$builds/obj-windows/randstr.exe
for exe in "$work/$zip/randstr.exe" "$build"; do
  x86_64-w64-mingw32-objcopy -O binary -j .text "$exe" "$work/$(basename "$(dirname "$exe")").text"
done
cmp -s "$work/$zip.text" "$work/obj-windows.text" || fail "$build is not the build of randstr.exe"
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

# Runs in the chroot the commands with which the notices of the tarball $1 relink its program
# with a changed glibc, in a folder with only glibc's source and randstr's, and fails unless
# they give the tarball's program byte for byte. The one command that builds the changed
# glibc (a build of an hour) is only checked: apt resolves its build dependencies, and
# dpkg-source finds the tree ready to build; the archive's build of the unchanged glibc
# stands for its result. The commands that install packages check that the chroot has them.
relink() {
  local tgz=$1 arch folder script
  case $tgz in *-arm64) arch=arm64 ;; *) arch=amd64 ;; esac
  folder=$work/relink-$arch
  mkdir "$folder"
  cp "$glibcSource" "randstr_$version.orig.tar.gz" "$folder/"
  # The commands are the lines that begin "  $ ", each with the lines after it that go on it.
  script=$(awk '
    /^  \$ / { if (line != "") print line; line = substr($0, 5); next }
    /^      / && line != "" { line = line "\n" $0; next }
    { if (line != "") print line; line = "" }
    END { if (line != "") print line }' "$work/$tgz/share/doc/randstr/THIRD-PARTY-NOTICES" |
    sed -E -e "s#^sudo apt-get install (.*)\$#dpkg-query -W \1 >/dev/null#" \
      -e "s#^sudo dpkg --add-architecture ([a-z0-9]+) && sudo apt-get update\$#dpkg --print-foreign-architectures | grep -qx \1#" \
      -e "s#^sudo (apt-get) (build-dep .*) && dpkg-buildpackage .*\$#\1 -s \2 >/dev/null \&\& dpkg-source --before-build . \&\& (cd .. \&\& apt-get -q download libc6-dev:$arch=$glibc libc6:$arch=$glibc)#")
  [[ $script == *"apt-get -s build-dep"*"dpkg-source --before-build"* ]] ||
    fail "the notices of $tgz do not build glibc as expected"
  [[ $script == *"cmake --install build/relinked"* ]] || fail "the notices of $tgz have no commands to relink with"
  # Then, in the folder where the commands end: no file that the compiler read (its
  # dependency files) or the linker took (the program's link again, with --trace) is one of
  # the system's that the changed glibc has as well.
  script+='
read -r link <build/relinked/CMakeFiles/randstr.dir/link.txt
used=$( (cd build/relinked && eval "$link -Wl,--trace") && cat $(find build/relinked -name "*.o.d"))
paths=$(tr " \\\\:" "\\n\\n\\n" <<<"$used" | grep "^/" | xargs realpath -m | grep -v "^$(realpath ..)/" | sort -u)
for path in $paths; do
  if [[ -e ../changed$path ]]; then
    echo "the relinked program takes the system'"'"'s $path, not the changed glibc'"'"'s" >&2
    exit 1
  fi
done
# Nor one of a glibc package of the system, a cross toolchain'"'"'s among them.
if owners=$( { dpkg -S $paths 2>/dev/null || true; } | grep -E "^libc6(-dev)?[:-]"); then
  echo "the relinked program takes files of the system'"'"'s glibc: $owners" >&2
  exit 1
fi
[[ $used == *"/changed/usr/lib/"*"/libc.a"* ]] || { echo "the relinked program takes no libc.a of the changed glibc" >&2; exit 1; }'
  RANDSTR_APT_INDEX=1 bash "$top/packaging/in-chroot.sh" "$chroot" "$folder" "$script" >"$folder.log" 2>&1 ||
    { cat "$folder.log" >&2; fail "the notices' commands to relink $tgz failed"; }
  cmp -s "$folder/randstr-$version/relinked/bin/randstr" "$work/$tgz/bin/randstr" ||
    fail "the notices' commands to relink $tgz give another program than its own"
  echo "relinked as its notices say, with the unchanged glibc $glibc: the program of $tgz"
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
  ! TZ=UTC tar --full-time -tvzf "$tgz.tar.gz" | grep -v " 0/0 .* $(date -u -d "@$epoch" '+%F %T') $tgz/" >&2 ||
    fail "$tgz.tar.gz has entries of another owner or time than root's at the sources' time"
  # The LGPL's own text goes with the glibc in the program, and the GCC runtime's notice is
  # its exception alone, not the whole of GCC's copyright file.
  cmp -s "$work/$tgz/share/doc/randstr/COPYING.LIB" /usr/share/common-licenses/LGPL-2.1 ||
    fail "$tgz has not the LGPL-2.1 as COPYING.LIB"
  ! grep -q 'GNAT\|libgfortran\|libgo/' "$work/$tgz/share/doc/randstr/THIRD-PARTY-NOTICES" ||
    fail "the notices of $tgz speak of GCC's other libraries"
  grep -qF "randstr_$version.orig.tar.gz" "$work/$tgz/share/doc/randstr/THIRD-PARTY-NOTICES" ||
    fail "the notices of $tgz do not name randstr's source"
  notices "$work/$tgz/share/doc/randstr/THIRD-PARTY-NOTICES" "GNU C Library (glibc)" \
    "GNU C++ Library (libstdc++)" "GCC runtime library (libgcc)" "$glibcSource" \
    "GNU Lesser General Public"
  [[ -z $(readelf -d "$work/$tgz/bin/randstr" | grep NEEDED) ]] || fail "$tgz's program is not static"
  dialogue "$@" "$work/$tgz/bin/randstr"
  relink "$tgz"
}
tarball "$tgz"
hardened "$work/$tgz/bin/randstr" "$builds/obj-static-x86_64-linux-gnu/randstr" objdump
# The arm64 glibc linked in is the newest that Debian has for arm64: the multiarch one, as
# long as the cross toolchain's own lags behind it.
multiarch=$(installed libc6-dev:arm64 | cut -d' ' -f2)
cross=$(installed libc6-dev-arm64-cross | cut -d' ' -f2)
dpkg --compare-versions "$multiarch" ge "$cross" ||
  fail "libc6-dev-arm64-cross $cross is newer than libc6-dev:arm64 $multiarch, which the build links"
echo "arm64 glibc: libc6-dev:arm64 $multiarch, not libc6-dev-arm64-cross $cross"
tarball "$tgzArm64" qemu-aarch64
hardened "$work/$tgzArm64/bin/randstr" "$builds/obj-static-aarch64-linux-gnu/randstr" aarch64-linux-gnu-objdump

# The .deb $1, whose program loads glibc, through the dynamic loader $2, and GCC's runtime
# from the system, and nothing else, and says so in its Depends, which dpkg-shlibdeps
# wrote; it holds no other project's code, and its copyright file, read as Debian's machine
# reader reads it, gives the program randstr's licence; its debug symbols are those of its
# program, in the -dbgsym package $3. Extracted, its program runs with the command prefix
# after that, where there is one (the amd64 .deb's program runs installed, in its autopkgtest).
debian() {
  local deb=$1 loader=$2 debug=$3 files needed library depends package description report line id
  shift 3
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
  id=$(readelf -n "$work/$deb/usr/bin/randstr" | sed -n 's/^ *Build ID: //p')
  [[ -n $id && $(dpkg-deb -c "$debug") == *" ./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"* ]] ||
    fail "$debug has not the debug symbols of the program of $deb (build ID $id)"
  [[ $(dpkg-deb -f "$debug" Depends) == "randstr (= $version-1)" ]] || fail "$debug is not for $deb"
  ! objdump -h "$work/$deb/usr/bin/randstr" | grep -qE ' \.(comment|note) ' ||
    fail "the program of $deb keeps .comment or .note"
  (($# == 0)) || dialogue "$@" "$work/$deb/usr/bin/randstr"
}
debian "$deb" ld-linux-x86-64.so.2 "${debugs[0]}"
debian "$debArm64" ld-linux-aarch64.so.1 "${debugs[1]}" qemu-aarch64

# sbuild ran lintian, pedantic, on the source package and every .deb, and failed on any tag
# that is not overridden (see release.sh); every override says why.
for overrides in "$top/debian/randstr.lintian-overrides" "$top/debian/source/lintian-overrides"; do
  awk '/^#/ { said = 1; next } /^$/ { said = 0; next } !said { bad = 1; print FILENAME ": " $0 }
    { said = 0 } END { exit bad }' "$overrides" >&2 || fail "an override of $overrides does not say why"
done
for arch in amd64 arm64; do
  grep -qx 'Lintian: pass' "$top/build/debian/sbuild-$arch.log" || fail "sbuild for $arch says no pass of lintian"
done
grep -qx 'Autopkgtest: pass' "$top/build/debian/sbuild-amd64.log" || fail "sbuild says no pass of the package's tests"
echo "lintian --pedantic -I: nothing that is not overridden, in ${sources[0]} and every .deb; autopkgtest: pass"

# The records of sbuild's builds, one per processor, as dpkg-genbuildinfo and dpkg-genchanges
# wrote them: each .changes names its files with their sums, the .buildinfo has the same
# sums, the time of the sources, a day of build between the commit and now, no taint, and
# only packages that the build's chroot had, in its versions, the toolchain among them.
for arch in amd64 arm64; do
  buildinfo=randstr_${version}-1_$arch.buildinfo changes=randstr_${version}-1_$arch.changes
  record=$(packages "$sbuilds/record-$arch")
  named=$(sed -n '/^Checksums-Sha256:$/,/^[^ ]/s/^ \([0-9a-f]*\) [0-9]* //p' "$changes")
  while read -r name; do
    grep -qx " $(sha256sum <"$name" | cut -d' ' -f1) $(stat -c %s "$name") $name" "$changes" ||
      fail "$changes has not the sum of $name"
    [[ $name == "$buildinfo" ]] ||
      grep -qx " $(sha256sum <"$name" | cut -d' ' -f1) $(stat -c %s "$name") $name" "$buildinfo" ||
      fail "$buildinfo has not the sum of $name"
  done <<<"$named"
  case $arch in
    amd64) want=("$deb" "${debugs[0]}" "$buildinfo") tools="g++-12 binutils-x86-64-linux-gnu libc6-dev" ;;
    # A cross build's record has the native build dependencies alone, not the cross
    # toolchain that sbuild adds.
    arm64) want=("$debArm64" "${debugs[1]}" "$buildinfo") tools="" ;;
  esac
  same_list "$(printf '%s\n' "${want[@]}")" "$named" "$changes"
  ! grep -q '^Build-Tainted-By:' "$buildinfo" || fail "$buildinfo says that the build is tainted"
  grep -qx " SOURCE_DATE_EPOCH=\"$epoch\"" "$buildinfo" || fail "$buildinfo has not the time of debian/changelog"
  grep -q '^Build-Path: /build/' "$buildinfo" || fail "$buildinfo was not built in the chroot's /build"
  built=$(date -u -d "$(sed -n 's/^Build-Date: //p' "$buildinfo")" +%s) || fail "$buildinfo has no Build-Date"
  ((built >= $(git -C "$top" log -1 --format=%ct) && built <= $(date +%s))) ||
    fail "$buildinfo's Build-Date is not the day of the build"
  listed=$(sed -n '/^Installed-Build-Depends:$/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),\{0,1\}$/\1 \2/p' "$buildinfo")
  (($(wc -l <<<"$listed") > 50)) || fail "$buildinfo lists too few packages"
  while read -r name packageVersion; do
    [[ $(installed "$name" "$record" | cut -d' ' -f2) == "$packageVersion" ]] ||
      fail "$buildinfo has $name $packageVersion, which the build's chroot had not"
  done <<<"$listed"
  for name in cmake debhelper dpkg dpkg-dev tar gzip xz-utils $tools; do
    grep -qE "^${name//+/\\+}(:[a-z0-9]+)? " <<<"$listed" || fail "$buildinfo has no version of $name"
  done
  echo "records: $buildinfo ($(wc -l <<<"$listed") packages of the build's chroot, no taint), $changes"
done

# The bills of materials: valid CycloneDX 1.5, as the CycloneDX project's own validator
# says, with the NTIA's minimum elements (check-sbom.js). Each names its download by its
# sum, is made by randstr's authors at the time of the sources, and names what the download
# holds (the libraries linked into a tarball's or the zip's program) or loads (the runtime
# packages of a .deb's Depends and what they depend on), each with the version and package
# URL of its package in the chroot that built the download; its licence covers all that it
# holds.
modules=${RANDSTR_CYCLONEDX:-$top/build/cyclonedx}/node_modules
[[ -d $modules/@cyclonedx/cyclonedx-library ]] || fail "no CycloneDX library in $modules"
report=$(node "$top/packaging/check-sbom.js" "$modules" "${boms[@]}") || fail "a bill of materials is not valid"
gcc_exception="GPL-3.0-or-later WITH GCC-exception-3.1"
# The packages that the Depends $2 of a .deb for the processor $1 name, and theirs in turn, as
# the chroot whose database is $3 has them: by name, without the processor.
closure() {
  local arch=$1 admindir=$3 queue seen=" " name next
  queue=$(tr ',|' '\n\n' <<<"$2" | sed 's/^ *\([^ :]*\).*/\1/')
  while [[ -n $queue ]]; do
    name=$(head -1 <<<"$queue") queue=$(tail -n +2 <<<"$queue")
    [[ -n $name && $seen != *" $name "* ]] || continue
    next=$(dpkg-query --admindir="$admindir" -W -f='${Pre-Depends}, ${Depends}' "$name:$arch" 2>/dev/null ||
      dpkg-query --admindir="$admindir" -W -f='${Pre-Depends}, ${Depends}' "$name" 2>/dev/null) || continue
    seen+="$name "
    queue+=$'\n'$(tr ',|' '\n\n' <<<"$next" | sed 's/^ *\([^ :]*\).*/\1/')
  done
  tr ' ' '\n' <<<"$seen" | sed '/^$/d'
}
# Percent-encoding as package URLs have it.
encode() { printf '%s' "$1" | perl -pe 's/([^A-Za-z0-9.\-_~])/sprintf("%%%02X", ord $1)/ge'; }
for download in "${downloads[@]}"; do
  bom=$download.cdx.json
  line() { sed -n "s|^$bom $1 ||p" <<<"$report"; }
  [[ $(line time) == "$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)" ]] || fail "$bom is not of the sources' time"
  [[ $(line made-by) == "The randstr authors|The randstr authors|randstr/packaging/sbom.pl@$version-1" ]] ||
    fail "$bom is made by: $(line made-by)"
  case $download in
    *_amd64.deb | *_arm64.deb)
      arch=${download%.deb} arch=${arch##*_}
      main="randstr $version-1 pkg:generic/randstr@$version-1"
      licence=MIT kind=loads
      direct=$(dpkg-deb -f "$download" Depends | tr ',' '\n' | sed 's/^ *\([^ ]*\).*/\1/')
      expected=$(closure "$arch" "$(dpkg-deb -f "$download" Depends)" "$sbuilds/record-$arch") ;;
    *.zip)
      main="randstr $version pkg:generic/randstr@$version"
      licence="MIT AND $gcc_exception AND ZPL-2.1 AND LicenseRef-mingw-w64-copyright" kind=holds
      expected="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev" ;;
    *-x86_64.tar.gz)
      main="randstr $version pkg:generic/randstr@$version"
      licence="MIT AND LGPL-2.1-or-later AND LicenseRef-libc6-copyright AND $gcc_exception" kind=holds
      expected="libc6-dev libstdc++-12-dev libgcc-12-dev" ;;
    *-arm64.tar.gz)
      main="randstr $version pkg:generic/randstr@$version"
      licence="MIT AND LGPL-2.1-or-later AND LicenseRef-libc6-copyright AND $gcc_exception" kind=holds
      expected="libc6-dev libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross" ;;
  esac
  [[ $(line main) == "$main $(sha256sum <"$download" | cut -d' ' -f1) $licence" ]] ||
    fail "$bom describes: $(line main)"
  [[ $kind == holds && -z $(line loads) || $kind == loads && -z $(line holds) ]] ||
    fail "$bom has its libraries in the wrong place"
  [[ $kind == loads ]] || direct=$expected
  for name in $direct; do
    grep -qx "randstr $name" <<<"$(line needs)" || fail "$bom does not say that randstr needs $name"
  done
  same_list "$(tr ' ' '\n' <<<"$expected")" "$(line "$kind" | cut -d' ' -f1)" "$bom"
  # The graph is complete, but for the DLLs of Windows itself, which the zip's program loads.
  if [[ $download == *.zip ]]; then want=incomplete_third_party_proprietary_only; else want=complete; fi
  [[ $(line graph) == "$want" ]] || fail "$bom says that its graph is $(line graph), not $want"
  # A tarball's glibc names its source, the download glibc-source, by its sum; every package
  # built from a source package of another name or version names that source package.
  ancestors=""
  [[ $download != *.tar.gz ]] ||
    ancestors="libc6-dev glibc-source $glibc pkg:deb/debian/glibc-source@$(encode "$glibc")?arch=all&distro=debian-12 $glibcSource $glibcSum"
  # Each package as the chroot that built the download had it: its version and its package
  # URL, of the download's processor (a tool of the build machine's), or for all. A .deb's
  # .buildinfo has them too: every package of the native build, and of the cross build the
  # tools of the build machine that it names (not the cross compiler, nor the arm64 runtime).
  case $download in *arm64*) arch=arm64 ;; *) arch=amd64 ;; esac
  case $download in
    *.deb) record=randstr_${version}-1_$arch.buildinfo built=$(packages "$sbuilds/record-$arch") ;;
    *) record="" built=$installed ;;
  esac
  while read -r what name packageVersion purl rest; do
    [[ $purl =~ \?arch=([a-z0-9]+)\& ]] || fail "$bom gives $name the package URL $purl"
    packageArch=${BASH_REMATCH[1]}
    [[ $packageArch == all || $packageArch == "$arch" && $what != tool || $packageArch == amd64 && $what == tool ]] ||
      fail "$bom gives $name, which the build $([[ $what == tool ]] && echo ran || echo used), the processor $packageArch"
    # The .buildinfo's version of the package, of this machine's processor or for all.
    recorded=""
    [[ -z $record || $packageArch == arm64 ]] || recorded=$(awk -v want="$name" '
      /^Installed-Build-Depends:$/ { on = 1; next } on && !/^ / { on = 0 }
      on { split($1, n, ":"); if (n[1] == want) { v = $3; sub(/\),?$/, "", v); print v } }' "$record")
    if [[ -n $recorded ]]; then
      [[ $recorded == "$packageVersion" ]] || fail "$record has $name $recorded, not $packageVersion, which $bom names"
    elif [[ -n $record && $arch == amd64 ]]; then
      fail "$record has not $name, which $bom names"
    fi
    if [[ $packageArch == all ]]; then query=$name; else query=$name:$packageArch; fi
    read -r _ builtVersion source sourceVersion <<<"$(installed "$query" "$built")"
    [[ $packageVersion == "$builtVersion" ]] || fail "$bom gives $name as $packageVersion, the chroot that built it $builtVersion"
    want="pkg:deb/debian/$(encode "$name")@$(encode "$builtVersion")?arch=$packageArch&distro=debian-12"
    [[ $purl == "$want" ]] || fail "$bom gives $name the package URL $purl, not $want"
    [[ $what == tool || $source == "$name" && $sourceVersion == "$builtVersion" ]] ||
      ancestors+=$'\n'"$name $source $sourceVersion pkg:deb/debian/$(encode "$source")@$(encode "$sourceVersion")?arch=source&distro=debian-12 - -"
    case $name in
      libc6 | libc6-dev) [[ $rest == "LGPL-2.1-or-later AND LicenseRef-libc6-copyright" ]] ;;
      mingw-w64-x86-64-dev) [[ $rest == "ZPL-2.1 AND LicenseRef-mingw-w64-copyright" ]] ;;
      *) [[ $rest == "$gcc_exception" || -z $rest ]] ;;
    esac || fail "$bom gives $name the licence $rest"
  done <<<"$(line holds | sed 's/^/held /'; line loads | sed 's/^/loaded /'; line tool | sed 's/^/tool /')"
  same_list "$(sed '/^$/d' <<<"$ancestors")" "$(line source)" "the pedigrees of $bom"
  echo "bill of materials: $bom"
done

# randstr's source package is the commit, as each .changes says: the .dsc unpacks to the
# commit's files, each with the bytes and mode of its blob, whatever the builder's git does to
# line ends; the .orig.tar.gz holds them but for debian/, owned by root, with the day of the
# release that CHANGELOG.md names as their time, and no commit of its own; debian/changelog is
# not dated after the commit.
commit=$(git -C "$top" rev-parse HEAD)
for changes in randstr_*.changes; do
  grep -qx "Source-Commit: $commit" "$changes" || fail "$changes does not name the commit $commit"
done
((epoch <= $(git -C "$top" log -1 --format=%ct))) || fail "debian/changelog's entry is dated after the commit"
released=$(sed -n "s/^## $version (\([0-9-]*\))$/\1/p" "$top/CHANGELOG.md")
entries=$(TZ=UTC tar --full-time -tvzf "randstr_$version.orig.tar.gz")
! grep -v " 0/0 .* $released 00:00:00 randstr-$version/" <<<"$entries" >&2 ||
  fail "randstr_$version.orig.tar.gz has entries of another owner or time than root's of $released"
! grep -q " randstr-$version/debian/" <<<"$entries" || fail "randstr_$version.orig.tar.gz holds debian/"
! gzip -dc "randstr_$version.orig.tar.gz" | git get-tar-commit-id >/dev/null ||
  fail "randstr_$version.orig.tar.gz names a commit"
dpkg-source --skip-patches -x "$dist/${sources[0]}" "$work/source" >/dev/null
paths=$(cd "$work/source" && find . -type f | sed 's|^\./||')
same_list "$(git -C "$top" ls-tree -r HEAD | sed 's/^\([0-9]*\) blob \([0-9a-f]*\)\t/\1 \2 /')" \
  "$(cd "$work/source" &&
    paste -d' ' <(while read -r path; do [[ -x $path ]] && echo 100755 || echo 100644; done <<<"$paths") \
      <(git hash-object --no-filters --stdin-paths <<<"$paths") - <<<"$paths")" \
  "${sources[0]}"
echo "sources: ${sources[*]}, of $commit"
