#!/bin/sh
# Usage: release_tree.sh SOURCE TREE CXX [TARGET...]
# Copies the sources in SOURCE (without build trees, version control, the run folder and the
# editor cache) to TREE/src and makes a Release build of them in TREE/build with the compiler CXX,
# as a packager does: for the prefix /usr, no tests, all cores, and with the option that maps the
# source folder to "." among the compiler flags, as dpkg-buildflags gives it. Builds the TARGETs,
# or everything when none is named.
set -eu
source=$1 tree=$2 cxx=$3
shift 3

rm -rf "$tree"
mkdir -p "$tree/src"
tar -C "$source" --exclude-vcs --exclude-tag-all=CMakeCache.txt --exclude=./run \
  --exclude=./.cache -cf - . |
  tar -C "$tree/src" -xf -
CXXFLAGS="-ffile-prefix-map=$tree/src=." cmake -S "$tree/src" -B "$tree/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF \
  >"$tree/configure.log"
if [ $# -gt 0 ]; then
  cmake --build "$tree/build" --parallel "$(nproc)" --target "$@"
else
  cmake --build "$tree/build" --parallel "$(nproc)"
fi
