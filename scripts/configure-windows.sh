#!/usr/bin/env bash
# Configures the Windows cross build (MinGW-w64) of every program in BUILD_DIR. The window links
# a static Qt and the simulator cpp-httplib's header; both come from caches outside the tree,
# made the first time by build-qt-mingw.sh and fetch-httplib.sh.
#
#   scripts/configure-windows.sh BUILD_DIR [CMAKE_OPTION...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: configure-windows.sh BUILD_DIR [CMAKE_OPTION...]}
shift

httplib=$(bash "$root/scripts/fetch-httplib.sh")
qt=$(bash "$root/scripts/build-qt-mingw.sh")
toolchain=$qt/lib/cmake/Qt6/qt.toolchain.cmake

# CMake keeps the toolchain of a build directory's first configuration: one configured with
# another (an older Qt, or none) starts afresh.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$build/CMakeCache.txt"; then
  echo "configure-windows.sh: $build was configured with another toolchain; configuring afresh"
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

# Qt's toolchain file loads the project's own (the compilers, static linking and Wine to run the
# tests) in place of the one Qt was built with.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DPA_HTTPLIB_DIR="$httplib" "$@"
