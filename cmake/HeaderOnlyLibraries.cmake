# CLI11 (options), nlohmann-json (JSON) and toml++ (schedule files) from Debian, all used as headers
# only (Debian also builds toml++ as a shared library; the header-only form keeps the programs
# self-contained and is the same on Windows). A cross build looks
# for packages only under its own root, where Debian installs neither, so there the build
# machine's headers are used, each from a folder of its own rather than the whole /usr/include.
find_package(Threads REQUIRED)
find_package(CLI11 CONFIG QUIET)
find_package(nlohmann_json CONFIG QUIET)

function(pa_header_only_library target header_dir)
  if(TARGET ${target})
    return()
  endif()
  set(found_dir /usr/include/${header_dir})
  if(NOT EXISTS ${found_dir})
    message(FATAL_ERROR "${target}: ${found_dir} not found (run scripts/setup.sh build)")
  endif()
  set(shim ${CMAKE_BINARY_DIR}/header-only/${target})
  string(REPLACE "::" "_" shim ${shim})
  file(MAKE_DIRECTORY ${shim})
  file(CREATE_LINK ${found_dir} ${shim}/${header_dir} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${shim})
endfunction()

pa_header_only_library(CLI11::CLI11 CLI)
pa_header_only_library(nlohmann_json::nlohmann_json nlohmann)
pa_header_only_library(tomlplusplus::tomlplusplus toml++)
pa_third_party(NAME toml++ PACKAGE libtomlplusplus-dev LICENCE MIT
               TARGETS tomlplusplus::tomlplusplus FILES "usr/include/toml++/*")
pa_third_party(NAME CLI11 PACKAGE libcli11-dev LICENCE BSD-3-Clause
               TARGETS CLI11::CLI11 FILES "usr/include/CLI/*")
pa_third_party(NAME nlohmann-json PACKAGE nlohmann-json3-dev LICENCE MIT
               TARGETS nlohmann_json::nlohmann_json FILES "usr/include/nlohmann/*")

# The threads: on Linux the C library's own; on Windows winpthreads, linked in with the rest of
# the MinGW-w64 runtime (cmake/ThirdPartyNotices.cmake, the toolchain's components).
if(NOT WIN32)
  pa_system_library(TARGETS Threads::Threads)
endif()
