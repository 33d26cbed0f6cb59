#!/bin/sh
# Usage: run_installed.sh ROOT
# Runs the installer of an unpacked package or installed tree, ROOT/usr/bin/zelk-install, by its
# absolute path from an empty folder with a PATH that lacks it: `--report` on a small definition
# must bind to the library of the tree and write the report. Then the same without /proc, in a
# mount namespace of its own where /proc is unmounted (as in a minimal chroot or container),
# where one may be made here.
set -eu
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/run_installed.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/DEFN"
printf 'NAME\r\nAMOUNT\r\n' >"$work/DEFN/HEADINGS.SAD"
printf ' 1             25            1             1 \r\n 3             8             2             2 \r\n' \
  >"$work/DEFN/KEY.SAD"
first='  1. NAME                                STRING: INDEXED UNIQUE    BYTES: 25 '

# Runs the report, the command words before the installer given ($@), and checks it.
report() {
  status=0
  (cd "$work/empty" && PATH=/usr/bin:/bin "$@" "$root/usr/bin/zelk-install" --report "$work/DEFN" \
    >"$work/report" 2>"$work/errors") || status=$?
  if [ $status -ne 0 ] || ! tr -d '\r' <"$work/report" | grep -qxF "$first" ||
    [ -s "$work/errors" ]; then
    echo "FAIL: the installer in $root does not bind and report${1:+ without /proc}" \
      "(exit status $status)"
    cat "$work/errors"
    return 1
  fi
}
report
echo "the installer in $root binds to its library and reports"
if unshare -m sh -c 'umount -l /proc' 2>/dev/null; then
  report unshare -m sh -c 'umount -l /proc && exec "$@"' sh
  echo "and so it does without /proc"
else
  echo "no mount namespace of its own here: the run without /proc is not tried"
fi
