#!/bin/sh
# Usage: runtime_image_seeds.sh LIBRARY CORPUS
# Writes the seeds of the library reader's fuzz target into the folder CORPUS: the run-time
# library LIBRARY, stripped (its marker note stays), and damaged copies of it: cut after the
# program headers (the segments and the section table past the end), its file header alone,
# without its ELF magic, with its section table's offset past the end, and with another build
# token in its marker.
set -eu
library=$1 corpus=$2
mkdir -p "$corpus"
strip --strip-all -o "$corpus/library" "$library"
head -c 4096 "$corpus/library" >"$corpus/program_headers"
head -c 64 "$corpus/library" >"$corpus/file_header"
# Writes the bytes of the printf format $3 into the copy $1 at the offset $2.
patch() {
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
cp "$corpus/library" "$corpus/no_magic"
patch "$corpus/no_magic" 1 'X'
cp "$corpus/library" "$corpus/section_table_past_end"
patch "$corpus/section_table_past_end" 40 '\377\377\377\377\377\377\377\177'
marker=$(grep -abo 'RUN_ZELK [0-9.]* [0-9a-f]*' "$corpus/library" | head -n 1)
text=${marker#*:}
cp "$corpus/library" "$corpus/other_build"
patch "$corpus/other_build" $((${marker%%:*} + ${#text} - 1)) 'x'
