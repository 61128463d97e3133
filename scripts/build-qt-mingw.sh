#!/usr/bin/env bash
# Builds the static Qt for 64-bit Windows that the window's cross build links against, from the
# source of Debian's own qt6-base at the version of the host's Qt tools (moc, uic and rcc run on
# this machine and must match it), and installs it into a cache outside the tree. A cache that is
# there and complete is reused as it is; one that is missing or was left half-built is built anew.
#
#   scripts/build-qt-mingw.sh          prints the Qt prefix on standard output, and nothing else
#
# PA_CACHE_DIR moves the cache (default: ${XDG_CACHE_HOME:-$HOME/.cache}/pacommander).
# PA_QT_SOURCE builds the Qt source tree it names instead of Debian's (a modified Qt, to relink the
# programs with it; see THIRD-PARTY-NOTICES), into a cache of its own that is made anew whenever a
# file of the tree is newer than it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Progress goes to standard error, so that callers can take the prefix with $(...).
exec 3>&1 1>&2

host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
if [ -z "$host_version" ]; then
  echo "build-qt-mingw.sh: qt6-base-dev-tools is not installed (run scripts/setup.sh windows)"
  exit 1
fi
upstream=${host_version%%+*}   # 6.4.2+dfsg-10 -> 6.4.2

# Only what the window and its tests need: Core, Gui, Widgets, Concurrent and Test, the windows
# and minimal platform plugins and the Windows styles. Debian's source leaves out wintab, which
# the tablet events and the direct2d plugin need; with OpenGL off the dynamic-GL branch must go
# too. Without direct2d, Gui leaves out the DirectWrite 3 font database that the windows plugin
# would still ask for: the plugin keeps its default (GDI) font database.
qt_options=(
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_freetype=OFF -DFEATURE_icu=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
)
key=$(printf '%s\n' "$host_version" "${qt_options[@]}" | sha256sum | cut -c1-12)
cache=${PA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pacommander}
prefix=$cache/qt6-mingw-$upstream-$key
source_tree=""
if [ -n "${PA_QT_SOURCE:-}" ]; then
  source_tree=$(cd "$PA_QT_SOURCE" && pwd)
  prefix=$cache/qt6-mingw-custom-$(printf '%s\n' "$key" "$source_tree" | sha256sum | cut -c1-12)
  if [ -f "$prefix/.complete" ] &&
     [ -n "$(find "$source_tree" -newer "$prefix/.complete" -print -quit)" ]; then
    rm -f "$prefix/.complete"
  fi
fi

if [ -f "$prefix/.complete" ]; then
  echo "$prefix" >&3
  exit 0
fi

echo "build-qt-mingw.sh: building Qt $upstream for MinGW-w64 into $prefix."
echo "  Debian has no Qt for MinGW, so it is built once from Debian's qt6-base source: about"
echo "  35 minutes on two idle cores. Later builds reuse it."
rm -rf "$prefix" "$prefix.work"
mkdir -p "$prefix.work"
if [ -n "$source_tree" ]; then
  echo "  From the source in $source_tree."
  cp -a "$source_tree" "$prefix.work/src"
else
  bash "$here/debian-source.sh" qt6-base "$host_version" "$prefix.work/src"
fi

# The project's toolchain without its Wine emulator (nothing of Qt's build runs under Wine). It is
# kept in the prefix: Qt's own toolchain file loads it from there.
sed '/CROSSCOMPILING_EMULATOR\|find_program(PA_WINE/d' "$here/../cmake/mingw-w64-x86_64.cmake" \
  > "$prefix.work/mingw-w64-x86_64.cmake"
mkdir -p "$prefix"
cp "$prefix.work/mingw-w64-x86_64.cmake" "$prefix/mingw-w64-x86_64.cmake"
start=$SECONDS

cmake -S "$prefix.work/src" -B "$prefix.work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  "${qt_options[@]}"
cmake --build "$prefix.work/build" --parallel "$(nproc)"
cmake --install "$prefix.work/build"
rm -rf "$prefix.work"
echo "built in $(( (SECONDS - start) / 60 )) min; $(du -sh "$prefix" | cut -f1) in $prefix"
date -u +%FT%TZ > "$prefix/.complete"
echo "$prefix" >&3
