#!/usr/bin/env bash
# Tries the Windows installer that `make windows` packed (cpack in BUILD_DIR) under Wine, as a user
# would, in a Wine prefix of its own that it removes again: its licence page shows the Apache
# License and its pages the project's name and version; a silent install puts the programs,
# the README, the licence, the notice and the third-party notices under Program Files with
# Start-menu entries for the windows and an uninstall record; the installed programs are stripped and
# import no MinGW or Qt DLL; the installed pacmd.exe runs; the silent uninstall removes every file,
# the entry and the record.
#   check-windows-installer.sh BUILD_DIR VERSION PROGRAM...   (the programs as built, to be packed)
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }

installer=$build/pacommander-$version-win64.exe
[ -f "$installer" ] || fail "no installer $installer: run cpack in $build (make windows)"
for program in "$@"; do
  [ "$installer" -nt "$program" ] ||
    fail "the installer is older than $program: run cpack in $build again (make windows)"
done

# What the pages show, from the script the installer was made from.
script=$build/_CPack_Packages/win64/NSIS/project.nsi
[ -f "$script" ] || fail "no $script: run cpack in $build (make windows)"
licence_page=$(sed -n 's/^[[:space:]]*!insertmacro MUI_PAGE_LICENSE "\(.*\)"[[:space:]]*$/\1/p' "$script")
[ -n "$licence_page" ] || fail "the installer has no licence page"
cmp -s "$licence_page" "$(dirname "$0")/../../LICENSE" || fail "the licence page is not LICENSE"
grep -qxE "[[:space:]]*BrandingText ['\"]PA Commander ${version//./\\.}['\"]" "$script" ||
  fail "the installer's branding is not \"PA Commander $version\": $(grep BrandingText "$script")"

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap 'wineserver --kill 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || fail "no Wine prefix could be made"

folder="$WINEPREFIX/drive_c/Program Files/PA Commander"
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PA Commander'
shortcuts() { find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name "${1:-PA Commander}.lnk" 2>/dev/null; }

timeout 120 wine "$installer" /S || fail "the silent install failed"
for file in pacommander.exe pacampus.exe pacmd.exe padevice.exe README.md LICENSE NOTICE THIRD-PARTY-NOTICES \
  Uninstall.exe; do
  [ -f "$folder/$file" ] || fail "$file is not in Program Files\\PA Commander: $(ls "$folder" 2>&1)"
done
source=$(cd "$(dirname "$0")/../.." && pwd)
for file in LICENSE NOTICE; do
  cmp -s "$folder/$file" "$source/$file" || fail "the installed $file is not the project's"
done
cmp -s "$folder/THIRD-PARTY-NOTICES" "$build/THIRD-PARTY-NOTICES" ||
  fail "the installed THIRD-PARTY-NOTICES is not the build's"
[ -n "$(shortcuts)" ] || fail "no Start-menu entry \"PA Commander\""
[ -n "$(shortcuts "PA Campus")" ] || fail "no Start-menu entry \"PA Campus\""
wine reg query "$uninstallKey" >/dev/null 2>&1 || fail "no uninstall record"

objdump=x86_64-w64-mingw32-objdump
for program in pacommander.exe pacampus.exe pacmd.exe padevice.exe; do
  headers=$("$objdump" -h "$folder/$program") || fail "$program is no Windows executable"
  ! grep -q '\.debug_' <<<"$headers" || fail "$program is shipped with its debugging sections"
  dlls=$("$objdump" -p "$folder/$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$dlls" ] || fail "$program imports no DLL at all"
  foreign=$(grep -iE '^(lib|qt)' <<<"$dlls" || true)
  [ -z "$foreign" ] || fail "$program needs DLLs Windows does not have: $foreign"
done

printf -v expected 'pacmd %s\nLicence: Apache-2.0\n' "$version"
[ "$(timeout 60 wine "$folder/pacmd.exe" --version)"$'\n' = "$expected" ] ||
  fail "the installed pacmd.exe does not run"

# The uninstaller runs from a copy of itself and returns at once; the copy removes the files.
timeout 60 wine "$folder/Uninstall.exe" /S || fail "the silent uninstall failed"
for _ in $(seq 1 150); do
  [ -e "$folder" ] || break
  sleep 0.2
done
[ ! -e "$folder" ] || fail "left behind: $(find "$folder")"
[ -z "$(shortcuts)" ] || fail "the Start-menu entry stayed: $(shortcuts)"
[ -z "$(shortcuts "PA Campus")" ] || fail "the Start-menu entry stayed: $(shortcuts "PA Campus")"
! wine reg query "$uninstallKey" >/dev/null 2>&1 || fail "the uninstall record stayed"
echo "$(basename "$installer"): installs, runs and uninstalls cleanly"
