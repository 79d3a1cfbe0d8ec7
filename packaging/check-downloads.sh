#!/usr/bin/env bash
# Checks the downloads in dist/ as a user would use them: the checksums, what each archive
# holds, one dialogue with the program of each (the Windows one under Wine), and the .deb
# installed, used, its manual pages shown, and removed without a trace; then lintian.
# Run as root after `cmake --workflow --preset package`, on Debian with wine, lintian, man.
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

cd "$dist"
sha256sum -c SHA256SUMS
zip=randstr-$version-windows-x86_64
tgz=randstr-$version-linux-x86_64
deb=randstr_${version}-1_amd64.deb
same_list "$(printf '%s\n' "$zip.zip" "$tgz.tar.gz" "$deb" SHA256SUMS)" "$(ls)" "dist/"
same_list "$(printf '%s\n' "$zip.zip" "$tgz.tar.gz" "$deb")" "$(cut -d' ' -f3 SHA256SUMS)" \
  "SHA256SUMS"

same_list "$(printf "$zip/%s\n" randstr.exe README.txt LICENSE.txt)" \
  "$(unzip -Z1 "$zip.zip" | grep -v '/$')" "$zip.zip"
unzip -q "$zip.zip" -d "$work"
dialogue wine "$work/$zip/randstr.exe"
cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXE="$work/$zip/randstr.exe" \
  -P "$top/cmake/check-imports.cmake"

same_list "$(printf "$tgz/%s\n" bin/randstr share/man/man1/randstr.1 \
  share/man/zh_CN/man1/randstr.1 share/doc/randstr/README.md share/doc/randstr/LICENSE)" \
  "$(tar -tzf "$tgz.tar.gz" | grep -v '/$')" "$tgz.tar.gz"
tar -xzf "$tgz.tar.gz" -C "$work"
dialogue "$work/$tgz/bin/randstr"

files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')
same_list "$(printf '%s\n' /usr/bin/randstr /usr/share/man/man1/randstr.1.gz \
  /usr/share/man/zh_CN/man1/randstr.1.gz /usr/share/doc/randstr/copyright \
  /usr/share/doc/randstr/changelog.gz /usr/share/doc/randstr/changelog.Debian.gz \
  /usr/share/lintian/overrides/randstr)" "$files" "$deb"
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

lintian --fail-on error,warning "$deb"
echo "lintian: no error and no warning"
