#!/usr/bin/env bash
# Runs a test preset's whole suite again and again on a machine as busy as a shared one: every
# processor kept busy by stress-ng, and another program that keeps making mount namespaces
# (as sbuild, autopkgtest, unshare and services with a private /tmp do), so that a test that
# passes only when nothing else runs shows it. Stops at the first failed run.
# Usage, as root, after the preset's build: bash tests/under-load.sh PRESET [RUNS]
#   (RUNS defaults to 10; the preset is the one of `ctest --preset`, such as release)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
runs=${2:-10}
command -v stress-ng >/dev/null || { echo "under-load: stress-ng is needed" >&2; exit 2; }
stress-ng --cpu "$(nproc)" --quiet &
stress=$!
(while true; do unshare --mount --propagation private sleep 1; done) &
namespaces=$!
trap 'kill "$stress" "$namespaces" 2>/dev/null; wait 2>/dev/null || true' EXIT
for ((run = 1; run <= runs; run++)); do
  start=$SECONDS
  if ! ctest --preset "$preset" --output-on-failure >"build/under-load-$preset-$run.log" 2>&1; then
    echo "run $run of $runs: FAILED (build/under-load-$preset-$run.log)"
    exit 1
  fi
  echo "run $run of $runs: passed in $((SECONDS - start)) s"
done
