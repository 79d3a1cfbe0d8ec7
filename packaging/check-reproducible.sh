#!/usr/bin/env bash
# Builds the downloads twice, from two fresh clones of the current commit in two different
# folders, one after the other and under different umasks, and fails unless both give the
# same bytes: the Linux and the
# Windows program and every file of dist/. Uncommitted changes are not part of either build.
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each build takes its time from the commit, not from the environment.
unset SOURCE_DATE_EPOCH

build() {
  umask "$2"
  git clone --quiet --no-hardlinks "$top" "$1"
  if ! (cd "$1" && cmake --workflow --preset package) >"$1.log" 2>&1; then
    cat "$1.log"
    echo "check-reproducible: the package build in $1 failed" >&2
    exit 1
  fi
  umask 0022
}

first=$work/first
second=$work/second/in/a/longer/path
build "$first" 0022
sleep 1
build "$second" 0002

status=0
if [[ $(ls "$first/dist") != $(ls "$second/dist") ]]; then
  echo "check-reproducible: the two builds wrote different files into dist/" >&2
  status=1
fi
for file in build/package/randstr build/package/windows/randstr.exe "$first"/dist/*; do
  file=${file#"$first/"}
  if cmp -s "$first/$file" "$second/$file"; then
    echo "same: $file $(sha256sum <"$first/$file" | cut -d' ' -f1)"
  else
    echo "DIFFERENT: $file" >&2
    status=1
  fi
done
exit "$status"
