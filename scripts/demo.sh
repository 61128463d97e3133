#!/usr/bin/env bash
# `make demo`: a simulated PA device on 127.0.0.1:8080 for as long as the window is open.
#
#   scripts/demo.sh BUILD_DIR [PADEVICE_OPTION...]
set -euo pipefail
build=$1
shift

"$build/src/padevice/padevice" --listen 127.0.0.1:8080 "$@" &
device=$!
trap 'kill "$device" 2>/dev/null || true; wait "$device" 2>/dev/null || true' EXIT

# A port already in use ends padevice at once; say so instead of opening a window with no device.
sleep 0.5
if ! kill -0 "$device" 2>/dev/null; then
  echo "demo: padevice did not start (is 127.0.0.1:8080 in use?)" >&2
  exit 1
fi
echo "demo: type 127.0.0.1:8080 in \"Ip Address\"; closing the window stops the device."
"$build/src/window/pacommander"
