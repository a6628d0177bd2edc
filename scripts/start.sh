#!/usr/bin/env bash
# Sets everything up and starts the converter, talking to the stand-in groupware server.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages
# The three programs and what an install puts beside them (so `cmake --install` works from this
# tree); the tests are check.sh's to build.
build_project -- release_files
exec "$BUILD_DIR/app/morvane-converter" "$@"
