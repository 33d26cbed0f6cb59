#!/bin/sh
# Usage: packager_tools.sh SOURCE WORK CXX
# Builds the run-time library and the probe that binds to it from SOURCE in WORK as a Debian
# package build does (build type None, the flags of dpkg-buildflags: -g -O2 and the hardening),
# then rewrites copies of the library with the tools a packager's build runs on it (strip, objcopy
# for a separate debug file, dwz) and checks that each copy still binds, and that a copy with one
# changed byte of loaded code or data is refused with both lines. Removes WORK at the end.
set -eu
source=$1 work=$2 cxx=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The flags as dh_auto_configure hands them to CMake: the preprocessor's go with the compiler's.
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
echo "CXXFLAGS=$CXXFLAGS"
echo "LDFLAGS=$LDFLAGS"
cmake -S "$source" -B build -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$cxx" \
  >configure.log
cmake --build build --parallel "$(nproc)" --target RUN_ZELK bind_probe >build.log ||
  { cat build.log; exit 1; }
library=build/bin/RUN_ZELK.EXE
probe=build/tests/binding/bind_probe
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
readelf -SW "$library" | grep -q ' \.debug_info ' || fail "the library has no debug information"

# The probe, run in the folder of a copy with PATH empty: what it writes and its exit status.
bind() {
  (cd "$1" && { PATH='' "$work/$probe" >out 2>err && echo "exit 0" >>out || echo "exit $?" >>out; })
}
bound="bound, interface $(sed -n 's/.*kInterfaceVersion = \([0-9]*\);.*/\1/p' \
  "$source/console/console.hpp")"

# A copy of the built library in a folder of its own, RUN_ZELK.EXE there.
copy() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$library" "$1/RUN_ZELK.EXE"
  chmod 644 "$1/RUN_ZELK.EXE"
}

# Each case: a name and the commands that rewrite RUN_ZELK.EXE in the current folder.
for case in \
  "strip-debug:strip --strip-debug RUN_ZELK.EXE" \
  "strip-unneeded:strip --strip-unneeded RUN_ZELK.EXE" \
  "strip-all:strip --strip-all RUN_ZELK.EXE" \
  "remove-comment-note:strip --remove-section=.comment --remove-section=.note RUN_ZELK.EXE" \
  "debuglink:objcopy --only-keep-debug RUN_ZELK.EXE RUN_ZELK.debug && strip --strip-debug RUN_ZELK.EXE && objcopy --add-gnu-debuglink=RUN_ZELK.debug RUN_ZELK.EXE" \
  "dwz:dwz RUN_ZELK.EXE" \
  "dh-sequence:dwz RUN_ZELK.EXE && objcopy --only-keep-debug --compress-debug-sections RUN_ZELK.EXE RUN_ZELK.debug && strip --remove-section=.comment --remove-section=.note --strip-unneeded RUN_ZELK.EXE && objcopy --add-gnu-debuglink RUN_ZELK.debug RUN_ZELK.EXE"; do
  name=${case%%:*} commands=${case#*:}
  copy "$name"
  (cd "$name" && sh -c "$commands") || { fail "$name: the tool failed"; continue; }
  cmp -s "$library" "$name/RUN_ZELK.EXE" && fail "$name: the file is unchanged"
  bind "$name"
  if [ "$(cat "$name/out")" = "$bound
exit 0" ] && [ ! -s "$name/err" ]; then
    echo "$name: binds ($(stat -c %s "$name/RUN_ZELK.EXE") bytes)"
  else
    fail "$name: does not bind"
    cat "$name/out" "$name/err"
  fi
done

# One byte of a section that is loaded, flipped in the built file or in a stripped copy.
flip() {
  at=$(readelf -SW "$2" | awk -v s="$3" '$2 == s { print $5 }')
  [ -n "$at" ] || { fail "no section $3"; return; }
  at=$((0x$at))
  old=$(od -An -tu1 -j "$at" -N1 "$2" | tr -d ' ')
  printf "\\$(printf %o $((old ^ 1)))" | dd of="$2" bs=1 seek="$at" conv=notrunc 2>/dev/null
}
for case in ".text:" ".rodata:" ".data:" ".text:strip --strip-all RUN_ZELK.EXE"; do
  section=${case%%:*} commands=${case#*:}
  name=changed$section${commands:+-stripped}
  copy "$name"
  [ -z "$commands" ] || (cd "$name" && sh -c "$commands")
  flip "$name" "$name/RUN_ZELK.EXE" "$section"
  bind "$name"
  expected="Error in loading RTM: RUN_ZELK.EXE - Invalid format.
zelk-install: $work/$name/RUN_ZELK.EXE: its bytes differ from this build's"
  if [ "$(cat "$name/out")" = "exit 1" ] && [ "$(cat "$name/err")" = "$expected" ]; then
    echo "$name: refused"
  else
    fail "$name: not refused as expected"
    cat "$name/out" "$name/err"
  fi
done

[ $status -eq 0 ] && echo "every rewritten copy binds, every changed one is refused"
exit $status
