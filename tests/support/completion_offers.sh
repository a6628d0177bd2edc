# What a bash completion function offers for command lines, for the completion tests:
#   source completion_offers.sh FUNCTION
# then `expect` each command line and end with `report_offers`.
completion_function="$1"
failures=0

# expect "WORDS TO COMPLETE" "the offers, sorted"
expect() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$completion_function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  if [[ "${got% }" != "$2" ]]; then
    echo "completing '$1': got '${got% }', expected '$2'" >&2
    failures=$((failures + 1))
  fi
}

# Exits non-zero when any command line got other offers.
report_offers() {
  if [[ $failures -ne 0 ]]; then
    echo "completion: $failures command lines got other offers" >&2
    exit 1
  fi
  echo "completion: all offers as expected"
}
