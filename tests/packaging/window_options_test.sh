#!/bin/sh
# The window's command line: --help and --version answer without a display and exit 0; anything
# else is a usage error, one line naming the program, status 2, before any window is made (with
# the offscreen platform a window would stay up until the time limit).
#   window_options_test.sh PROGRAM VERSION
set -u
program=$1
version=$2
failed=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# run EXPECTED_STATUS ARG...: the program's status, standard output in $out and error in $err.
# With platform=none no window can be made at all.
platform=none
run() {
  expected=$1
  shift
  if [ "$platform" = none ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" </dev/null >"$out" 2>"$err"
  else
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 30 "$program" "$@" \
      </dev/null >"$out" 2>"$err"
  fi
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "morvane-converter $*: status $status, not $expected; standard error:" >&2
    cat "$err" >&2
    failed=1
    return 1
  fi
}

for help in --help -h; do
  if run 0 "$help"; then
    [ "$(head -n 1 "$out")" = "Usage: morvane-converter [--help | --version]" ] &&
      [ ! -s "$err" ] || { echo "$help printed:" >&2; cat "$out" "$err" >&2; failed=1; }
  fi
done
if run 0 --version; then
  [ "$(cat "$out")" = "morvane-converter $version" ] && [ ! -s "$err" ] ||
    { echo "--version printed:" >&2; cat "$out" "$err" >&2; failed=1; }
fi

# Each case: the arguments, then the one the message names.
platform=offscreen
while IFS='|' read -r args offending; do
  # shellcheck disable=SC2086  # a case is its words
  if run 2 $args; then
    expected="morvane-converter: unrecognised argument '$offending' (morvane-converter --help lists the options)"
    [ "$(cat "$err")" = "$expected" ] && [ ! -s "$out" ] ||
      { echo "$args printed:" >&2; cat "$out" "$err" >&2; failed=1; }
  fi
done <<'CASES'
--bogus|--bogus
-platform offscreen|-platform
calendar.txt|calendar.txt
--help --version|--version
--version x|x
CASES

# Standard output that cannot take the text is a failure, said on standard error.
if [ -w /dev/full ]; then
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help >/dev/full 2>"$err"
  status=$?
  [ "$status" -eq 1 ] && grep -q '^morvane-converter: cannot write to standard output: ' "$err" ||
    { echo "--help into /dev/full: status $status" >&2; cat "$err" >&2; failed=1; }
fi
exit "$failed"
