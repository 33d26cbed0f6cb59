#!/bin/sh
# Usage: reproducible_package.sh SOURCE WORK
# Makes the Debian package twice with `make package`, each in a fresh clone of the git
# repository SOURCE (its last commit) in a folder of another name and depth, one under umask 022
# and one under umask 002, both without SOURCE_DATE_EPOCH, and checks that the two .deb files are
# the same bytes, and that the package's members and files are dated with the time of that
# commit. Skips (status 77) when SOURCE is not the top of a git repository with a commit (a copy
# of the sources may lie within another repository's folder).
set -eu
source=$1 work=$2
top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null || true)
if [ -z "$top" ] || [ "$(cd "$top" && pwd -P)" != "$(cd "$source" && pwd -P)" ] ||
  ! git -C "$source" rev-parse --verify -q HEAD >/dev/null; then
  echo "SKIP: $source is not the top of a git repository with a commit"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
# Nothing of the make that may have started the tests reaches these runs.
unset MAKEFLAGS MFLAGS MAKELEVEL SOURCE_DATE_EPOCH DESTDIR
export LC_ALL=C
first=$work/first/zelk-install
second=$work/elsewhere/a-deeper/clone
git clone --quiet --no-hardlinks "$source" "$first"
git clone --quiet --no-hardlinks "$source" "$second"
commit=$(git -C "$first" log -1 --format='%h %ct')
echo "the last commit: $commit"

package() {
  (umask "$2" && cd "$1" && make package) >"$1.log" 2>&1 || {
    cat "$1.log"
    echo "FAIL: make package in $1 (umask $2)"
    return 1
  }
}
status=0
package "$first" 022 &
one=$!
package "$second" 002 &
two=$!
wait $one || status=1
wait $two || status=1
[ $status -eq 0 ] || exit 1

a=$(ls "$first"/build-release/zelk-install_*.deb)
b=$(ls "$second"/build-release/zelk-install_*.deb)
for deb in "$a" "$b"; do
  echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, sha256 $(sha256sum "$deb" | cut -d' ' -f1)"
done
if ! cmp "$a" "$b"; then
  echo "FAIL: the two packages differ"
  status=1
fi

# Dated with the commit (in UTC): the ar members, which have the mode 0644, and every file of the
# data.
seconds=${commit#* }
members=$(TZ=UTC ar tv "$a" | awk '{ print $1, $4, $5, $6, $7 }' | sort -u)
expected=$(TZ=UTC date -d "@$seconds" '+rw-r--r-- %b %-d %H:%M %Y')
if [ "$members" != "$expected" ]; then
  echo "FAIL: the ar members are"
  echo "$members"
  echo "not $expected"
  status=1
fi
files=$(dpkg-deb --fsys-tarfile "$a" | TZ=UTC tar -tv --full-time -f - | awk '{ print $4, $5 }' |
  sort -u)
expected=$(TZ=UTC date -d "@$seconds" '+%Y-%m-%d %H:%M:%S')
if [ "$files" != "$expected" ]; then
  echo "FAIL: the files are dated $files, not $expected"
  status=1
fi

[ $status -eq 0 ] && rm -rf "$work" && echo "both clones give the same package"
exit $status
