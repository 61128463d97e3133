#!/usr/bin/env bash
# Runs the cross-built suite in BUILD_DIR under Wine, with Wine's state kept inside the build tree.
# The Wine server and Wine's own services are started before ctest and stopped after it: started
# by the first test instead, they would hold ctest's output open until they time out. Run it on a
# display (make test-windows gives it an Xvfb of its own): the window's tests open real windows.
#
#   scripts/test-windows.sh BUILD_DIR [JOBS]
set -uo pipefail
build=$(cd "${1:?usage: test-windows.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-2}

# No desktop menu entries, no offers to download .NET or a browser engine, no debug output.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
wineserver --kill 2>/dev/null
wineserver --persistent
wineboot --init
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 120
status=$?
wineserver --kill
exit $status
