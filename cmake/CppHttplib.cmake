# cpp-httplib, the simulator's HTTP server, as the target cpp-httplib. On Linux it is Debian's
# library (libcpp-httplib-dev). Debian builds it for Linux only, so a Windows build takes the
# library's single header from Debian's source package instead, unpacked into a cache outside the
# tree by scripts/fetch-httplib.sh and named by PA_HTTPLIB_DIR.
# Its header is compiled into padevice on both systems (on Linux, beside Debian's shared library).
pa_third_party(NAME cpp-httplib PACKAGE libcpp-httplib-dev LICENCE MIT
               TARGETS cpp-httplib PkgConfig::HTTPLIB FILES "usr/include/httplib.h")
if(TARGET cpp-httplib)
  return()
endif()
if(WIN32)
  set(PA_HTTPLIB_DIR "" CACHE PATH "Folder holding cpp-httplib's httplib.h (scripts/fetch-httplib.sh)")
  if(NOT EXISTS "${PA_HTTPLIB_DIR}/httplib.h")
    message(FATAL_ERROR "httplib.h not found in PA_HTTPLIB_DIR='${PA_HTTPLIB_DIR}': "
                        "pass -DPA_HTTPLIB_DIR=$(bash scripts/fetch-httplib.sh)")
  endif()
  add_library(cpp-httplib INTERFACE IMPORTED GLOBAL)
  target_include_directories(cpp-httplib SYSTEM INTERFACE ${PA_HTTPLIB_DIR})
  target_link_libraries(cpp-httplib INTERFACE ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(cpp-httplib ALIAS PkgConfig::HTTPLIB)
endif()
