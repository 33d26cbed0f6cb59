#!/usr/bin/env bash
# Formats every tracked C++ source file in place with the project's .clang-format; with --check,
# changes nothing and fails naming each difference.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
mapfile -d '' files < <(git ls-files -z '*.cpp' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "format.sh: no tracked C++ sources" >&2
  exit 1
fi
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
