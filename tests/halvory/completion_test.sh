#!/usr/bin/env bash
# What bash offers for halvory command lines, from the completion file as it is installed.
set -euo pipefail
source "$1"
failures=0

# expect "WORDS TO COMPLETE" "the offers, sorted"
expect() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _halvory
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  if [[ "${got% }" != "$2" ]]; then
    echo "completing '$1': got '${got% }', expected '$2'" >&2
    failures=$((failures + 1))
  fi
}

expect "halvory " "--help --version accounts connect export grant help items revoke"
expect "halvory ac" "accounts"
expect "halvory accounts " "--format --help add remove"
expect "halvory accounts add Room --r" "--resource"
expect "halvory items --format " "json jsonl table"
expect "halvory items --format js" "json jsonl"
expect "halvory export --" "--account --help --output"
expect "halvory grant Room --" "--help --to"
expect "halvory revoke Room --" "--from --help"
expect "halvory help " "accounts connect export grant items revoke"
expect "halvory connect https://dav.example.org/ --" "--ca-file --connections --help --password-stdin --sqlite --user"
expect "halvory help accounts " "add remove"
expect "halvory grant Room --to " ""

if [[ $failures -ne 0 ]]; then
  echo "completion: $failures command lines got other offers" >&2
  exit 1
fi
echo "completion: all offers as expected"
