#!/usr/bin/env bash
# Makes the Debian chroot ROOT with mmdebstrap, a folder or, where ROOT ends in .tar or
# .tar.gz, a tarball, unless ROOT holds one made with the same arguments already: it is kept between
# runs, and made again when its arguments change, or when the caller has changed its stamp,
# ROOT/.randstr-stamp (ROOT.randstr-stamp beside a tarball).
# Usage, as root: debian-chroot.sh ROOT MMDEBSTRAP-ARGUMENT...
#   the arguments are mmdebstrap's options and suite, and then its mirrors, if any, after a
#   single --; the target is ROOT.
set -euo pipefail
root=$1
shift
options=() mirrors=()
while (($#)) && [[ $1 != -- ]]; do
  options+=("$1")
  shift
done
(($# == 0)) || mirrors=("${@:2}")
if [[ $root == *.tar || $root == *.tar.gz ]]; then
  stampfile=$root.randstr-stamp new=${root%.tar*}.new.tar${root##*.tar}
else
  stampfile=$root/.randstr-stamp new=$root.new
fi
stamp=$(printf '%s\n' "${options[@]}" -- "${mirrors[@]}")
[[ $(cat "$stampfile" 2>/dev/null) != "$stamp" ]] || exit 0
# Only a chroot that this script made is made again: a folder without its stamp may be
# anything, and is left as it is.
# (.randstr-packages is the stamp of an earlier version of this script.)
if [[ -e $root && ! -e $stampfile && ! -e $root/.randstr-packages ]]; then
  echo "debian-chroot: $root is not a chroot that this script made; remove it, or name another" >&2
  exit 1
fi

if ! command -v mmdebstrap >/dev/null; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y mmdebstrap
fi
mkdir -p "$(dirname "$root")"
rm -rf "$new"
# Without mirrors, mmdebstrap would read them from standard input when it is not a terminal.
mmdebstrap "${options[@]}" "$new" "${mirrors[@]}" </dev/null
[[ -f $new ]] || printf '%s\n' "$stamp" >"$new/.randstr-stamp"
# The stamp goes first, so that a removal cut short leaves no chroot that looks whole.
rm -f "$stampfile" "$root/.randstr-packages"
rm -rf "$root"
mv "$new" "$root"
[[ -d $root ]] || printf '%s\n' "$stamp" >"$stampfile"
