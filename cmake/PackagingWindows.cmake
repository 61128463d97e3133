# The Windows release, made by `make windows` in the build directory with CPack: a ZIP and an
# installer (NSIS) holding the programs, the README, the licence, the notice and the
# third-party notices, all in one folder; and beside them the source they were built from, which
# the notices point to for Qt's LGPL.
#   pacommander-<version>-win64.zip
#   pacommander-<version>-win64.exe   installs under Program Files, adds Start-menu entries for the
#                                     windows and an uninstaller that removes everything again
#   pacommander-<version>-source.tar.gz   (cpack --config CPackSourceConfig.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/NOTICE ${PA_THIRD_PARTY_NOTICES} DESTINATION .)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME pacommander)
set(CPACK_PACKAGE_VENDOR "PA Commander developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send settings and speech commands to a PA device over HTTP")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME "pacommander-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
# The installer's licence page shows the Apache License; CPack wants the file to end in .txt.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt COPYONLY)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)

set(CPACK_PACKAGE_INSTALL_DIRECTORY "PA Commander")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "PA Commander")
set(CPACK_NSIS_PACKAGE_NAME "PA Commander")
set(CPACK_NSIS_DISPLAY_NAME "PA Commander")
# A 64-bit installer for the 64-bit programs: it sees the system's own Program Files and registry
# (a 32-bit one is redirected to their 32-bit views) and runs where the programs run, under a
# 64-bit-only Wine too.
# The line at the foot of every page: the project's name and version, not the installer tool's
# (CPACK_NSIS_BRANDING_TEXT always asks for /TRIM, which NSIS built for Linux refuses).
set(CPACK_NSIS_DEFINES "  Target amd64-unicode\n  BrandingText 'PA Commander ${PROJECT_VERSION}'")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# The Start-menu entries open the windows; the programs lie at the top of the installed folder.
set(CPACK_PACKAGE_EXECUTABLES pacommander "PA Commander" pacampus "PA Campus")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME pacommander.exe)
set(CPACK_NSIS_MUI_ICON ${PA_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${PA_WINDOWS_ICON})
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)

# CPack gets every CPACK_ value as written here (the patterns below keep their backslashes).
set(CPACK_VERBATIM_VARIABLES ON)

# The source: the tree as it stands, without build folders, the fuzzers' work and version control.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "pacommander-${PROJECT_VERSION}-source")
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" source_root "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_root}/\\.git(/|$)" "^${source_root}/build[^/]*/"
    "^${source_root}/fuzz/corpus-work/" "^${source_root}/fuzz/artifacts/" "\\.user$"
    "^${source_root}/compile_commands\\.json$")
# Unlike the zip, the source unpacks into a folder of its own, pacommander-<version>-source.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(CPACK_GENERATOR STREQUAL \"TGZ\")\n  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)\nendif()\n")
include(CPack)
