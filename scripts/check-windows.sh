#!/usr/bin/env bash
# The Windows half of the test suite: cross-builds build-win/ and runs its tests under Wine, in
# the build tree's own Wine prefix, on a virtual display for the window tests.
source "$(dirname "${BASH_SOURCE[0]}")/build-windows.sh"
build_windows
export WINEPREFIX="$WIN_BUILD_DIR/wine-prefix"
status=0
xvfb-run -a -s "-screen 0 1024x768x24" \
  ctest --test-dir "$WIN_BUILD_DIR" --output-on-failure -j "$JOBS" || status=$?
# Let the prefix's Wine server finish, so nothing of the run outlives it.
wineserver -w || true
exit "$status"
