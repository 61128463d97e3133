# The Debian package (`make package`) and what only a Unix installation carries: a man page for
# each program, the bash completion of pacmd, and beside the copyright file (made by the build:
# packaging/copyright with a stanza per library compiled in) the licence, the notice and the
# third-party notices. The programs themselves, the
# desktop entry and the icons are installed by their own folders.
include(GNUInstallDirs)

set(PA_PACKAGE_NAME pacommander)

# Man pages. padevice's is made at build time from its own --help and --version, so it never falls
# behind; pacmd's is written by hand (its commands, environment, files, exit statuses and examples
# read better so) with the project's version filled in, and a package check holds it to the
# options of `pacmd --help`. The window program reads no command line and has a short page of its
# own.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
set(PA_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(PA_MAN_PAGES)
set(padevice_MAN_NAME "simulate PA devices on this machine")
if(TARGET padevice)
  if(HELP2MAN)
    add_custom_command(
      OUTPUT ${PA_MAN_DIR}/padevice.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PA_MAN_DIR}
      COMMAND ${HELP2MAN} --no-info --name=${padevice_MAN_NAME} --section=1
              --output=${PA_MAN_DIR}/padevice.1 $<TARGET_FILE:padevice>
      COMMAND ${GZIP} -9nf ${PA_MAN_DIR}/padevice.1
      DEPENDS padevice
      COMMENT "Man page of padevice"
      VERBATIM)
    list(APPEND PA_MAN_PAGES ${PA_MAN_DIR}/padevice.1.gz)
  else()
    message(WARNING "help2man not found: no man page for padevice (scripts/setup.sh installs it)")
  endif()
endif()
if(TARGET pacmd)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/pacmd.1.in ${PA_MAN_DIR}/pacmd.1 @ONLY)
  add_custom_command(
    OUTPUT ${PA_MAN_DIR}/pacmd.1.gz
    COMMAND ${GZIP} -9nc ${PA_MAN_DIR}/pacmd.1 > ${PA_MAN_DIR}/pacmd.1.gz
    DEPENDS ${PA_MAN_DIR}/pacmd.1
    COMMENT "Man page of pacmd")
  list(APPEND PA_MAN_PAGES ${PA_MAN_DIR}/pacmd.1.gz)
endif()
if(TARGET pacommander)
  add_custom_command(
    OUTPUT ${PA_MAN_DIR}/pacommander.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PA_MAN_DIR}
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/pacommander.1 > ${PA_MAN_DIR}/pacommander.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/pacommander.1
    COMMENT "Man page of pacommander")
  list(APPEND PA_MAN_PAGES ${PA_MAN_DIR}/pacommander.1.gz)
endif()
if(TARGET pacampus)
  add_custom_command(
    OUTPUT ${PA_MAN_DIR}/pacampus.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PA_MAN_DIR}
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/pacampus.1 > ${PA_MAN_DIR}/pacampus.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/pacampus.1
    COMMENT "Man page of pacampus")
  list(APPEND PA_MAN_PAGES ${PA_MAN_DIR}/pacampus.1.gz)
endif()
add_custom_target(manpages ALL DEPENDS ${PA_MAN_PAGES})
install(FILES ${PA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/pacmd.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pacmd)
# The unit that runs a schedule as a service; installed, never enabled (the package has no
# maintainer scripts).
configure_file(${PROJECT_SOURCE_DIR}/packaging/pacmd-schedule.service.in
               ${PROJECT_BINARY_DIR}/packaging/pacmd-schedule.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/pacmd-schedule.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/NOTICE ${PA_THIRD_PARTY_NOTICES}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PA_PACKAGE_NAME})

# One package with every program; its dependencies are computed from the binaries by
# dpkg-shlibdeps, its version is the project's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "PA Commander developers")
set(CPACK_PACKAGE_CONTACT "PA Commander developers <pacommander@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send settings and speech commands to a PA device over HTTP")
set(CPACK_PACKAGE_DESCRIPTION
    "PA Commander stores a phone number and a delay in a public-address device on
the local network, or hands it a text to speak at once, and tells whether the
device took the command. The package holds the desktop tool (pacommander), the
operators' window for groups of devices (pacampus), the command-line tool for
terminals and scripts (pacmd) and a simulator of such devices for trying them
without hardware (padevice).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's platform plugins (xcb, wayland) are not libraries the program links, so
# dpkg-shlibdeps cannot see them; without them the window cannot start.
if(TARGET pacommander)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
# padevice speaks texts aloud with espeak-ng when asked to and when it is there.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS espeak-ng)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
