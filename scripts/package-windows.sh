#!/usr/bin/env bash
# Builds the Windows package: a release cross-build in build-win-release/ (or WIN_BUILD_DIR),
# then, in its package/ folder, morvane-converter-VERSION-windows-x64.zip (the stripped
# programs, a README for Windows users, the licence and the runtime's notices) and
# morvane-converter-VERSION-windows-x64-setup.exe, a per-user installer made with NSIS.
# Prints both paths.
#   --test  then also checks the programs' resources and size, and installs the package into
#           a scratch Wine prefix, checks what it put in place, and uninstalls it again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
WIN_BUILD_DIR="${WIN_BUILD_DIR:-$ROOT/build-win-release}"
BUILD_TYPE=Release
source "$ROOT/scripts/build-windows.sh"

test_package=0
case "${1:-}" in
  "") ;;
  --test) test_package=1 ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

build_windows -DBUILD_TESTING=OFF
# The version as the programs' resources carry it (1.02 is 1.2.0.0 to Windows).
version_header="$WIN_BUILD_DIR/version/version.h"
version="$(sed -n 's/^#define MHC_VERSION_TEXT "\(.*\)"$/\1/p' "$version_header")"
version_numbers="$(sed -n 's/^#define MHC_VERSION_NUMBERS //p' "$version_header" | tr -d ' ' | tr , .)"
name="morvane-converter-$version-windows-x64"
out="$WIN_BUILD_DIR/package"
staging="$out/$name"
rm -rf "$out"
mkdir -p "$staging"

# Every program the build makes; CMake's own probes aside, and tests left by an earlier
# configuration of the tree (none are built here).
mapfile -t programs < <(find "$WIN_BUILD_DIR" -name '*.exe' -not -path '*/CMakeFiles/*' \
  -not -path "$WIN_BUILD_DIR/tests/*" -not -path "$WIN_BUILD_DIR/googletest/*" \
  -not -path "$out/*" | sort)
[ ${#programs[@]} -gt 0 ] || { echo "package-windows: the build made no program" >&2; exit 1; }
for program in "${programs[@]}"; do
  x86_64-w64-mingw32-strip -o "$staging/$(basename "$program")" "$program"
done
# Text files with Windows' line ends, for every editor there.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
sed "s/VERSION/$version/g" "$ROOT/packaging/windows/README.txt" >"$out/README.txt"
crlf "$out/README.txt" "$staging/README.txt"
rm "$out/README.txt"
crlf "$ROOT/LICENSE" "$staging/LICENSE.txt"
# The notices for what the programs hold, then the licence texts, taken from the Debian
# copyright file's licence paragraphs as plain text (its pointer to Debian's copy of the GPL
# becomes the zip's own).
{
  cat "$ROOT/packaging/windows/THIRD-PARTY.txt"
  awk '
    /^$/ { start = 1; licence = 0; next }
    start && /^License: / { licence = 1; start = 0; title = substr($0, 10)
      printf "\n%s\n", title; gsub(/./, "-", title); print title; next }
    { start = 0 }
    licence && /^ \.$/ { print ""; next }
    licence { print substr($0, 2) }
  ' "$ROOT/packaging/copyright" |
    sed 's|^On Debian systems, the complete text of the GNU General Public License$|The complete text of the GNU General Public License|;
         s|^version 3 can be found in "/usr/share/common-licenses/GPL-3".$|version 3 is in GPL-3.txt.|'
} >"$out/THIRD-PARTY.txt"
crlf "$out/THIRD-PARTY.txt" "$staging/THIRD-PARTY.txt"
rm "$out/THIRD-PARTY.txt"
crlf /usr/share/common-licenses/GPL-3 "$staging/GPL-3.txt"

(cd "$out" && zip -q -9 -r "$name.zip" "$name")

files="$out/files.nsh"
: >"$files"
: >"$files.uninstall"
for file in "$staging"/*; do
  echo "File \"$file\"" >>"$files"
  echo "Delete \"\$INSTDIR\\$(basename "$file")\"" >>"$files.uninstall"
done
makensis -V2 -DVERSION="$version" -DVERSION_NUMBERS="$version_numbers" \
  -DICON="$WIN_BUILD_DIR/app/win32/morvane-converter.ico" -DFILES="$files" \
  -DLICENSE="$staging/LICENSE.txt" \
  -DOUTFILE="$out/$name-setup.exe" "$ROOT/packaging/windows/installer.nsi"

echo "zip: $out/$name.zip"
echo "installer: $out/$name-setup.exe"
[ "$test_package" -eq 1 ] || exit 0
bash "$ROOT/scripts/check-windows-package.sh" "$out/$name.zip" "$out/$name-setup.exe"
