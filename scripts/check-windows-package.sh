#!/usr/bin/env bash
# Checks the Windows package that scripts/package-windows.sh made: ZIP SETUP.
# The zip holds the programs, stripped and of a sensible size, the README and the licence; each
# program has its version resource and its manifest (the converter's with per-monitor DPI
# awareness); and the installer, run silently in a scratch Wine prefix, puts the programs, the
# Start menu entry and the uninstall entry (with its size and help link) in place, installed
# again into another folder leaves one copy, and its uninstaller takes them away again; the
# installed morvane-migrate answers in a new command prompt (the user's PATH, and an App Path),
# and the uninstaller takes both back; the third-party notices are written for the zip.
set -euo pipefail
zip="$1"
setup="$2"
fail() { echo "check-windows-package: $*" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch/zip"
folder="$(find "$scratch/zip" -mindepth 1 -maxdepth 1 -type d)"
for file in morvane-converter.exe README.txt LICENSE.txt THIRD-PARTY.txt; do
  [ -f "$folder/$file" ] || fail "$file is not in $zip"
done
grep -q "TarvikGroupWareSession" "$folder/README.txt" || fail "the README does not name the server"
# The notices are the zip's own: for the programs it holds, with no Debian paths.
notices="$(tr -d '\r' <"$folder/THIRD-PARTY.txt")"
! grep -qiE 'debian|/usr/|halvory' <<<"$notices" ||
  fail "THIRD-PARTY.txt speaks of Debian or of a program the zip does not hold"
for named in morvane-migrate.exe libstdc++ mingw-w64 winpthreads CLI11 nlohmann-json GPL-3.txt \
  "GCC RUNTIME LIBRARY EXCEPTION"; do
  grep -qF "$named" <<<"$notices" || fail "THIRD-PARTY.txt does not name $named"
done

# The version resource is type 16, the manifest type 24, in the resource directory; both
# programs have them, with the same supported systems and no rights beyond the user's.
window_manifest=""
for program in morvane-converter morvane-migrate; do
  exe="$folder/$program.exe"
  [ -f "$exe" ] || fail "$program.exe is not in $zip"
  types="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/The .rsrc Resource Directory/,$p' |
    sed -n '2,/^$/p')"
  for type in 0x000010 0x000018; do
    grep -q "Entry: ID: $type," <<<"$types" || fail "$program.exe has no resource of type $type"
  done
  wrestool --extract --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null |
    tr -d '\0' | grep -q "$program.exe" || fail "$program.exe's version resource names another file"
  manifest="$(wrestool --extract --raw --type=24 "$exe")"
  grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" ||
    fail "$program.exe's manifest asks for more than the user's rights"
  ! grep -q activeCodePage <<<"$manifest" || fail "$program.exe's manifest sets a code page"
  supported="$(grep -o 'supportedOS Id="[^"]*"' <<<"$manifest")"
  [ -n "$supported" ] || fail "$program.exe's manifest names no supported system"
  if [ -z "$window_manifest" ]; then
    window_manifest="$manifest"
    window_supported="$supported"
  else
    [ "$supported" = "$window_supported" ] ||
      fail "$program.exe's manifest names other systems than the converter's"
  fi
done
grep -q "<dpiAwareness[^>]*>PerMonitorV2" <<<"$window_manifest" ||
  fail "the manifest asks for no per-monitor v2 DPI awareness"
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$window_manifest" ||
  fail "the manifest asks for no common controls 6"
# Stripped: no debugging sections, and about 1 MB rather than several.
for program in "$folder"/*.exe; do
  ! x86_64-w64-mingw32-objdump -h "$program" | grep -q '\.debug' ||
    fail "$(basename "$program") is not stripped"
  size="$(stat -c %s "$program")"
  [ "$size" -le $((3 * 1024 * 1024)) ] || fail "$(basename "$program") is $size bytes"
  echo "check-windows-package: $(basename "$program"): $size bytes"
done

export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wineboot --init >/dev/null 2>&1
wineserver -w
wine "$setup" /S
wineserver -w
home="$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d -not -name Public)"
installed="$home/AppData/Local/Programs/Morvane Converter"
shortcut="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Morvane Converter.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\MorvaneConverter'
for file in "$folder"/*; do
  cmp -s "$file" "$installed/$(basename "$file")" || fail "the installer did not put $(basename "$file") in place"
done
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no Start menu entry"
wine reg query "$key" /v DisplayName 2>/dev/null | grep -q "Morvane Converter" ||
  fail "no entry in the list of installed programs"

for value in HelpLink EstimatedSize; do
  wine reg query "$key" /v "$value" 2>/dev/null | grep -q "$value" ||
    fail "the uninstall entry has no $value"
done

# morvane-migrate answers in a new command prompt: the folder is on the user's PATH, once, and
# morvane-migrate has its App Path.
app_path='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\morvane-migrate.exe'
user_path() { wine reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ *//p'; }
[ "$(user_path | tr ';' '\n' | grep -ci 'Programs\\Morvane Converter$')" -eq 1 ] ||
  fail "the user's PATH does not hold the programs' folder once: $(user_path)"
wine reg query "$app_path" 2>/dev/null | grep -qi 'morvane-migrate.exe' || fail "no App Path for morvane-migrate"
prompt_says() { wine cmd /c "$@" 2>/dev/null | tr -d '\r'; wineserver -w; }
answer="$(prompt_says morvane-migrate --version)"
[ "$answer" = "morvane-migrate $(sed -n 's/.*-\([0-9][0-9.]*\)-windows-x64\.zip$/\1/p' <<<"$zip")" ] ||
  fail "morvane-migrate --version in a new command prompt said: $answer"

# Installed again into another folder: the first copy goes, and one entry names the second.
wine "$setup" /S "/D=C:\\MorvaneAgain"
wineserver -w
again="$WINEPREFIX/drive_c/MorvaneAgain"
[ -f "$again/morvane-converter.exe" ] || fail "the second install put nothing in its folder"
[ ! -e "$installed" ] || fail "installing into another folder left the first copy: $(ls "$installed")"
[ "$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null |
  grep -c MorvaneConverter)" -eq 1 ] || fail "two uninstall entries after installing twice"
wine reg query "$key" /v InstallLocation 2>/dev/null | grep -q "MorvaneAgain" ||
  fail "the uninstall entry does not name the second folder"
installed="$again"

# The second install's folder in place of the first's on the PATH.
[ "$(user_path | tr ';' '\n' | grep -ci 'Morvane')" -eq 1 ] && user_path | grep -qi 'MorvaneAgain' ||
  fail "after installing into another folder, the user's PATH is: $(user_path)"

wine "$installed/uninstall.exe" /S
wineserver -w
[ ! -e "$installed" ] || fail "the uninstaller left $(ls "$installed")"
! user_path | grep -qi 'Morvane' || fail "the uninstaller left the folder on the PATH: $(user_path)"
! wine reg query "$app_path" >/dev/null 2>&1 || fail "the uninstaller left the App Path"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start menu entry"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the uninstall entry"
echo "check-windows-package: zip, resources and installer as they should be"
