#!/bin/sh
# Usage: shipped_symbols.sh LIBRARY
# Checks what the built run-time library shows of itself: its dynamic symbols are its entry point
# alone, and its symbol table (where the build keeps one) holds nothing of the headless backend
# that the tests drive, nor of their failure injection.
set -eu
library=$1
exported=$(nm -D --defined-only "$library" | awk '{ print $NF }')
if [ "$exported" != zelk_runtime_entry ]; then
  echo "FAIL: $library exports more than its entry point:"
  echo "$exported"
  exit 1
fi
test_code=$(nm -C "$library" 2>/dev/null | grep -i -e headless -e inject || true)
if [ -n "$test_code" ]; then
  echo "FAIL: $library holds test code:"
  echo "$test_code"
  exit 1
fi
echo "$library exports zelk_runtime_entry alone and holds no test code"
