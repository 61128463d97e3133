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
# Windows always has a window manager, and Wine's X11 driver waits for one: on a bare display it
# waited 2 s at every window it hid (a test that closes ten dialogs, 20 s). Openbox, with only its
# packaged settings, manages the display for the suite's length; the command it runs once it has
# started tells the suite to go on (waited for ten seconds at most).
if ! command -v openbox >/dev/null; then
  echo "test-windows.sh: no window manager (run scripts/setup.sh windows)" >&2
  exit 1
fi
rm -f "$build/openbox-ready"
openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml --startup "touch '$build/openbox-ready'" \
  >"$build/openbox.log" 2>&1 &
window_manager=$!
trap 'kill "$window_manager" 2>/dev/null' EXIT
for ((tenth = 0; tenth < 100; tenth++)); do
  [ -e "$build/openbox-ready" ] && break
  sleep 0.1
done
[ -e "$build/openbox-ready" ] || echo "test-windows.sh: the window manager did not start" \
  "(see $build/openbox.log); the window tests will be slower" >&2
source "$(dirname "$0")/wine-prefix.sh" "$build" || exit 1
# A test that times out runs once more: now and then Wine leaves a window test's process hanging
# at its end (once in several hundred window tests; not seen in 572 on 2026-12-18, once among 204
# with Wine placing its windows itself); a real hang times out twice. wine-watch.sh writes the
# stacks of a hung test into its output, for the next one seen.
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 120 --repeat after-timeout:2 "$@"
status=$?
wineserver --kill
exit $status
