#!/bin/sh
# Usage: readme_layout.sh SOURCE
# Checks that the Layout table of SOURCE/README.md names every folder of the project (the
# top-level folders, and the rooms below console/ and binding/), and names no folder that is not
# one. The project's folders are those of git's list of its files where SOURCE is the top of a git
# work tree, less a packaging tree (debian/, which a maintainer's repository holds beside the
# sources); elsewhere (an unpacked source, a copy) the folders of SOURCE, less what is not the
# project's: build trees (build*/ and any folder that holds a CMakeCache.txt, such as
# debhelper's obj-*/), a packaging tree, the run folder and hidden folders.
set -eu
source=$1
table=$(sed -n '/^## Layout/,/^## /p' "$source/README.md" |
  sed -n 's/^| `\([^`]*\)\/` |.*/\1/p' | sort)
real=$(cd "$source" && pwd -P)
top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null || true)
if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$real" ]; then
  tree=$(git -C "$source" ls-files -z | tr '\0' '\n' |
    awk -F/ 'NF > 1 && $1 !~ /^\./ && $1 != "debian" { print $1 }
      ($1 == "console" || $1 == "binding") && NF > 2 { print $1 "/" $2 }' |
    sort -u)
else
  tree=$(cd "$source" && {
    for d in */ console/*/ binding/*/; do
      [ -d "$d" ] || continue
      d=${d%/}
      case $d in build* | run | debian) continue ;; esac
      [ -f "$d/CMakeCache.txt" ] && continue
      echo "$d"
    done
  } | sort)
fi
if [ "$table" != "$tree" ]; then
  echo "FAIL: README.md's Layout table and the project's folders differ"
  echo "In the table:" $table
  echo "In the tree: " $tree
  exit 1
fi
echo "README.md's Layout table names the $(printf '%s\n' "$tree" | wc -l) folders of the project"
