#!/bin/sh
# Usage: debhelper_build.sh SOURCE WORK
# Packages a copy of SOURCE in WORK the standard Debian way: a minimal debian/ folder whose rules
# are `dh $@ --buildsystem=cmake+ninja`, built with dpkg-buildpackage (no tests, all cores), so
# that dh_dwz and dh_strip rewrite the run-time library after the installer has taken its
# digest. The package, unpacked anywhere, must still run: its installer binds to its library.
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

tree=$work/zelk-install-4.0
mkdir -p "$tree"
tar -C "$source" --exclude-vcs --exclude-tag-all=CMakeCache.txt --exclude=./run \
  --exclude=./.cache -cf - . |
  tar -C "$tree" -xf -

mkdir -p "$tree/debian/source"
echo "3.0 (native)" >"$tree/debian/source/format"
cat >"$tree/debian/control" <<'CONTROL'
Source: zelk-install
Section: misc
Priority: optional
Maintainer: DATA ZELK developers <zelk-install@example.org>
Build-Depends: debhelper-compat (= 13), cmake, ninja-build, pkg-config, libncurses-dev, nettle-dev,
 nlohmann-json3-dev
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: zelk-install
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: datafile installation program of the DATA ZELK database
 Built by the test of a debhelper build.
CONTROL
cat >"$tree/debian/changelog" <<'CHANGELOG'
zelk-install (4.0) unstable; urgency=medium

  * A debhelper build of the sources.

 -- DATA ZELK developers <zelk-install@example.org>  Mon, 01 Jan 2024 00:00:00 +0000
CHANGELOG
# The test programs are not built: only what the package ships.
printf '#!/usr/bin/make -f\n%%:\n\tdh $@ --buildsystem=cmake+ninja\n\noverride_dh_auto_configure:\n\tdh_auto_configure -- -DBUILD_TESTING=OFF\n' \
  >"$tree/debian/rules"
chmod 755 "$tree/debian/rules"

export DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)"
if ! (cd "$tree" && dpkg-buildpackage -b -uc -us -d) >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  echo "FAIL: dpkg-buildpackage failed"
  exit 1
fi
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
for tool in dh_dwz dh_strip; do
  grep -q "^   $tool" "$work/build.log" || fail "$tool did not run"
done

deb=$(ls "$work"/zelk-install_4.0_*.deb)
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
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
[ $status -eq 0 ] && echo "the debhelper package works"
exit $status
