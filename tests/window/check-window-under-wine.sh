#!/usr/bin/env bash
# The Windows window as an operator meets it: pacommander.exe under Wine, on the display of
# `make test-windows`, driven from outside with the keyboard. Its window opens titled as on Linux,
# the address typed over the selected default goes to a padevice.exe on loopback, Send hands it
# the text of the Text box, the "Information" dialog ("Command sent") appears, and closing the
# window ends the process with code 0.
#
# Everything runs in a network namespace of its own that has only loopback, so whatever the window
# were asked to do, nothing could leave this machine. Wine makes a program's sockets in its Wine
# server, so the server runs in that namespace too: the check has a Wine prefix and server of its
# own (the suite's server runs outside the namespace).
#
#   check-window-under-wine.sh PACOMMANDER_EXE PADEVICE_EXE
set -euo pipefail
if [ -z "${PA_IN_OWN_NETWORK:-}" ]; then
  namespace=(unshare --net)
  [ "$(id -u)" -eq 0 ] || namespace=(unshare --net --map-root-user)
  exec env PA_IN_OWN_NETWORK=1 "${namespace[@]}" bash "$0" "$@"
fi
ip link set lo up

window_exe=$1 device_exe=$2
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver --kill 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
wineserver --persistent
wineboot --init >/dev/null 2>&1 || fail "no Wine prefix could be made"
bash "$(dirname "$0")/../../scripts/wine-fonts.sh" || fail "the prefix's font could not be set"
# The desktop process, started now, does not inherit this check's output (see scripts/wine-prefix.sh).
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1

# Polls (every 0.2 s, at most seconds) until the command succeeds.
within() {
  local seconds=$1; shift
  local tries=$((seconds * 5))
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}
windowNamed() { xdotool search --onlyvisible --name "^$1\$" | head -n1 | grep .; }

wine "$device_exe" --listen 127.0.0.1:0 >"$scratch/device.out" 2>&1 &
pids+=($!)
within 60 grep -q '^listening on http://127\.0\.0\.1:[0-9]' "$scratch/device.out" ||
  fail "padevice did not start: $(cat "$scratch/device.out")"
address=$(tr -d '\r' <"$scratch/device.out" | sed -n 's|^listening on http://||p' | head -n1)

wine "$window_exe" &
window_pid=$!
pids+=("$window_pid")
within 60 windowNamed "Test of PA commander" || fail "no window titled \"Test of PA commander\""
main=$(windowNamed "Test of PA commander")
xdotool windowfocus --sync "$main"

# The address box has the focus with its text selected: typing replaces the default address.
# Then the tab order leads from it over Delay, Phone Number and Update to Send; Space presses it.
xdotool type --delay 20 "$address"
xdotool key --delay 50 Tab Tab Tab Tab space

within 30 windowNamed "Information" || {
  for other in Error Pacommander; do
    windowNamed "$other" >/dev/null && fail "the \"$other\" box appeared instead of \"Information\""
  done
  fail "no \"Information\" dialog"
}
# The simulator writes its lines in text mode: CR LF on Windows.
tookText() { tr -d '\r' <"$scratch/device.out" | grep -qx "$address: speak Edit1"; }
within 10 tookText ||
  fail "the device did not take the text \"Edit1\": $(cat "$scratch/device.out")"

# Enter closes the dialog; the focus is back on Send, and two tabs on lies Close.
xdotool windowfocus --sync "$(windowNamed Information)"
xdotool key Return
within 10 bash -c "! xdotool search --onlyvisible --name '^Information\$'" || fail "the dialog stayed open"
xdotool windowfocus --sync "$main"
xdotool key --delay 50 Tab Tab space

for _ in $(seq 1 150); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$window_pid" 2>/dev/null && fail "the window did not end after Close"
status=0
wait "$window_pid" || status=$?
[ "$status" -eq 0 ] || fail "pacommander.exe ended with code $status"
echo "pacommander.exe: window opened, \"Edit1\" sent to $address, \"Information\" shown, exit code 0"
