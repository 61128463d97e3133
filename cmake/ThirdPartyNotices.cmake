# What the programs contain from others, and the THIRD-PARTY-NOTICES file that says so (for the
# Debian package also the copyright file), made at build time by packaging/third-party-notices.sh
# from Debian's own copyright files of the components.
#
# Every library is registered where it is found (pa_third_party), and the list of a package's
# components is not kept by hand: it follows from what the programs link. A library that a program
# links and that is neither registered nor, outside Windows, a shared library of the system (whose
# Debian package carries its own notice) stops the configuration, so nothing ships without one.
# Libraries are looked up by name first: those found in a folder below (Qt) are registered there,
# as their targets are not seen from the top.

# pa_third_party(NAME name PACKAGE debian-package LICENCE spdx-expression
#                [TARGETS target...] [MATCHING regex] [SYSTEM_LIBRARIES] [ALWAYS]
#                [FILES dep5-pattern] [SECTION file])
# TARGETS and MATCHING name the component's CMake targets, SYSTEM_LIBRARIES claims the plain
# library names (-lws2_32), ALWAYS puts it into every program (the compiler's runtime). FILES gives
# it a stanza in the Debian copyright file; SECTION adds that file after its notice.
function(pa_third_party)
  cmake_parse_arguments(arg "SYSTEM_LIBRARIES;ALWAYS" "NAME;PACKAGE;LICENCE;MATCHING;FILES;SECTION"
                        "TARGETS" ${ARGN})
  if(NOT arg_NAME OR NOT arg_PACKAGE OR NOT arg_LICENCE)
    message(FATAL_ERROR "pa_third_party: NAME, PACKAGE and LICENCE are needed")
  endif()
  string(MAKE_C_IDENTIFIER "${arg_NAME}" id)
  get_property(ids GLOBAL PROPERTY PA_THIRD_PARTY)
  if(NOT id IN_LIST ids)
    set_property(GLOBAL APPEND PROPERTY PA_THIRD_PARTY ${id})
  endif()
  foreach(key NAME PACKAGE LICENCE MATCHING FILES SECTION TARGETS SYSTEM_LIBRARIES ALWAYS)
    set_property(GLOBAL PROPERTY PA_THIRD_PARTY_${id}_${key} "${arg_${key}}")
  endforeach()
endfunction()

# pa_system_library([TARGETS target...] [MATCHING regex]): libraries that come in Debian packages
# of their own, with their own notices, and are not compiled in (the C library's threads, a
# shared Qt): the Debian package depends on them.
function(pa_system_library)
  cmake_parse_arguments(arg "" "MATCHING" "TARGETS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PA_SYSTEM_LIBRARIES ${arg_TARGETS})
  if(arg_MATCHING)
    set_property(GLOBAL APPEND PROPERTY PA_SYSTEM_LIBRARIES_MATCHING "${arg_MATCHING}")
  endif()
endfunction()

# Every program the project ships: the executables of every folder under src.
function(pa_programs_under directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  set(programs)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
  endforeach()
  foreach(subdirectory IN LISTS subdirectories)
    pa_programs_under(${subdirectory} more)
    list(APPEND programs ${more})
  endforeach()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

# The registered component that ITEM (a target or a plain library name) belongs to, or "".
function(_pa_third_party_of item out)
  get_property(ids GLOBAL PROPERTY PA_THIRD_PARTY)
  foreach(id IN LISTS ids)
    get_property(targets GLOBAL PROPERTY PA_THIRD_PARTY_${id}_TARGETS)
    get_property(matching GLOBAL PROPERTY PA_THIRD_PARTY_${id}_MATCHING)
    get_property(system GLOBAL PROPERTY PA_THIRD_PARTY_${id}_SYSTEM_LIBRARIES)
    if(item IN_LIST targets OR (matching AND item MATCHES "${matching}")
       OR (system AND NOT TARGET ${item} AND item MATCHES "^[A-Za-z0-9_.+-]+$"))
      set(${out} ${id} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The components linked into PROGRAM: the project's own libraries are followed through, every
# other library is looked up.
function(_pa_third_party_of_program program out)
  set(queue ${program})
  set(seen)
  set(found)
  get_property(system_libraries GLOBAL PROPERTY PA_SYSTEM_LIBRARIES)
  get_property(system_matching GLOBAL PROPERTY PA_SYSTEM_LIBRARIES_MATCHING)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    _pa_third_party_of("${item}" id)
    if(id)
      list(APPEND found ${id})
      continue()
    endif()
    set(system OFF)
    foreach(regex IN LISTS system_matching)
      if(item MATCHES "${regex}")
        set(system ON)
      endif()
    endforeach()
    if(system OR item IN_LIST system_libraries)
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      get_target_property(imported ${item} IMPORTED)
      get_target_property(type ${item} TYPE)
      if(aliased)
        list(APPEND queue ${aliased})
        continue()
      elseif(NOT imported)
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
          get_target_property(libraries ${item} ${property})
          if(libraries)
            list(APPEND queue ${libraries})
          endif()
        endforeach()
        continue()
      elseif(NOT WIN32 AND type STREQUAL "SHARED_LIBRARY")
        continue()  # linked dynamically: the Debian package depends on the library's own
      endif()
    endif()
    message(FATAL_ERROR "${program} links ${item}, which has no third-party notice: register it "
                        "with pa_third_party() where it is found (cmake/ThirdPartyNotices.cmake)")
  endwhile()
  get_property(ids GLOBAL PROPERTY PA_THIRD_PARTY)
  foreach(id IN LISTS ids)
    get_property(always GLOBAL PROPERTY PA_THIRD_PARTY_${id}_ALWAYS)
    if(always)
      list(APPEND found ${id})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# pa_third_party_notices(TITLE text [DEBIAN_COPYRIGHT head-file])
# Makes ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES at every build (target third_party_notices),
# and with DEBIAN_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright from that head. Sets PA_PROGRAMS (the
# programs shipped) and PA_THIRD_PARTY_NOTICES in the caller.
function(pa_third_party_notices)
  cmake_parse_arguments(arg "" "TITLE;DEBIAN_COPYRIGHT" "" ${ARGN})
  pa_programs_under(${PROJECT_SOURCE_DIR}/src programs)
  set(ids)
  foreach(program IN LISTS programs)
    _pa_third_party_of_program(${program} program_ids)
    foreach(id IN LISTS program_ids)
      list(APPEND ids ${id})
      list(APPEND used_in_${id} ${program}${CMAKE_EXECUTABLE_SUFFIX})
    endforeach()
  endforeach()
  # In the order they were registered, which is the order they are found; the compiler's runtime,
  # in every program, last.
  get_property(registered GLOBAL PROPERTY PA_THIRD_PARTY)
  set(last)
  foreach(id IN LISTS registered)
    get_property(always GLOBAL PROPERTY PA_THIRD_PARTY_${id}_ALWAYS)
    if(always)
      list(REMOVE_ITEM registered ${id})
      list(APPEND last ${id})
    endif()
  endforeach()
  set(lines "")
  foreach(id IN LISTS registered last)
    if(NOT id IN_LIST ids)
      continue()
    endif()
    foreach(key NAME PACKAGE LICENCE FILES SECTION)
      get_property(${key} GLOBAL PROPERTY PA_THIRD_PARTY_${id}_${key})
    endforeach()
    list(JOIN used_in_${id} ", " used_in)
    string(APPEND lines "${NAME}|${PACKAGE}|${LICENCE}|${used_in}|${FILES}|${SECTION}\n")
  endforeach()
  set(components ${PROJECT_BINARY_DIR}/third-party-components.txt)
  file(CONFIGURE OUTPUT ${components} CONTENT "${lines}" @ONLY)

  set(notices ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES)
  set(command bash ${PROJECT_SOURCE_DIR}/packaging/third-party-notices.sh)
  set(byproducts ${notices})
  if(arg_DEBIAN_COPYRIGHT)
    list(APPEND command --copyright ${arg_DEBIAN_COPYRIGHT} ${PROJECT_BINARY_DIR}/copyright)
    list(APPEND byproducts ${PROJECT_BINARY_DIR}/copyright)
  endif()
  # Made at every build, cheaply, so that what a build ships is what Debian states today.
  add_custom_target(third_party_notices ALL
    COMMAND ${command} ${components} ${arg_TITLE} ${notices}
    BYPRODUCTS ${byproducts}
    COMMENT "Third-party notices"
    VERBATIM)
  set(PA_PROGRAMS ${programs} PARENT_SCOPE)
  set(PA_THIRD_PARTY_NOTICES ${notices} PARENT_SCOPE)
endfunction()

# The Windows programs are linked -static (cmake/mingw-w64-x86_64.cmake): the compiler's runtime,
# the C runtime's start-up code, winpthreads and the import libraries of the system's DLLs come
# into every one of them.
if(WIN32)
  pa_third_party(NAME "GCC runtime libraries (libgcc, libstdc++)" PACKAGE g++-mingw-w64-x86-64-posix
                 LICENCE "GPL-3.0-or-later WITH GCC-exception-3.1" ALWAYS)
  pa_third_party(NAME "MinGW-w64 runtime (C runtime, winpthreads, import libraries)"
                 PACKAGE mingw-w64-x86-64-dev
                 LICENCE "ZPL-2.1, MIT (winpthreads) and the others listed in its notice"
                 TARGETS Threads::Threads SYSTEM_LIBRARIES ALWAYS)
endif()
