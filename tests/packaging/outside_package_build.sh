#!/bin/sh
# Usage: outside_package_build.sh SCRIPT [ARG...]
# Runs the packaging test SCRIPT with its arguments, except inside a Debian package build: there
# (dpkg-buildpackage runs debian/rules with DEB_RULES_REQUIRES_ROOT set, and debhelper's build
# steps set DH_INTERNAL_BUILDFLAGS) it is skipped with status 77. Those tests build trees and
# packages of their own; inside a package build, the one Packaging.DebhelperPackageRuns makes
# among them, the suite that dh_auto_test runs builds no package again.
set -eu
if [ -n "${DEB_RULES_REQUIRES_ROOT+set}${DH_INTERNAL_BUILDFLAGS+set}" ]; then
  echo "SKIP: inside a Debian package build, which builds no package of its own"
  exit 77
fi
script=$1
shift
exec sh "$script" "$@"
