#!/usr/bin/env bash
# Starts Wine's server and its own services (services.exe and the programs it starts) for a
# whole test run of the Windows build, before any test: started by a test's first program,
# they would inherit that test's pipes and hold them open, so that the test never ended.
# Started here, with no pipe of anyone's, they serve every test of the run; the server stays
# up a minute after the last program of the run ends.
# Usage: wine-services.sh WINE
set -uo pipefail
wine=$1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A server already up (as .ci/run starts one) serves as it is.
wineserver -p60 </dev/null >"$log" 2>&1 || true
if ! "$wine" cmd /c exit </dev/null >>"$log" 2>&1; then
  cat "$log" >&2
  echo "wine-services: Wine cannot start a program in this prefix" >&2
  exit 1
fi
