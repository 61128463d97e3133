#!/usr/bin/env bash
# Gives the Wine prefix in WINEPREFIX a Tahoma that draws. Every Windows has Tahoma, the windows'
# font; Debian's Wine has none, and the font it falls back to draws captions but no text in line
# edits, so the windows' boxes would look empty (and screenshots mislead). Wine's font replacement
# makes "Tahoma" an alias of DejaVu Sans (fonts-dejavu-core), which Wine finds through fontconfig.
#
#   WINEPREFIX=... scripts/wine-fonts.sh
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /t REG_SZ /d 'DejaVu Sans' /f \
  >/dev/null 2>&1
