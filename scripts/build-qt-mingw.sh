#!/usr/bin/env bash
# Builds the static Qt for 64-bit Windows that the window's cross build links against, from the
# source of Debian's own qt6-base at the version of the host's Qt tools (moc, uic and rcc run on
# this machine and must match it), and installs it into a cache outside the tree. A cache that is
# there and complete is reused as it is. A build that was interrupted goes on where it stopped: the
# source, once unpacked, and the build folder are kept beside the cache until the install is done.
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

# Only what the two windows and their tests use: Core, Gui, Widgets, Concurrent and Test, the
# windows and minimal platform plugins and the Windows styles.
qt_options=(
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_freetype=OFF -DFEATURE_icu=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  # Debian's source leaves out wintab, which the tablet events and the direct2d plugin need. Without
  # direct2d, Gui leaves out the DirectWrite 3 font database that the windows plugin would still
  # ask for: the plugin keeps its default (GDI) font database.
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  # Images: the icons are PNG, built in; no image format plugin is loaded.
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_movie=OFF -DFEATURE_picture=OFF
  # Documents, printing and desktop integration nothing shows.
  -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF -DFEATURE_textmarkdownreader=OFF
  -DFEATURE_textmarkdownwriter=OFF -DFEATURE_systemtrayicon=OFF -DFEATURE_sessionmanager=OFF
  -DFEATURE_undocommand=OFF -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF
  -DFEATURE_jalalicalendar=OFF -DFEATURE_hijricalendar=OFF
  # Widgets: the windows use labels, line and plain-text edits, buttons, check and radio boxes,
  # spin and combo boxes, group boxes, tabs, a splitter, a menu bar, list and table views, message,
  # input and file dialogs, drawn in the Windows styles. Everything else goes, with the styles
  # nobody draws in (Fusion, style sheets).
  -DFEATURE_style_fusion=OFF -DFEATURE_style_stylesheet=OFF
  -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF -DFEATURE_dockwidget=OFF -DFEATURE_toolbox=OFF
  -DFEATURE_calendarwidget=OFF -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF
  -DFEATURE_fontcombobox=OFF -DFEATURE_progressdialog=OFF -DFEATURE_errormessage=OFF
  -DFEATURE_wizard=OFF -DFEATURE_columnview=OFF -DFEATURE_treewidget=OFF -DFEATURE_listwidget=OFF
  -DFEATURE_tablewidget=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF -DFEATURE_splashscreen=OFF
  -DFEATURE_syntaxhighlighter=OFF -DFEATURE_textbrowser=OFF -DFEATURE_keysequenceedit=OFF
  -DFEATURE_commandlinkbutton=OFF -DFEATURE_datawidgetmapper=OFF
  # Optimised for size (-Os) rather than -O2, and -O3 for Core and Gui: half the compiler's time
  # in code generation, for windows whose speed is the device's and Wine's (see docs/building.md).
  -DFEATURE_optimize_size=ON
)
key=$(printf '%s\n' "$host_version" "${qt_options[@]}" | sha256sum | cut -c1-12)
cache=${PA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pacommander}
prefix=$cache/qt6-mingw-$upstream-$key
source_tree=""
if [ -n "${PA_QT_SOURCE:-}" ]; then
  source_tree=$(cd "$PA_QT_SOURCE" && pwd)
  prefix=$cache/qt6-mingw-custom-$(printf '%s\n' "$key" "$source_tree" | sha256sum | cut -c1-12)
fi
work=$prefix.work
mkdir -p "$cache"

# One build of a cache at a time: a second caller waits for the first and then takes its result.
exec 9>"$prefix.lock"
flock 9

if [ -n "$source_tree" ] && [ -f "$prefix/.complete" ] &&
   [ -n "$(find "$source_tree" -newer "$prefix/.complete" -print -quit)" ]; then
  rm -rf "$prefix" "$work"
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix" >&3
  exit 0
fi

start=$SECONDS
if [ -d "$work/build" ]; then
  echo "build-qt-mingw.sh: going on with the interrupted build of Qt $upstream in $work."
else
  echo "build-qt-mingw.sh: building Qt $upstream for MinGW-w64 into $prefix."
  echo "  Debian has no Qt for MinGW, so it is built once from Debian's qt6-base source: about"
  echo "  25 minutes on two idle cores. Later builds reuse it; an interrupted one goes on."
fi
mkdir -p "$work"

# The source, unpacked once: a fetch that was cut short starts again.
if [ ! -d "$work/src" ]; then
  rm -rf "$work/src.partial"
  if [ -n "$source_tree" ]; then
    echo "  From the source in $source_tree."
    cp -a "$source_tree" "$work/src.partial"
  else
    bash "$here/debian-source.sh" qt6-base "$host_version" "$work/src.partial"
  fi
  mv "$work/src.partial" "$work/src"
  echo "  source ready after $((SECONDS - start)) s"
fi

# The project's toolchain without its Wine emulator (nothing of Qt's build runs under Wine). It is
# kept in the prefix: Qt's own toolchain file loads it from there.
mkdir -p "$prefix"
sed '/CROSSCOMPILING_EMULATOR\|find_program(PA_WINE/d' "$here/../cmake/mingw-w64-x86_64.cmake" \
  > "$work/toolchain.cmake"
cmp -s "$work/toolchain.cmake" "$prefix/mingw-w64-x86_64.cmake" ||
  cp "$work/toolchain.cmake" "$prefix/mingw-w64-x86_64.cmake"

# Configured once; Ninja then takes up the build where it was left.
if [ ! -f "$work/build/build.ninja" ]; then
  cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${qt_options[@]}"
fi
cmake --build "$work/build" --parallel "$(nproc)"
cmake --install "$work/build"
rm -rf "$work"
echo "built in $(( (SECONDS - start) / 60 )) min; $(du -sh "$prefix" | cut -f1) in $prefix"
date -u +%FT%TZ > "$prefix/.complete"
echo "$prefix" >&3
