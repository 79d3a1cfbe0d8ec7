#!/usr/bin/env bash
# Runs the tests of the Windows build (build/windows) under Wine 10.0, a second and much newer
# implementation of the Windows API beside Debian 12's Wine 8.0: from a Debian 13 (trixie)
# chroot, which it makes with mmdebstrap when the cache folder does not hold it yet, and with
# a Wine prefix of its own, made anew for each run and removed after it.
# Usage, as root, from anywhere in the checkout, after `cmake --workflow --preset windows`:
#   bash cmake/wine10.sh [CTEST-ARGUMENT...]
# The chroot is kept in RANDSTR_WINE10_CACHE (by default /var/cache/randstr/wine10). The run
# happens in a mount and process namespace of its own, so that nothing that it mounts or
# starts outlives it, also when a test fails or the run is killed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
root=${RANDSTR_WINE10_CACHE:-/var/cache/randstr/wine10}

# What the chroot holds besides Debian's required packages: Wine, and mount for the tests that
# mount a small file system through the host's shell.
packages=wine,wine64,mount

if [[ ${RANDSTR_WINE10_INSIDE:-} != 1 ]]; then
  bash "$top/cmake/debian-chroot.sh" "$root" --variant=apt --include="$packages" trixie
  # Prefixes of runs that were killed, and so could not remove their own.
  find "$root/root" -maxdepth 1 -name '.wine-randstr-*' -mmin +720 -exec rm -rf {} +
  # A mount namespace and a process namespace of its own: when this run ends, however it
  # ends, its mounts go with it, and so does every process that it started.
  exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    env RANDSTR_WINE10_INSIDE=1 bash "$top/cmake/wine10.sh" "$@"
fi

# The checkout and /tmp are seen at the same paths inside the chroot as outside, so that the
# build's paths and the tests' folders name the same files on both sides.
for dir in /proc /sys /dev /tmp "$top"; do
  mkdir -p "$root$dir"
  mount --rbind "$dir" "$root$dir"
done

# wine, wineserver, wineboot and winepath enter the chroot, in the folder they were called
# from. Wine's desktop process would otherwise try a Wayland display and say so on the
# console: an empty runtime folder of its own tells it that there is none.
tools=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
prefix=$(mktemp -d "$root/root/.wine-randstr-XXXXXX")
trap 'wineserver -k 2>/dev/null || true; rm -rf "$tools" "$runtime" "$prefix"' EXIT
for tool in wine wineserver wineboot winepath; do
  cat >"$tools/$tool" <<EOF
#!/bin/bash
exec chroot $(printf %q "$root") /usr/bin/env -C "\$PWD" PATH=/usr/bin:/bin LANG=C.UTF-8 \\
  HOME=/root WINEPREFIX=$(printf %q "${prefix#"$root"}") XDG_RUNTIME_DIR=$(printf %q "$runtime") \\
  /usr/bin/$tool "\$@"
EOF
  chmod +x "$tools/$tool"
done
export PATH=$tools:$PATH

# As for Wine 8: the prefix is made before any test, and the server stays up for the tests.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine --version
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

ctest --preset windows "$@"
