#!/bin/sh
# Makes (or brings up to date) the Wine prefix that the Windows tests run in, named by
# WINEPREFIX, and waits until Wine has finished writing it. The COM server DLL named by the
# first argument is unregistered: the tests that need it registered register it themselves.
# MHC_WINE_DPI, when set, is the prefix's screen resolution in dots per inch.
set -eu
wineboot --init
wineserver -w
# The prefix's registry names Wine's own fonts (MS Sans Serif among them) in C:\windows\Fonts,
# where wineboot leaves none: the window would be drawn in a wider substitute font.
fonts=/usr/share/wine/fonts
if [ -d "$fonts" ]; then
  cp -u "$fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"
fi
if [ $# -gt 0 ]; then
  wine regsvr32 /u /s "$1"
  wineserver -w
fi
if [ -n "${MHC_WINE_DPI:-}" ]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$MHC_WINE_DPI" /f
  wineserver -w
fi
