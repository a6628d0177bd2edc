#!/usr/bin/env bash
# Cross-builds the Windows program morvane-converter.exe and its tests into build-win/ (or
# WIN_BUILD_DIR) with MinGW-w64, installing the cross tools first when they are missing.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
WIN_BUILD_DIR="${WIN_BUILD_DIR:-$ROOT/build-win}"

build_windows() {
  install_windows_packages
  cmake -S "$ROOT" -B "$WIN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DMHC_WERROR="${MHC_WERROR:-OFF}" "$@"
  cmake --build "$WIN_BUILD_DIR" -j "$JOBS"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  build_windows "$@"
  echo "built $WIN_BUILD_DIR/app/win32/morvane-converter.exe"
fi
