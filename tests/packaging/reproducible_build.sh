#!/bin/sh
# Usage: reproducible_build.sh SOURCE WORK CXX FIRST_BUILD
# Builds the shipped programs a second time from another copy of the sources, in folders of other
# names and depths than the first Release build FIRST_BUILD, and checks that zelk-install and
# RUN_ZELK.EXE come out byte for byte the same and name none of the folders they were built in.
set -eu
source=$1 work=$2 cxx=$3 first=$4
second_tree=$work/another-build-folder/second
here=$(dirname "$0")

sh "$here/release_tree.sh" "$source" "$second_tree" "$cxx" zelk-install RUN_ZELK >/dev/null
second=$second_tree/build

status=0
for file in zelk-install RUN_ZELK.EXE; do
  if ! cmp "$first/bin/$file" "$second/bin/$file"; then
    echo "FAIL: $file differs between $first and $second"
    status=1
  fi
  for build in "$first" "$second"; do
    # Every folder of both builds lies below the source folder or below WORK.
    leaks=$(strings -a "$build/bin/$file" | grep -F -e "$source" -e "$work" || true)
    if [ -n "$leaks" ]; then
      echo "FAIL: $build/bin/$file names build folders:"
      echo "$leaks"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "zelk-install and RUN_ZELK.EXE are identical in both builds"
exit $status
