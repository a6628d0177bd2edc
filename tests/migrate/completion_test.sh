#!/usr/bin/env bash
# What bash offers for morvane-migrate command lines, from the completion file as it is
# installed: COMPLETION PROGRAM. Every option the program's --help lists is offered.
set -euo pipefail
source "$1"
# No completion is in progress here for compopt to change.
compopt() { :; }
program="$2"
failures=0
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch export.txt plan.csv

# expect "WORDS TO COMPLETE" "the offers, sorted"
expect() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _morvane_migrate
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  if [[ "${got% }" != "$2" ]]; then
    echo "completing '$1': got '${got% }', expected '$2'" >&2
    failures=$((failures + 1))
  fi
}

# The options are the first column of the help's lines that start with one: "  -q,--quiet  ...".
listed="$("$program" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | LC_ALL=C sort -u |
  tr '\n' ' ')"
expect "morvane-migrate -" "${listed% }"
expect "morvane-migrate --dr" "--dry-run"
expect "morvane-migrate e" "export.txt"
expect "morvane-migrate --keep-going " "export.txt plan.csv"
expect "morvane-migrate --report r.jsonl " "export.txt plan.csv"
expect "morvane-migrate --plan p" "plan.csv"
expect "morvane-migrate --plan plan.csv " ""
expect "morvane-migrate export.txt " ""

if [[ $failures -ne 0 ]]; then
  echo "completion: $failures command lines got other offers" >&2
  exit 1
fi
echo "completion: all offers as expected"
