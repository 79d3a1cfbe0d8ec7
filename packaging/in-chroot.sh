#!/usr/bin/env bash
# Runs a shell script in the build chroot (see release.sh) on the folder FOLDER, which it sees
# at /build/randstr-XXXXXX, a path of this run's own: a build must not depend on where it
# runs. The script runs as nobody, as Debian's build daemons build as a user of their own,
# and the chroot is mounted read-only, with its own device nodes, a /proc and a /tmp of its
# own, in a mount and process namespace that ends with the run, however it ends. The folder
# is nobody's while the script runs, and root's again after. The script starts in that
# folder with a clean environment; only the time zone and a locale that the chroot has are
# the caller's, for the check of reproducibility. The chroot's index of the archive is hidden
# (an empty /var/lib/apt/lists), so that no build depends on it, unless RANDSTR_APT_INDEX=1.
# Usage, as root: in-chroot.sh ROOT FOLDER SCRIPT [ARGUMENT...]
#   the arguments are the script's $1, $2 and so on.
set -euo pipefail
root=$1 folder=$2
shift 2
if [[ ${RANDSTR_IN_CHROOT:-} != 1 ]]; then
  exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    env RANDSTR_IN_CHROOT=1 bash "$0" "$root" "$folder" "$@"
fi

mount --bind "$root" "$root"
mount -o remount,bind,ro "$root"
mount -t proc proc "$root/proc"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/build"
[[ ${RANDSTR_APT_INDEX:-} == 1 ]] || mount -t tmpfs -o ro tmpfs "$root/var/lib/apt/lists"
inside=/build/$(mktemp -u randstr-XXXXXX)
mkdir "$root$inside"
mount --bind "$folder" "$root$inside"

case ${LC_ALL:-} in
  C | POSIX | C.UTF-8) locale=$LC_ALL ;;
  *) locale=C.UTF-8 ;;
esac
chown -R 65534:65534 "$folder"
status=0
chroot "$root" setpriv --reuid=65534 --regid=65534 --clear-groups \
  /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent LC_ALL="$locale" \
  TZ="${TZ:-UTC}" \
  /usr/bin/env -C "$inside" bash -euo pipefail -c "$1" in-chroot "${@:2}" || status=$?
chown -R root:root "$folder"
exit "$status"
