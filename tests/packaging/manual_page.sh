#!/bin/sh
# Usage: manual_page.sh PAGE
# The manual page renders without a single warning, through groff with every warning on and
# through man as lintian runs it, and has its sections in the usual order.
set -eu
page=$1
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0

if ! groff -man -ww -z "$page" 2>"$errors" || [ -s "$errors" ]; then
  echo "FAIL: groff -man -ww:"
  cat "$errors"
  status=1
fi
if ! LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
  >/dev/null 2>"$errors" || [ -s "$errors" ]; then
  echo "FAIL: man --warnings -l:"
  cat "$errors"
  status=1
fi

sections=$(sed -n 's/^\.SH //p' "$page" | tr '\n' '|')
expected='NAME|SYNOPSIS|DESCRIPTION|OPTIONS|FILES|ENVIRONMENT|EXIT STATUS|SEE ALSO|'
if [ "$sections" != "$expected" ]; then
  echo "FAIL: the sections are $sections, not $expected"
  status=1
fi
[ $status -eq 0 ] && echo "$page renders without a warning"
exit $status
