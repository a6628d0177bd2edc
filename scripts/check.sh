#!/usr/bin/env bash
# Sets everything up and runs the whole test suite; exits non-zero when any test fails.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages
build_project
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
# The Windows program: cross-built with MinGW-w64 and tested under Wine.
bash "$ROOT/scripts/check-windows.sh"
