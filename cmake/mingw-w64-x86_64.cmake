# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix threads variant, which
# std::thread needs) and runs the results under Wine.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: the C and C++ runtimes and winpthreads are linked in, so there are
# no MinGW DLLs to ship next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests (and test discovery) run the executables under Wine, watched for a hang.
find_program(PA_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-watch.sh)
