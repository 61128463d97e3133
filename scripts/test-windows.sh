#!/usr/bin/env bash
# Runs the cross-built suite in BUILD_DIR under Wine, in the Wine prefix that wine-prefix.sh
# prepares inside the build tree. Run it on a display (make test-windows gives it an Xvfb of its
# own): the window's tests open real windows.
#
#   scripts/test-windows.sh BUILD_DIR [JOBS [CTEST_OPTION...]]   e.g. ... build-windows 2 -R Window
set -uo pipefail
build=$(cd "${1:?usage: test-windows.sh BUILD_DIR [JOBS [CTEST_OPTION...]]}" && pwd)
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
source "$(dirname "$0")/wine-prefix.sh" "$build" || exit 1
# A test that times out runs once more: now and then Wine leaves a window test's process hanging
# at its end (once in several hundred window tests; not seen in 572 on 2026-12-18, once among 204
# with Wine placing its windows itself); a real hang times out twice. wine-watch.sh writes the
# stacks of a hung test into its output, for the next one seen.
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 120 --repeat after-timeout:2 "$@"
status=$?
wineserver --kill
exit $status
