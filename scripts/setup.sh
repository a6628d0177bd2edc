#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only what is missing), then
# configures and builds it. Sourced by start.sh and check.sh; BUILD_DIR names the build tree.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev llvm
  qt6-base-dev libsqlite3-dev libical-dev
  libxkbcommon-dev  # Qt's CMake files look for it, and say so when it is missing
  libutf8proc-dev nlohmann-json3-dev  # the halvory command's display widths and JSON
  libcli11-dev libcsv-dev  # morvane-migrate: its command line and plans (JSON as above)
  libcurl4-openssl-dev libxml2-dev libssl-dev  # the CalDAV store: HTTP, WebDAV's XML, its UIDs' digest
  radicale xandikos python3-caldav  # real CalDAV servers for the tests, and a client to read them back
  cyrus-imapd cyrus-caldav sasl2-bin  # a CalDAV server that takes writes in parallel, and its users
  libgtest-dev libgmock-dev
  fonts-dejavu-core fontconfig e2fsprogs
  strace        # the export tests send a signal at a chosen system call
  clang-format  # scripts/check-format.sh keeps the tree in the project's .clang-format
  python3       # bench/run compares the parser with Python's csv module
  python3-icalendar python3-vobject  # the export tests read calendars back with both
  dpkg-dev file # cpack's DEB generator reads the package's dependencies with dpkg-shlibdeps
  scdoc librsvg2-bin  # the manual pages and the icon's bitmaps are made at build time
  lintian appstream desktop-file-utils man-db  # scripts/check-package.sh checks the package
)

# The Windows build: the MinGW-w64 cross compiler and resource compiler, and Wine with a virtual
# display to run its tests.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 googletest
  wine wine64 fonts-wine xvfb xauth
  icoutils nsis zip unzip  # the program's icon; scripts/package-windows.sh's installer and zip
)

install_packages() { install_package_list "${PACKAGES[@]}"; }
install_windows_packages() { install_package_list "${PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"; }

# The packages of the list that are not fully installed, one a line.
missing_packages() {
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      echo "$package"
  done
}

install_package_list() {
  local missing=()
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing; install them as root: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run may hold dpkg's lock, with some of these half-installed: apt waits for it
  # (DPKG_LOCK_TIMEOUT seconds, 600 by default) rather than failing, and the list is counted
  # again once apt is done.
  local apt=(apt-get -o DPkg::Lock::Timeout="${DPKG_LOCK_TIMEOUT:-600}")
  "${apt[@]}" update -q
  # Radicale's package ships a service: no package may start one here (the tests start their own
  # servers on free ports). A policy-rc.d already in place is kept as it is.
  local policy=/usr/sbin/policy-rc.d added_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && added_policy=1
  fi
  local status=0
  "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" || status=$?
  [ -n "$added_policy" ] && rm -f "$policy"
  [ "$status" -eq 0 ] || return "$status"
  mapfile -t missing < <(missing_packages "$@")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: still not installed after apt-get: ${missing[*]}" >&2
    return 1
  fi
}

# How many jobs a build and a test run take: CMAKE_BUILD_PARALLEL_LEVEL when it is set (so a
# shared machine can lower it), else one per processor.
JOBS="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$JOBS"

# build_project [CMAKE_OPTION...] [-- TARGET...]: configures, then builds the targets (all by
# default). MHC_WERROR=ON (CI sets it) makes warnings errors.
build_project() {
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  targets=("$@")
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DMHC_WERROR="${MHC_WERROR:-OFF}" "${options[@]}"
  cmake --build "$BUILD_DIR" -j "$JOBS" ${targets[@]:+--target "${targets[@]}"}
}
