#!/usr/bin/env bash
# Shows the manual pages of the release build (build/release) with Debian 13 (trixie)'s man-db
# and groff, whose man macros differ from Debian 12's, as tests/man_render_test.sh does on
# the host: from a Debian 13 chroot, which it makes with mmdebstrap when the cache folder does
# not hold it yet.
# Usage, as root, from anywhere in the checkout, after `cmake --workflow --preset release`:
#   bash cmake/man13.sh
# The chroot is kept in RANDSTR_MAN13_CACHE (by default /var/cache/randstr/man13). The run
# happens in a mount namespace of its own, so that nothing that it mounts outlives it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
root=${RANDSTR_MAN13_CACHE:-/var/cache/randstr/man13}
pages=$top/build/release/packaging/man

# What the chroot holds besides Debian's required packages: man and groff, and the locales'
# sources that the test makes its locales from.
packages=man-db,groff-base,locales

if [[ ${RANDSTR_MAN13_INSIDE:-} != 1 ]]; then
  for page in "$pages"/{en,zh_CN}/randstr.1; do
    [[ -f $page ]] || { echo "man13: no $page: build the release preset first" >&2; exit 1; }
  done
  bash "$top/cmake/debian-chroot.sh" "$root" --variant=apt --include="$packages" trixie
  exec unshare --mount --propagation private \
    env RANDSTR_MAN13_INSIDE=1 bash "$top/cmake/man13.sh" "$@"
fi

# The pages and the test are seen at the same paths inside the chroot as outside.
for dir in /proc /dev "$top"; do
  mkdir -p "$root$dir"
  mount --rbind "$dir" "$root$dir"
done
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root TMPDIR=/tmp \
  bash "$top/tests/man_render_test.sh" en_US "$pages/en/randstr.1" zh_CN "$pages/zh_CN/randstr.1"
