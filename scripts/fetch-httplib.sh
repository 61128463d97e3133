#!/usr/bin/env bash
# Brings cpp-httplib's header for the simulator's Windows build. Debian builds cpp-httplib as a
# library for Linux only, but the library is a single header upstream, and Debian's source package
# carries it: the source at the version of the host's libcpp-httplib-dev is unpacked once into a
# cache outside the tree and reused.
#
#   scripts/fetch-httplib.sh       prints the folder that holds httplib.h on standard output
#
# PA_CACHE_DIR moves the cache (default: ${XDG_CACHE_HOME:-$HOME/.cache}/pacommander).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec 3>&1 1>&2

version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "fetch-httplib.sh: libcpp-httplib-dev is not installed (run scripts/setup.sh build)" >&2
  exit 1
fi
cache=${PA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pacommander}
dir=$cache/cpp-httplib-$version
if [ -f "$dir/httplib.h" ]; then
  echo "$dir" >&3
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/debian-source.sh" cpp-httplib "$version" "$work/src"
mkdir -p "$cache"
rm -rf "$dir.partial"
mkdir "$dir.partial"
cp "$work/src/httplib.h" "$work/src/LICENSE" "$dir.partial/"
mv "$dir.partial" "$dir"
echo "$dir" >&3
