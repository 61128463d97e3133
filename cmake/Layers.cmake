# The layers and rooms of src/, kept by the build: each folder names the folders its files may
# include from (besides its own), and configuring stops at the first include that reaches
# elsewhere, naming the file and the line. A folder that needs another names it, on purpose.
#
#   pa_allowed_includes(FOLDER [ALLOWED_FOLDER...])     folders relative to src/
function(pa_allowed_includes folder)
  set(allowed ${folder} ${ARGN})
  file(GLOB files ${PROJECT_SOURCE_DIR}/src/${folder}/*.h ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"(.*)/[^/]*\".*" "\\1" included "${line}")
      if(NOT included IN_LIST allowed)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
        message(FATAL_ERROR "${shown}: ${line}\n  src/${folder} may include only from: ${allowed}")
      endif()
    endforeach()
  endforeach()
endfunction()
