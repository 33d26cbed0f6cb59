#!/bin/sh
# Usage: debhelper_build.sh SOURCE WORK
# Packages two copies of SOURCE the standard Debian way, each in a folder of its own of another
# depth: a minimal debian/ folder whose rules are `dh $@ --buildsystem=cmake+ninja` and nothing
# else, built with dpkg-buildpackage -b. The first is built as a packager builds it, with
# DEB_BUILD_OPTIONS unset, so that dh_auto_test runs the whole suite of that build (where the
# packaging tests skip themselves), in a folder so deep that the names of its build tree are
# longer than a directory typed at the installer's prompt or a PATH entry that it searches may
# be, and from a git repository that holds the sources and debian/, as a maintainer's does; the
# second with nocheck, which changes nothing that is shipped. Both must give the same
# .deb files, byte for byte (the package and its -dbgsym package), although dh_dwz and dh_strip
# have rewritten the run-time library after the installer took its digest; and the package, unpacked anywhere, runs: its installer binds to its library.
# Exits with 77 (skipped) where debhelper is not installed. Removes WORK at the end.
set -eu
source=$1 work=$2
if ! command -v dh >/dev/null 2>&1 || ! command -v dpkg-buildpackage >/dev/null 2>&1; then
  echo "SKIP: debhelper is not installed (Debian package debhelper); the dh build is not tried"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
# Nothing of the make or the package build that may have started the tests reaches these builds.
unset MAKEFLAGS MFLAGS MAKELEVEL DEB_BUILD_OPTIONS DEB_BUILD_PROFILES SOURCE_DATE_EPOCH DESTDIR

# Copies the sources into the folder $1 and gives them the debian/ folder.
prepare() {
  mkdir -p "$1"
  tar -C "$source" --exclude-vcs --exclude-tag-all=CMakeCache.txt --exclude=./run \
    --exclude=./.cache -cf - . |
    tar -C "$1" -xf -
  mkdir -p "$1/debian/source"
  echo "3.0 (native)" >"$1/debian/source/format"
  cat >"$1/debian/control" <<'CONTROL'
Source: zelk-install
Section: misc
Priority: optional
Maintainer: DATA ZELK developers <zelk-install@example.org>
Build-Depends: debhelper-compat (= 13), cmake, ninja-build, pkg-config, libncurses-dev, nettle-dev,
 nlohmann-json3-dev, libgtest-dev <!nocheck>, libgmock-dev <!nocheck>, tmux <!nocheck>,
 ncurses-term <!nocheck>, strace <!nocheck>, groff-base <!nocheck>, man-db <!nocheck>,
 cups <!nocheck>, cups-filters <!nocheck>, poppler-utils <!nocheck>, ghostscript <!nocheck>,
 python3-jsonschema <!nocheck>, bash-completion <!nocheck>
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: zelk-install
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: datafile installation program of the DATA ZELK database
 Built by the test of a debhelper build.
CONTROL
  cat >"$1/debian/changelog" <<'CHANGELOG'
zelk-install (4.0) unstable; urgency=medium

  * A debhelper build of the sources.

 -- DATA ZELK developers <zelk-install@example.org>  Mon, 01 Jan 2024 00:00:00 +0000
CHANGELOG
  printf '#!/usr/bin/make -f\n%%:\n\tdh $@ --buildsystem=cmake+ninja\n' >"$1/debian/rules"
  chmod 755 "$1/debian/rules"
}

# Builds the package of the sources in the folder $1 with the DEB_BUILD_OPTIONS $2 (none when
# empty); the .deb files go to the folder above it.
build() {
  started=$(date +%s)
  if ! (cd "$1" && if [ -n "$2" ]; then export DEB_BUILD_OPTIONS="$2"; fi &&
    dpkg-buildpackage -b -uc -us -d) >"$1.log" 2>&1; then
    tail -n 80 "$1.log"
    echo "FAIL: dpkg-buildpackage failed in $1${2:+ ($2)}"
    return 1
  fi
  echo "dpkg-buildpackage in $1${2:+ ($2)}: $(($(date +%s) - started)) s"
}

deep=a-packagers-own-build-area/that-holds/each-package/in-folders/of-its-own/nested/deeply
first=$work/$deep/zelk-install-4.0
second=$work/zelk-install-4.0
prepare "$first"
prepare "$second"
# Where git is (the suite then takes the project's folders from its list of files).
if command -v git >/dev/null 2>&1; then
  git -C "$first" init -q
  git -C "$first" add -A
  git -C "$first" -c user.name=packager -c user.email=packager@example.org commit -qm sources
fi
# The two builds at once: each compiles on one core (no parallel= in DEB_BUILD_OPTIONS), and
# neither needs the other.
build "$second" nocheck &
nocheck=$!
built=0
build "$first" "" || built=1
wait "$nocheck" || built=1
[ "$built" = 0 ] || exit 1

status=0
fail() {
  echo "FAIL: $*"
  status=1
}
for tool in dh_auto_test dh_dwz dh_strip; do
  grep -q "^   $tool" "$first.log" || fail "$tool did not run"
done
# The suite ran, every test passed, and the packaging tests skipped themselves.
summary=$(grep -E '^[0-9]+% tests passed' "$first.log" || true)
echo "dh_auto_test: ${summary:-no summary}"
case $summary in
  "100% tests passed, 0 tests failed out of "*) ;;
  *) fail "dh_auto_test did not pass every test" ;;
esac
grep -q 'Packaging\.DebhelperPackageRuns .*Skipped' "$first.log" ||
  fail "the debhelper test ran again inside the package build"

sha256() { sha256sum "$1" | cut -d' ' -f1; }
for deb in "$(dirname "$first")"/*.deb; do
  name=$(basename "$deb")
  other=$(dirname "$second")/$name
  echo "$name: $(stat -c %s "$deb") bytes, sha256 $(sha256 "$deb")"
  if [ ! -f "$other" ]; then
    fail "$name was not made in $(dirname "$second")"
  elif ! cmp "$deb" "$other"; then
    fail "$name differs between the two folders: sha256 $(sha256 "$other") in $(dirname "$second")"
  else
    echo "  sha256 $(sha256 "$other") in $(dirname "$second"): the same bytes"
  fi
done
[ -f "$(dirname "$first")/zelk-install-dbgsym_4.0_$(dpkg --print-architecture).deb" ] ||
  fail "no -dbgsym package was made"

deb=$(ls "$(dirname "$first")"/zelk-install_4.0_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"
library=$(find "$root/usr/lib" -name RUN_ZELK.EXE)
echo "the library: ${library#"$root"}"
case $library in
  "$root"/usr/lib/*/zelk-install/RUN_ZELK.EXE | "$root"/usr/lib/zelk-install/RUN_ZELK.EXE) ;;
  *) fail "the library is not in the private library folder" ;;
esac
[ -e "$root/usr/bin/RUN_ZELK.EXE" ] && fail "the library is in usr/bin"
# dh_strip has rewritten it: stripped, with a link to its debug file in the -dbgsym package.
if readelf -SW "$library" | grep -q ' \.symtab '; then fail "the library is not stripped"; fi
readelf -SW "$library" | grep -q ' \.gnu_debuglink ' || fail "the library has no debug link"

sh "$(dirname "$0")/run_installed.sh" "$root" || status=1
[ $status -eq 0 ] && echo "the debhelper packages, built in two folders, are the same and work"
exit $status
