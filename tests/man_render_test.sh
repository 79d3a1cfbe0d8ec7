#!/usr/bin/env bash
# The manual pages as man shows them to a user of their language at 72, 100 and 132 columns:
# a page, and not a word from man or groff on standard error (such as "cannot adjust line").
# Each page is shown in a UTF-8 locale of its language, made for the run with localedef, so
# that the system needs none of its own.
# Usage: man_render_test.sh LOCALE PAGE [LOCALE PAGE]...   (LOCALE as en_US or zh_CN)
set -euo pipefail
(($# && $# % 2 == 0)) || { echo "usage: $0 LOCALE PAGE [LOCALE PAGE]..." >&2; exit 2; }
locales=$(mktemp -d)
trap 'rm -rf "$locales"' EXIT
passed=0 failed=0
while (($#)); do
  locale=$1.UTF-8 page=$2
  shift 2
  [[ -e $locales/$locale ]] || localedef -i "${locale%.UTF-8}" -f UTF-8 "$locales/$locale" ||
    [[ -e $locales/$locale/LC_CTYPE ]] # localedef exits 1 on a mere warning
  [[ $(LOCPATH=$locales LC_ALL=$locale locale charmap 2>&1) == UTF-8 ]] ||
    { echo "FAIL: no locale $locale"; exit 1; }
  for width in 72 100 132; do
    status=0
    shown=$(env -u MANOPT -u MANROFFOPT -u MANROFFSEQ -u MANPAGER -u PAGER LOCPATH="$locales" \
      LC_ALL="$locale" LANG="$locale" MANWIDTH=$width man -l "$page" 2>"$locales/errors") || status=$?
    if ((status)) || [[ -s $locales/errors || $shown != RANDSTR\(1\)* ]]; then
      echo "FAIL: LANG=$locale MANWIDTH=$width man -l $page: status $status, on standard error:"
      cat "$locales/errors"
      failed=$((failed + 1))
    else
      passed=$((passed + 1))
    fi
  done
done
echo "$passed passed, $failed failed"
((failed == 0))
