# How the project's own targets build quickly, in one place: unity batches, and debugging
# information only where a run reads it. Included from the top-level CMakeLists before any target
# is defined.

# Unity builds: a target's sources are compiled a few at a time as one unit, so that the headers
# they share are read once per batch rather than once per file. A source that cannot share a unit
# (a name of its own that clashes with another source's, a system header's macros) is marked next
# to its target:
#   set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
option(PA_UNITY_BUILD "Compile each target's sources in batches of a few (unity build)" ON)
set(CMAKE_UNITY_BUILD ${PA_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# Debugging information: none by default, since no run reads it (the packages strip the programs
# anyway); line tables in the sanitized build, whose reports name file and line; full with
# PA_DEBUG_INFO=full, for a debugger.
if(PA_SANITIZE)
  set(pa_default_debug_info lines)
else()
  set(pa_default_debug_info none)
endif()
set(PA_DEBUG_INFO ${pa_default_debug_info} CACHE STRING "Debugging information: none, lines or full")
set_property(CACHE PA_DEBUG_INFO PROPERTY STRINGS none lines full)
foreach(language C CXX)
  foreach(config DEBUG RELWITHDEBINFO)
    string(REGEX REPLACE "(^| )-g[0-9]*( |$)" " " CMAKE_${language}_FLAGS_${config}
           "${CMAKE_${language}_FLAGS_${config}}")
  endforeach()
endforeach()
if(PA_DEBUG_INFO STREQUAL "full")
  add_compile_options(-g)
elseif(PA_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)
elseif(NOT PA_DEBUG_INFO STREQUAL "none")
  message(FATAL_ERROR "PA_DEBUG_INFO is none, lines or full, not \"${PA_DEBUG_INFO}\"")
endif()

# The tests' own code (fixtures, the fake device, GoogleTest and its assertions) only drives the
# programs' code, which keeps the build type's optimisation, the shipped one. Optimised for
# debugging (-Og), a test file compiles in well under half the time of -O2, most of all under the
# sanitizers, whose checks each assertion multiplies; the suites run no slower. Applied in tests/.
set(PA_TEST_CODE_OPTIMIZATION -Og CACHE STRING
    "Optimisation of the tests' own code (empty: the build type's, as for the programs)")
