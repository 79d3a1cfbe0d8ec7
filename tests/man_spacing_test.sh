#!/usr/bin/env bash
# Chinese text takes no blank between two of its characters, nor next to a full-width sign:
# checks the Chinese manual page as man shows it at 80 columns, where every line end of the
# source that groff turned into a blank would show.
# Usage: man_spacing_test.sh PAGE
set -euo pipefail
han='\x{4e00}-\x{9fff}'
sign='\x{3000}-\x{303f}\x{ff00}-\x{ffef}'
rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$1" 2>/dev/null)
[[ -n $rendered ]] || { echo "FAIL: man shows nothing of $1"; exit 1; }
if bad=$(LC_ALL=C.UTF-8 grep -nP "[$han$sign] [$han$sign]|[$sign] \S|\S [$sign]" <<<"$rendered"); then
  echo "FAIL: blanks in Chinese text:"
  echo "$bad"
  exit 1
fi
echo "1 passed, 0 failed"
