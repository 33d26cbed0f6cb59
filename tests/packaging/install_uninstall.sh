#!/bin/sh
# Usage: install_uninstall.sh SOURCE BUILD WORK CPACK
# Installs the Release build BUILD (of a copy of SOURCE) below a staging folder in WORK, whose
# usr/share is there before, then makes its Debian package with CPACK as `make package` after
# `make install` does, then uninstalls: every installed file goes, and every folder that the
# install made; usr/share stays. The uninstall says how much it removed; run again, and without
# the DESTDIR of the install, it says that it found nothing to remove, and why.
set -eu
source=$1 build=$2 work=$3 cpack=$4
unset DESTDIR
rm -rf "$work"
stage=$work/stage
mkdir -p "$stage/usr/share" "$work/tmp"
export TMPDIR="$work/tmp"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

DESTDIR=$stage cmake --install "$build" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
[ -x "$stage/usr/bin/zelk-install" ] || fail "the install put no usr/bin/zelk-install"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
DESTDIR=$stage cmake -DRECORD="$build/install_record.txt" -P "$source/packaging/uninstall.cmake" \
  >"$work/uninstall.log" 2>&1 || {
  cat "$work/uninstall.log"
  exit 1
}
left=$(cd "$stage" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./usr ./usr/share " ] || fail "left after uninstall: $left"
# The last line of each uninstall: what it removed, or why nothing.
uninstall() {
  cmake -DRECORD="$build/install_record.txt" -P "$source/packaging/uninstall.cmake" 2>&1 | tail -n 1
}
said=$(tail -n 1 "$work/uninstall.log")
case $said in
  "-- Removed 9 files and "*" folders of the last install (prefix /usr).") ;;
  *) fail "the uninstall said: $said" ;;
esac
said=$(DESTDIR=$stage uninstall)
[ "$said" = "-- Nothing to remove: nothing is left of the last install (prefix /usr), the only \
one recorded ($build/install_record.txt)." ] || fail "the uninstall run again said: $said"
said=$(uninstall)
[ "$said" = "-- Nothing to remove: the last install (prefix /usr) was made with DESTDIR=$stage; \
give the same DESTDIR." ] || fail "the uninstall without DESTDIR said: $said"

rm -rf "$work"
[ $status -eq 0 ] && echo "uninstall removed every file and folder that the install made"
exit $status
