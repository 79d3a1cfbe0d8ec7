#!/usr/bin/env bash
# Writes the record of how the downloads were built, in the form of Debian's .buildinfo files
# (deb-buildinfo(5)): the version and commit of the sources, the time that the files carry,
# the sums of the downloads, when and where they were built, and every package installed on
# the machine that built them, with its exact version: the same commit built with the same
# package versions gives the same downloads. The record itself names the day of its build,
# and so differs from one build to the next, as Debian's do.
#
# Usage: buildinfo.sh VERSION SOURCE_DIR OUTPUT FILE...
#   each FILE is the path of a download, of its bill of materials or of a source.
set -euo pipefail
version=$1 source_dir=$2 output=$3
shift 3

# Every installed package, held ones too: by name, or by name and processor (libc6-dev:arm64) for one of
# another processor than this machine's.
native=$(dpkg --print-architecture)
mapfile -t packages < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Version}\n' |
  sed -n 's/^.i. *//p' | sed -E "s/:($native|all) / /" | LC_ALL=C sort -u)
((${#packages[@]})) || { echo "buildinfo: dpkg lists no installed package" >&2; exit 1; }

# The processors of the packages among the downloads.
architectures=$(for download in "$@"; do
  [[ $download != *.deb ]] || dpkg-deb -f "$download" Architecture
done | LC_ALL=C sort -u | paste -sd' ')

sums() {
  for download in "$@"; do
    printf ' %s %s %s\n' "$("$tool" <"$download" | cut -d' ' -f1)" "$(stat -c %s "$download")" \
      "$(basename "$download")"
  done
}

commit=$(git -C "$source_dir" rev-parse HEAD)
{
  printf 'Format: 1.0\n'
  printf 'Source: randstr\n'
  printf 'Binary: randstr\n'
  printf 'Architecture: %s\n' "$architectures"
  printf 'Version: %s-1\n' "$version"
  printf 'Source-Commit: %s\n' "$commit"
  for field in Md5:md5sum Sha1:sha1sum Sha256:sha256sum; do
    tool=${field#*:}
    printf 'Checksums-%s:\n' "${field%%:*}"
    sums "$@"
  done
  printf 'Build-Origin: %s\n' "$(dpkg-vendor --query Vendor)"
  printf 'Build-Architecture: %s\n' "$native"
  printf 'Build-Date: %s\n' "$(LC_ALL=C date -u -R)"
  # What makes this machine differ from a clean Debian system, as dpkg's own tools say it.
  tainted=$(perl -MDpkg::Vendor=run_vendor_hook -e 'print "$_\n" for run_vendor_hook("build-tainted-by")')
  if [[ -n $tainted ]]; then
    printf 'Build-Tainted-By:\n'
    sed 's/^/ /' <<<"$tainted"
  fi
  printf 'Installed-Build-Depends:\n'
  last=$((${#packages[@]} - 1))
  for i in "${!packages[@]}"; do
    read -r name packageVersion <<<"${packages[i]}"
    printf ' %s (= %s)' "$name" "$packageVersion"
    ((i == last)) || printf ','
    printf '\n'
  done
  printf 'Environment:\n SOURCE_DATE_EPOCH="%s"\n' "$SOURCE_DATE_EPOCH"
} >"$output.new"
mv "$output.new" "$output"
