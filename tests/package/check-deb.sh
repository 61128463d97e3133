#!/usr/bin/env bash
# Builds the Debian package into a scratch directory and checks its name, version, computed
# dependencies and file list.
#   check-deb.sh BUILD_DIR VERSION "PROGRAM..."
set -euo pipefail
source "$(dirname "$0")/install-check.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = pacommander ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Computed by dpkg-shlibdeps: versioned entries for the C library and, with the window, Qt.
grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "no computed dependency on libc6"
if [[ " ${programs[*]} " == *" pacommander "* ]]; then
  grep -Eq '(^|, )libqt6widgets6 \(>= [0-9.~+]+\)' <<<"$depends" ||
    fail "no computed dependency on Qt 6 Widgets"
  grep -Eq '(^|, )qt6-qpa-plugins(,|$| )' <<<"$depends" ||
    fail "no dependency on the window's platform plugins (qt6-qpa-plugins)"
fi

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)
if [ "$files" != "$(expected_files)" ]; then
  diff <(expected_files) <(echo "$files") >&2 || true
  fail "the package's files differ from the expected ones (< expected, > in the package)"
fi
dpkg-deb -x "$deb" "$scratch/unpacked"
check_licence_files "$scratch/unpacked/usr/share/doc/pacommander"
owner=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owner" = root/root ] || fail "files not owned by root: $owner"
echo "$(basename "$deb") holds: ${programs[*]}"
