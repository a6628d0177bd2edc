#!/bin/sh
# Makes (or brings up to date) the Wine prefix that the Windows tests run in, named by
# WINEPREFIX, and waits until Wine has finished writing it.
set -eu
wineboot --init
wineserver -w
# The prefix's registry names Wine's own fonts (MS Sans Serif among them) in C:\windows\Fonts,
# where wineboot leaves none: the window would be drawn in a wider substitute font.
fonts=/usr/share/wine/fonts
if [ -d "$fonts" ]; then
  cp -u "$fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"
fi
