# What Explorer shows of each Windows program: the project's icon and a version resource with the
# project's version; the window also gets its application manifest.
#
#   pa_add_windows_resources(TARGET "Description" [MANIFEST file])

# One .ico of every icon size, packed from the project's PNG icons by icotool (icoutils). The
# largest stays PNG inside the .ico, as Windows expects of 256-pixel icons.
find_program(PA_ICOTOOL icotool REQUIRED)
set(PA_WINDOWS_ICON ${PROJECT_BINARY_DIR}/resources/pacommander.ico)
set(pa_icon_pngs)
set(pa_icotool_inputs)
foreach(size IN LISTS PA_ICON_SIZES)
  set(png ${PROJECT_SOURCE_DIR}/resources/pacommander-${size}.png)
  list(APPEND pa_icon_pngs ${png})
  if(size GREATER_EQUAL 256)
    list(APPEND pa_icotool_inputs --raw=${png})
  else()
    list(APPEND pa_icotool_inputs ${png})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${PA_WINDOWS_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resources
  COMMAND ${PA_ICOTOOL} --create --output=${PA_WINDOWS_ICON} ${pa_icotool_inputs}
  DEPENDS ${pa_icon_pngs}
  COMMENT "Windows icon of every size"
  VERBATIM)
add_custom_target(pa_windows_icon DEPENDS ${PA_WINDOWS_ICON})

function(pa_add_windows_resources target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "MANIFEST" "")
  set(PA_RC_NAME ${target})
  set(PA_RC_DESCRIPTION "${description}")
  set(PA_RC_ICON ${PA_WINDOWS_ICON})
  set(PA_RC_MANIFEST "")
  if(arg_MANIFEST)
    # 1 is the manifest of a program, 24 the manifest resource type.
    set(PA_RC_MANIFEST "1 24 \"${arg_MANIFEST}\"")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${PA_WINDOWS_ICON};${arg_MANIFEST}")
  add_dependencies(${target} pa_windows_icon)
endfunction()
