#!/bin/sh
# The converter where no window can be shown: one line that says so and how to run it instead,
# and status 1, not Qt's plugin messages and an abort. With no display named, and with one named
# that no server answers.
set -u
program=$1
expected="morvane-converter: no display to show the window on; run it from a desktop session, or as xvfb-run morvane-converter"
failed=0
for display in "" ":250"; do
  if [ -n "$display" ]; then
    output=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$program" 2>&1)
  else
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" 2>&1)
  fi
  status=$?
  if [ "$status" -ne 1 ] || [ "$output" != "$expected" ]; then
    printf 'DISPLAY=%s: status %s, output:\n%s\n' "$display" "$status" "$output"
    failed=1
  fi
done
exit "$failed"
