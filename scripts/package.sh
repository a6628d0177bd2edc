#!/usr/bin/env bash
# Builds the Debian package of the converter: a release build in build-package/, then cpack's
# DEB generator there. Prints the package's path.
#   --test  then also installs the package into this system (as root), checks that both
#           programs start from it, and removes it again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
BUILD_DIR="$ROOT/build-package"
BUILD_TYPE=Release

test_package=0
case "${1:-}" in
  "") ;;
  --test) test_package=1 ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

install_packages
# Debian's hardening: fortified functions, stack protector, read-only relocations bound at load
# time (GCC builds position-independent executables already). The build tree's path stays out
# of the programs.
hardening="$(cd "$ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
eval "$hardening"
build_project -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_STRIP="$ROOT/packaging/strip-release"
rm -f "$BUILD_DIR"/morvane-converter_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
deb="$(ls "$BUILD_DIR"/morvane-converter_*.deb)"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "package: $deb"
[ "$test_package" -eq 1 ] || exit 0

if dpkg-query -W -f='${Status}' morvane-converter 2>/dev/null | grep -q "install ok installed"; then
  echo "package.sh: morvane-converter is installed already; --test would remove it" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$deb"
trap 'apt-get remove -y -q morvane-converter' EXIT

for file in /usr/bin/morvane-converter /usr/bin/morvane-migrate /usr/bin/halvory \
  /usr/share/applications/morvane-converter.desktop \
  /usr/share/icons/hicolor/256x256/apps/morvane-converter.png \
  /usr/share/icons/hicolor/scalable/apps/morvane-converter.svg \
  /usr/share/man/man1/morvane-converter.1.gz /usr/share/man/man1/morvane-migrate.1.gz \
  /usr/share/man/man1/halvory.1.gz \
  /usr/share/bash-completion/completions/halvory \
  /usr/share/bash-completion/completions/morvane-migrate \
  /usr/share/doc/morvane-converter/README.gz /usr/share/doc/morvane-converter/copyright; do
  [ -f "$file" ] || { echo "package.sh: $file is not installed" >&2; exit 1; }
done
help="$(/usr/bin/halvory --help)"
[[ "$help" == "Usage: halvory COMMAND"* && "$help" == *"export [--account NAME]"* ]] ||
  { echo "package.sh: halvory --help did not list its commands" >&2; exit 1; }

# The window must still be up after two seconds; timeout then ends it with 124. A scratch
# store keeps the test away from the user's own.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"; apt-get remove -y -q morvane-converter' EXIT
status=0
HALVORY_STORE="$scratch/halvory.db" QT_QPA_PLATFORM=offscreen \
  timeout 2 /usr/bin/morvane-converter || status=$?
if [ "$status" -ne 124 ]; then
  echo "package.sh: morvane-converter exited with $status within two seconds" >&2
  exit 1
fi
echo "package.sh: installed, both programs start, removing it again"
