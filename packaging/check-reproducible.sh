#!/usr/bin/env bash
# Builds the downloads once more with packaging/release.sh, from a fresh clone of the current
# commit, and fails unless it gives the bytes of the build already in dist/: the programs of
# the tarballs of both processors before they were stripped, the Windows program, and every
# file of dist/ but the .buildinfo and .changes files, which name the day of their build. What
# must not matter differs between the two: the folder outside the chroot and the one inside
# it, the umask, the time of day, the time zone (Asia/Shanghai), the locale (POSIX), the
# host name, where this machine lets a process have one of its own (unshare --uts), and the
# build profile nocheck of the amd64 .deb, which must not change it (the arm64 one is a
# cross build, nocheck in both). Both builds must have had the same packages, as their
# records show: when the archive was updated between them, the check says so and fails.
# For each file that differs, diffoscope's report of what differs is kept in
# build/reproducible/, which CI keeps. (check-debian.sh has reprotest vary more of the
# .debs' build.)
# Run as root after `bash packaging/release.sh`, with diffoscope installed (.ci/run installs
# diffoscope-minimal).
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
[[ -d $top/dist && -d $top/build/debian/out ]] || {
  echo "check-reproducible: run packaging/release.sh first" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
reports=$top/build/reproducible
rm -rf "$reports"
mkdir -p "$reports"
# The build takes its time from the commit, not from the environment.
unset SOURCE_DATE_EPOCH

other_host=()
if unshare --uts true 2>/dev/null; then
  other_host=(unshare --uts sh -c 'hostname randstr-second-build && exec "$@"' sh)
else
  echo "check-reproducible: unshare --uts is not allowed here: both builds have one host name"
fi

second=$work/second/in/a/longer/path
umask 0002
git clone --quiet --no-hardlinks "$top" "$second"
if ! (cd "$second" && TZ=Asia/Shanghai LC_ALL=POSIX RANDSTR_BUILD_PROFILES=nocheck "${other_host[@]}" \
  bash packaging/release.sh) \
  >"$reports/build.log" 2>&1; then
  tail -50 "$reports/build.log" >&2
  echo "check-reproducible: the second build failed (build/reproducible/build.log)" >&2
  exit 1
fi
umask 0022

# The second amd64 build ran without its tests, as its record says.
grep -qx ' DEB_BUILD_PROFILES="nocheck"' "$second"/dist/randstr_*_amd64.buildinfo || {
  echo "check-reproducible: the second amd64 build was not made with nocheck" >&2
  exit 1
}
# The packages of each build's chroots, as their records have them.
for record in record-release sbuild/record-amd64 sbuild/record-arm64; do
  [[ -s $top/build/debian/$record/status && -s $second/build/debian/$record/status ]] || {
    echo "check-reproducible: a build has no build/debian/$record/status" >&2
    exit 1
  }
  if ! diff <(dpkg-query --admindir="$top/build/debian/$record" -W) \
    <(dpkg-query --admindir="$second/build/debian/$record" -W) >"$reports/packages.diff"; then
    cat "$reports/packages.diff" >&2
    echo "check-reproducible: the archive was updated between the two builds ($record): build again" >&2
    exit 1
  fi
done

status=0
if [[ $(ls "$top/dist") != $(ls "$second/dist") ]]; then
  echo "check-reproducible: the two builds wrote different files into dist/" >&2
  status=1
fi
release=build/debian
for file in "$top/$release"/out/randstr-*/obj-*/randstr "$top/$release"/out/randstr-*/obj-*/randstr.exe \
  "$top"/dist/*; do
  file=${file#"$top/"}
  [[ $file != *.buildinfo && $file != *.changes ]] || continue
  if cmp -s "$top/$file" "$second/$file"; then
    echo "same: $file $(sha256sum <"$top/$file" | cut -d' ' -f1)"
  else
    report=$reports/$(basename "$file").diffoscope.txt
    diffoscope --text "$report" "$top/$file" "$second/$file" >/dev/null 2>&1 || true
    echo "DIFFERENT: $file (what differs: build/reproducible/${report##*/})" >&2
    head -40 "$report" >&2 || true
    status=1
  fi
done
exit "$status"
