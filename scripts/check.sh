#!/usr/bin/env bash
# Sets everything up and runs the whole test suite; exits non-zero when any test fails.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages
build_project
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
# The Windows program: cross-built with MinGW-w64 and tested under Wine. MHC_SKIP_WINDOWS=1
# leaves it out of a developer's local run; CI always runs it.
if [ "${MHC_SKIP_WINDOWS:-}" = 1 ] && [ "${CI:-}" != true ]; then
  echo "check: the Windows half skipped (MHC_SKIP_WINDOWS=1)"
  exit 0
fi
bash "$ROOT/scripts/check-windows.sh"
