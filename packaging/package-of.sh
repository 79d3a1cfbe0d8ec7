#!/usr/bin/env bash
# Prints the Debian packages that hold the file PATH, one a line: by name, or by name and
# processor (libc6-dev:arm64) for a package of another processor than this machine's.
# Fails when no package holds it.
# Usage: package-of.sh PATH
set -euo pipefail
path=$1
native=$(dpkg --print-architecture)
# With /usr merged, dpkg may know a file under the name without /usr. A file that packages of
# two processors share (a header of libc6-dev:amd64 and libc6-dev:arm64) has both.
owners=$({ dpkg-query -S "$path" || dpkg-query -S "${path#/usr}"; } 2>/dev/null |
  sed -n '1s/: [^:]*$//p')
[[ -n $owners ]] || { echo "package-of: no package holds $path" >&2; exit 1; }
tr ',' '\n' <<<"$owners" | sed -e 's/^ *//' -e "s/:$native\$//"
