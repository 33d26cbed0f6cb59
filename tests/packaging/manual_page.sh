#!/bin/sh
# Usage: manual_page.sh PAGE FILE...
# The manual page, as the build made it, renders without a single warning, through groff with
# every warning on and through man as lintian runs it, has its sections in the order of
# man-pages(7), keeps no placeholder of its template, and names each FILE (the paths of the
# build's install) in its FILES section.
set -eu
page=$1
shift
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
expected='NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|ENVIRONMENT|FILES|SEE ALSO|'
if [ "$sections" != "$expected" ]; then
  echo "FAIL: the sections are $sections, not $expected"
  status=1
fi

if grep -n '@[A-Z_]*@' "$page"; then
  echo "FAIL: placeholders of the template are left"
  status=1
fi
files_section=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null |
  sed -n '/^FILES$/,/^[A-Z]/p')
for file in "$@"; do
  if ! printf '%s\n' "$files_section" | grep -qF -- "$file"; then
    echo "FAIL: FILES does not name $file"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$page renders without a warning"
exit $status
