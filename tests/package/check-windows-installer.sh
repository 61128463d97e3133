#!/usr/bin/env bash
# Builds the Windows installer into a scratch directory and tries it under Wine as a user would:
# a silent install puts the three programs, the README and the licence under Program Files with a
# Start-menu entry for the window, the installed pacmd.exe runs, and the silent uninstall removes
# every file, the entry and the uninstall record again. Run it in the Wine prefix of the Windows
# suite (scripts/test-windows.sh sets WINEPREFIX).
#   check-windows-installer.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set (run the suite through scripts/test-windows.sh)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -G NSIS -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
installer=$scratch/pacommander-$version-win64.exe
[ -f "$installer" ] || fail "no installer named $(basename "$installer"): $(ls "$scratch")"

folder="$WINEPREFIX/drive_c/Program Files/PA Commander"
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PA Commander'
shortcuts() { find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'PA Commander.lnk' 2>/dev/null; }
rm -rf "$folder"

wine "$installer" /S || fail "the silent install failed"
for file in pacommander.exe pacmd.exe padevice.exe README.md LICENSE.txt Uninstall.exe; do
  [ -f "$folder/$file" ] || fail "$file is not in Program Files\\PA Commander"
done
[ -n "$(shortcuts)" ] || fail "no Start-menu entry \"PA Commander\""
wine reg query "$uninstallKey" >/dev/null 2>&1 || fail "no uninstall record"
printf -v expected 'pacmd %s\n' "$version"
[ "$(wine "$folder/pacmd.exe" --version)"$'\n' = "$expected" ] || fail "the installed pacmd.exe does not run"

# The uninstaller runs from a copy of itself and returns at once; the copy removes the files.
wine "$folder/Uninstall.exe" /S || fail "the silent uninstall failed"
for _ in $(seq 1 150); do
  [ -e "$folder" ] || break
  sleep 0.2
done
[ ! -e "$folder" ] || fail "left behind: $(find "$folder")"
[ -z "$(shortcuts)" ] || fail "the Start-menu entry stayed: $(shortcuts)"
! wine reg query "$uninstallKey" >/dev/null 2>&1 || fail "the uninstall record stayed"
echo "$(basename "$installer"): installs, runs and uninstalls cleanly"
