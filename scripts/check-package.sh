#!/usr/bin/env bash
# Checks the Debian package as CI does: scripts/package.sh --test builds it and tries it
# installed; then lintian --pedantic, which fails on any error or warning (the informational
# and pedantic tags that remain are listed in the README), the AppStream metadata and the
# desktop entry, and the manual pages rendered by man without a warning.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages
bash "$ROOT/scripts/package.sh" --test
deb="$(ls "$ROOT"/build-package/morvane-converter_*.deb)"
lintian --pedantic --info --fail-on error,warning "$deb"
appstreamcli validate --no-net "$ROOT"/packaging/*.metainfo.xml
desktop-file-validate "$ROOT/packaging/morvane-converter.desktop"
for page in "$ROOT"/build-package/packaging/man/*.[1-8]; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "check-package: $page: $warnings" >&2; exit 1; }
  echo "check-package: $(basename "$page") renders"
done
