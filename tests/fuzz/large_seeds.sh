#!/bin/sh
# Writes the loader fuzzer's large seeds into the directory given: definitions of thousands of
# key groups (a headings file, a byte 0, a key file), from 100 to 300 KB each, so that the fuzzer
# starts from inputs of that size and mutates them, and the sums and counts it checks are large.
# Every value is made by a formula from its group's number: the seeds are the same on every run.
set -eu
dir=${1:?usage: large_seeds.sh DIRECTORY}
mkdir -p "$dir"

# 200 names: commas, quotes and leading blanks are parts of names.
names() {
  awk -v count="$1" 'BEGIN {
    for (i = 1; i <= count; i++) {
      if (i % 7 == 0) printf " LEADING %d\r\n", i
      else if (i % 11 == 0) printf "LAST, FIRST %d\r\n", i
      else if (i % 13 == 0) printf "\"QUOTED\" %d\r\n", i
      else printf "FIELD %d\r\n", i
    }
  }'
}

# A value as the writer lays it out: its sign position, its digits, one blank, and blanks up to
# the next 14-column zone when it is not the last of its line.
layout='
function value(v, last,   text) {
  text = (v < 0 ? "-" : " ") (v < 0 ? -v : v) " "
  if (last) return text
  while (length(text) % 14 != 0) text = text " "
  return text
}'

# Four values a group in the writer's layout: every class, index type, decimals and both date
# formats, serials out of order; 6,000 groups, far more than the 200 names.
{
  names 200
  printf '\0'
  awk "$layout"'
  BEGIN {
    for (g = 1; g <= 6000; g++) {
      c = g % 4
      if (c == 0) { len = 10; detail = (g % 3 == 0) ? 2 : 1 }
      else if (c == 1) { len = 1 + (g * 37) % 250; detail = g % 4 }
      else if (c == 2) { len = 8; detail = g % 10 }
      else { len = 8; detail = 2 }
      serial = (g * 7919) % 32768
      printf "%s%s%s%s\r\n", value(c, 0), value(len, 0), value(detail, 0), value(serial, 1)
    }
  }'
} > "$dir/large_four_value"

# The older layout, three values a group with details of one digit: 5,000 groups for 150 names.
{
  names 150
  printf '\0'
  awk "$layout"'
  BEGIN {
    for (g = 1; g <= 5000; g++) {
      c = (g * 3) % 4
      len = (c == 1) ? 1 + g % 250 : (c == 0 ? 10 : 8)
      detail = (c == 0) ? 1 + g % 2 : g % 4
      printf "%s%s%s\r\n", value(c, 0), value(len, 0), value(detail, 1)
    }
  }'
} > "$dir/large_three_value"

# Values wherever they stand: commas, line ends of LF or CR alone, blank lines (which read as 0),
# signs, fractions, lengths near the 16-bit limits; then an end-of-file mark and bytes behind it.
{
  names 120
  printf '\0'
  awk 'BEGIN {
    for (g = 1; g <= 8000; g++) {
      m = g % 6
      if (m == 0) printf "1,%d,%d,%d\n", 32767 - g % 5, g % 4, g
      else if (m == 1) printf "  0   10.4  2   %d\r", g
      else if (m == 2) printf "-2,-8.5,+9,%d\r\n\r\n", -g
      else if (m == 3) printf "3 8 2 %d.5\r\n", g % 32767
      else if (m == 4) printf "1 -32768 1 %d,", g
      else printf "0,10,0 %d \r\n", g
    }
    printf "\032 1 99 1 1\r\n"
  }'
} > "$dir/large_free_form"
