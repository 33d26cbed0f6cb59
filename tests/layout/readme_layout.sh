#!/bin/sh
# Usage: readme_layout.sh SOURCE
# Checks that the Layout table of SOURCE/README.md names every folder of the tree that holds the
# project's files (the top-level folders, and the rooms below console/), and names no folder that
# is not there. Build trees, the run folder and hidden folders are not the project's.
set -eu
source=$1
table=$(sed -n '/^## Layout/,/^## /p' "$source/README.md" | sed -n 's/^| `\([^`]*\)\/` |.*/\1/p' | sort)
tree=$(cd "$source" && {
  for d in */; do
    d=${d%/}
    case $d in build*|run) continue ;; esac
    echo "$d"
  done
  for d in console/*/; do [ -d "$d" ] && echo "${d%/}"; done
} | sort)
if [ "$table" != "$tree" ]; then
  echo "FAIL: README.md's Layout table and the tree differ"
  echo "In the table:" $table
  echo "In the tree: " $tree
  exit 1
fi
echo "README.md's Layout table names the $(printf '%s\n' "$tree" | wc -l) folders of the tree"
