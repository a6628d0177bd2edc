#!/usr/bin/env bash
# Checks the Debian package as CI does: scripts/package.sh --test builds it and tries it
# installed; then lintian, which fails on any tag at all (informational, pedantic and
# experimental ones included), the programs' library search paths (none), the AppStream
# metadata and the desktop entry, and the manual pages rendered by man without a warning.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages
bash "$ROOT/scripts/package.sh" --test
deb="$(ls "$ROOT"/build-package/morvane-converter_*.deb)"
lintian --pedantic --display-info --display-experimental \
  --fail-on error,warning,info,pedantic,experimental "$deb"
# Programs in /usr/bin find their libraries where the system keeps them: no RUNPATH or RPATH.
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in "$unpacked"/usr/bin/*; do
  ! readelf -d "$program" | grep -Eq '\((RUNPATH|RPATH)\)' ||
    { echo "check-package: $(basename "$program") has a search path: $(readelf -d "$program" | grep -E 'R(UN)?PATH')" >&2; exit 1; }
done
appstreamcli validate --no-net "$ROOT"/packaging/*.metainfo.xml
desktop-file-validate "$ROOT/packaging/morvane-converter.desktop"
for page in "$ROOT"/build-package/packaging/man/*.[1-8]; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "check-package: $page: $warnings" >&2; exit 1; }
  echo "check-package: $(basename "$page") renders"
done
