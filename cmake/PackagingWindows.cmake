# The Windows release, made by `make windows` in the build directory with CPack: a ZIP and an
# installer (NSIS) holding the programs, the README and the licence, all in one folder.
#   pacommander-<version>-win64.zip
#   pacommander-<version>-win64.exe   installs under Program Files, adds Start-menu entries for the
#                                     windows and an uninstaller that removes everything again
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME pacommander)
set(CPACK_PACKAGE_VENDOR "PA Commander developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send settings and speech commands to a PA device over HTTP")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME "pacommander-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE.txt)

set(CPACK_PACKAGE_INSTALL_DIRECTORY "PA Commander")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "PA Commander")
set(CPACK_NSIS_PACKAGE_NAME "PA Commander")
set(CPACK_NSIS_DISPLAY_NAME "PA Commander")
# A 64-bit installer for the 64-bit programs: it sees the system's own Program Files and registry
# (a 32-bit one is redirected to their 32-bit views) and runs where the programs run, under a
# 64-bit-only Wine too.
set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# The Start-menu entries open the windows; the programs lie at the top of the installed folder.
set(CPACK_PACKAGE_EXECUTABLES pacommander "PA Commander" pacampus "PA Campus")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME pacommander.exe)
set(CPACK_NSIS_MUI_ICON ${PA_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${PA_WINDOWS_ICON})
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
include(CPack)
