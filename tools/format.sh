#!/usr/bin/env bash
# Formats every tracked C++ source file in place with the project's .clang-format.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 -r clang-format -i
