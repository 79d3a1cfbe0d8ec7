#!/usr/bin/env bash
# Runs a test program of the Windows build under Wine, for test discovery and for CTest.
# Usage: run-under-wine.sh WINE PROGRAM.exe [ARGUMENT...]
#
# Once in a while Wine ends a program at its very start, with a failure status and before any
# of it has run. A test program always prints before its first test (GoogleTest flushes its
# standard output as it goes), so a failure without a byte on standard output is Wine's, not
# the test's: the program is started again, once, with a line on standard error that says so
# and gives Wine's status. A run that printed anything keeps its own result, whatever it is.
# Standard output still goes straight through, so a test that hangs shows how far it got.
set -uo pipefail
wine=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for attempt in 1 2; do
  "$wine" "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  if ((status == 0 || attempt == 2)) || [[ -s $out ]]; then break; fi
  echo "run-under-wine: Wine ended with status $status before the program printed anything;" \
    "starting it again" >&2
done
exit "$status"
