#!/usr/bin/env bash
# Sourced with a build folder: makes Wine's state live inside it and starts the Wine server, Wine's
# own services and its desktop process before the programs run (started by the first program
# instead, they would inherit its output and hold it open until they time out). Stop them after
# with `wineserver --kill`.
#
#   source scripts/wine-prefix.sh BUILD_DIR
build=$(cd "${1:?usage: source wine-prefix.sh BUILD_DIR}" && pwd) || return 1
# No desktop menu entries, no offers to download .NET or a browser engine, no debug output.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
# Wine finds the system's fonts through fontconfig. Its processes get a configuration of their own
# that names only DejaVu (which setup.sh installs), so that what else the machine has installed
# (an image tool's fonts, say) never changes the font that stands in for Tahoma, which the layout
# checks measure.
fonts=$build/wine-fonts
dejavu=/usr/share/fonts/truetype/dejavu
if [ ! -d "$dejavu" ]; then
  echo "wine-prefix.sh: no DejaVu fonts in $dejavu (run scripts/setup.sh windows)" >&2
  return 1
fi
mkdir -p "$fonts/cache"
cat >"$fonts/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$dejavu</dir>
  <cachedir>$fonts/cache</cachedir>
</fontconfig>
EOF
export FONTCONFIG_FILE=$fonts/fonts.conf
wineserver --kill 2>/dev/null
wineserver --persistent
wineboot --init
bash "$(dirname "${BASH_SOURCE[0]}")/wine-fonts.sh"
# A program that asks for the desktop window starts the desktop process and waits for it.
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
