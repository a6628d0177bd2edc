#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# and runs every test; the first finding, a leak included, fails the run.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
BUILD_DIR="$ROOT/build-asan"
BUILD_TYPE="${BUILD_TYPE:-Debug}"

# Exported before the build too: test discovery runs the test programs while building.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

install_packages
build_project -DMHC_SANITIZE=ON
ctest --test-dir "$BUILD_DIR" --output-on-failure --stop-on-failure -j "$JOBS"
