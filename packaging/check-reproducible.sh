#!/usr/bin/env bash
# Builds the downloads twice with packaging/release.sh, from two fresh clones of the current
# commit in two different folders, one after the other, and fails unless both give the same
# bytes: the programs of the tarballs of both processors before they were stripped, the
# Windows program, and every file of dist/ but the .buildinfo and .changes
# files, which name the day of their build. What must not matter differs between the two:
# the folder outside the chroot and the one inside it, the umask, the time of day, the time
# zone (UTC against Asia/Shanghai), the locale (C.UTF-8 against POSIX), and the host name,
# where this machine lets a process have one of its own (unshare --uts). Both builds use the
# same chroot. Uncommitted changes are not part of either build. (check-debian.sh has reprotest
# vary more of the .debs' build.)
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each build takes its time from the commit, not from the environment.
unset SOURCE_DATE_EPOCH

# The host name of the second build, as a command prefix; empty where it cannot be set.
other_host=()
if unshare --uts true 2>/dev/null; then
  other_host=(unshare --uts sh -c 'hostname randstr-second-build && exec "$@"' sh)
else
  echo "check-reproducible: unshare --uts is not allowed here: both builds have one host name"
fi

# build FOLDER UMASK TZ LOCALE [PREFIX...]
build() {
  local folder=$1 mask=$2 zone=$3 locale=$4
  shift 4
  umask "$mask"
  git clone --quiet --no-hardlinks "$top" "$folder"
  if ! (cd "$folder" && TZ=$zone LC_ALL=$locale "$@" bash packaging/release.sh) \
    >"$folder.log" 2>&1; then
    cat "$folder.log"
    echo "check-reproducible: the package build in $folder failed" >&2
    exit 1
  fi
  umask 0022
}

first=$work/first
second=$work/second/in/a/longer/path
build "$first" 0022 UTC C.UTF-8
sleep 1
build "$second" 0002 Asia/Shanghai POSIX "${other_host[@]}"

status=0
if [[ $(ls "$first/dist") != $(ls "$second/dist") ]]; then
  echo "check-reproducible: the two builds wrote different files into dist/" >&2
  status=1
fi
release=build/debian
for file in "$first/$release"/out/randstr-*/obj-*/randstr "$first/$release"/out/randstr-*/obj-*/randstr.exe \
  "$first"/dist/*; do
  file=${file#"$first/"}
  [[ $file != *.buildinfo && $file != *.changes ]] || continue
  if cmp -s "$first/$file" "$second/$file"; then
    echo "same: $file $(sha256sum <"$first/$file" | cut -d' ' -f1)"
  else
    echo "DIFFERENT: $file" >&2
    status=1
  fi
done
exit "$status"
