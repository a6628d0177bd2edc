#!/usr/bin/env bash
# Sets everything up and starts the converter, talking to the stand-in groupware server.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages
# Only what it starts: the tests are check.sh's to build.
build_project -- morvane-converter halvory
exec "$BUILD_DIR/app/morvane-converter" "$@"
