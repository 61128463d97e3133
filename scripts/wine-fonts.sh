#!/usr/bin/env bash
# Keeps the Wine prefix in WINEPREFIX on Wine's own font fallback for Tahoma, the windows' font.
# pacommander's layout is fixed in pixels for Tahoma's widths, and its checks measure every
# caption: a wider font in Tahoma's place (an alias of DejaVu Sans, say, as an earlier setup gave
# the prefix) fails them for widths no Windows has. Debian's Wine has no Tahoma, and its fallback
# draws captions but no text in line edits, so the check that the boxes draw what they hold skips
# under Wine. A replacement left in the prefix is removed.
#
#   WINEPREFIX=... scripts/wine-fonts.sh
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
wine reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /f >/dev/null 2>&1 || true
