#!/bin/bash
# Usage: bash_completion.sh COMPLETION
# Completes zelk-install's command lines through bash-completion's own functions, in this
# non-interactive bash: bash-completion's loader finds the file COMPLETION under its installed
# name (completions/zelk-install), and each line typed so far is completed by the function that
# the file registers, with COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT set as bash sets
# them. The replies, in a folder of two directories (one with a blank in its name) and two files,
# must be those of the table.
completion=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user/completions" "$work/here/DEFN" "$work/here/MY DATA"
cp "$completion" "$work/user/completions/zelk-install"
: >"$work/here/defn.json"
: >"$work/here/notes.txt"

. /usr/share/bash-completion/bash_completion || exit 1
BASH_COMPLETION_USER_DIR=$work/user
__load_completion zelk-install || {
  echo "FAIL: bash-completion finds no completion named zelk-install"
  exit 1
}
function=$(complete -p zelk-install | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || {
  echo "FAIL: the completion registers no function for zelk-install: $(complete -p zelk-install)"
  exit 1
}
cd "$work/here" || exit 1
# As an interactive bash splits a line for completion: at blanks, and at each "=".
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'

# The replies to the line, sorted, joined by "|".
replies() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  COMP_WORDS=()
  local part
  for part in $COMP_LINE; do
    if [[ $part == *=* ]]; then
      COMP_WORDS+=("${part%%=*}" "=" "${part#*=}")
    else
      COMP_WORDS+=("$part")
    fi
  done
  [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function" zelk-install "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|'
}

options='--check|--check-json|--create|--export|--from|--help|--report|--reserve|--version'
status=0
while IFS=';' read -r line expected; do
  got=$(replies "$line")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line': '$got', not '$expected'"
    status=1
  fi
done <<TABLE
zelk-install ;$options
zelk-install -;$options
zelk-install --ch;--check|--check-json
zelk-install --report ;DEFN|MY DATA
zelk-install --check -;
zelk-install --export M;MY DATA
zelk-install --create=D;DEFN
zelk-install --check DEFN ;DEFN|MY DATA
zelk-install --check=DEFN M;MY DATA
zelk-install --check DEFN --;$options
zelk-install --export DEFN ;$options
zelk-install --create NEW --from ;-|DEFN|MY DATA|defn.json|notes.txt
zelk-install --create NEW --from d;defn.json
zelk-install --check-json ;-|DEFN|MY DATA|defn.json|notes.txt
zelk-install --check-json -;-
zelk-install --create NEW --from - --reserve ;
TABLE
[ $status -eq 0 ] && echo "bash-completion completes every line of the table"
exit $status
