#!/usr/bin/env bash
# Runs the cross-built suite in BUILD_DIR under Wine, with Wine's state kept inside the build tree.
# The Wine server, Wine's own services and its desktop process are started before ctest and
# stopped after it: started by the first test (the desktop by the first that opens a window)
# instead, they would inherit that test's output and hold it open until they time out. Run it on a
# display (make test-windows gives it an Xvfb of its own): the window's tests open real windows.
#
#   scripts/test-windows.sh BUILD_DIR [JOBS [CTEST_OPTION...]]   e.g. ... build-windows 2 -R Window
set -uo pipefail
build=$(cd "${1:?usage: test-windows.sh BUILD_DIR [JOBS [CTEST_OPTION...]]}" && pwd)
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))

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
  echo "test-windows.sh: no DejaVu fonts in $dejavu (run scripts/setup.sh windows)" >&2
  exit 1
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
bash "$(dirname "$0")/wine-fonts.sh"
# A program that asks for the desktop window starts the desktop process and waits for it.
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
# A test that times out runs once more: now and then Wine leaves a window test's process hanging
# at its end (seen at random, once in a few hundred window tests); a real hang times out twice.
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 120 --repeat after-timeout:2 "$@"
status=$?
wineserver --kill
exit $status
