#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest (the cross build's emulator), watched: a program
# still running after PA_WINE_WATCH seconds (50 unless told: under the 60 s of the window tests)
# gets the stack of every thread of every Wine process written to its standard error, so that a
# hang shows where it hangs. The program keeps this script's process (exec), so ctest's own time
# limit ends it as before; the watch holds none of its output open, so ctest never waits for it.
#
#   scripts/wine-watch.sh PROGRAM.exe [ARGUMENT...]
limit=${PA_WINE_WATCH:-50}
program=$$
(
  exec </dev/null >/dev/null 2>&1
  for ((second = 0; second < limit; second++)); do
    sleep 1
    kill -0 "$program" || exit 0
  done
  {
    echo "wine-watch.sh: ${1##*[/\\]} still runs after $limit s; every Wine thread as it stands" \
      "(x86_64-w64-mingw32-nm -C of the program names its offsets):"
    timeout 30 winedbg --command "bt all"
  } >"/proc/$program/fd/2" 2>&1
) &
exec wine "$@"
