# Installation and the Debian package (cpack -G DEB in the build folder).
#
#   cmake --install <build> --prefix <dir>   installs into <dir>/bin, <dir>/share
#   cd <build> && cpack                       builds tilora_<version>_<arch>.deb
#
# The package holds the window program (when it is built), the companion
# tilora-lpt, a desktop entry and the command it runs, the bell icon, a systemd
# user unit that runs the program in the graphical session (and one that starts
# it again a minute after it failed), the udev rule for HID relay boards, a udev
# rule that lowers every parallel port's data lines at boot, a modules-load.d
# file that loads ppdev at boot (without it /dev/parportN does not exist), the
# manual pages, the copyright file and changelog Debian asks of a package, and
# maintainer scripts that end every running copy before removal and restart the
# running units after an upgrade.
include(GNUInstallDirs)

if(TARGET tilora)
  install(TARGETS tilora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET tilora-lpt)
  install(TARGETS tilora-lpt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tilora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The HID relay boards for the logged-in user (udev reads /usr/lib/udev/rules.d).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-tilora-relays.rules DESTINATION lib/udev/rules.d)

# The unit, the menu entry and the maintainer scripts name the programs where
# the package puts them (/usr/bin, /usr/libexec/tilora).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(TILORA_UNIT_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
set(TILORA_MENU_COMMAND ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tilora/tilora-menu)

# The menu entry runs tilora-menu, which brings up the copy that runs (or starts
# the unit) rather than a second copy in whatever folder the menu starts in.
configure_file(${PROJECT_SOURCE_DIR}/packaging/tilora.desktop.in ${PROJECT_BINARY_DIR}/packaging/tilora.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/tilora-menu.in ${PROJECT_BINARY_DIR}/packaging/tilora-menu @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(FILES ${PROJECT_BINARY_DIR}/packaging/tilora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/tilora-menu DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tilora)

# The maintainer scripts: on removal every running copy ends and the bell line
# is left low, an upgrade restarts the running units on the new programs, a
# purge removes the units' enable links. The code they share goes into each.
file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/users.sh TILORA_MAINTAINER_SHARED)
string(STRIP "${TILORA_MAINTAINER_SHARED}" TILORA_MAINTAINER_SHARED)
string(CONFIGURE "${TILORA_MAINTAINER_SHARED}" TILORA_MAINTAINER_SHARED @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
foreach(script prerm postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${PROJECT_BINARY_DIR}/packaging/debian/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/debian/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/tilora.service.in ${PROJECT_BINARY_DIR}/packaging/tilora.service @ONLY)
if(TARGET tilora)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/tilora.service ${PROJECT_SOURCE_DIR}/packaging/tilora-retry.service
          DESTINATION lib/systemd/user)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/modules-load.conf DESTINATION lib/modules-load.d RENAME tilora.conf)
# The bell line low from power-on: run as root by udev when a port appears.
if(TARGET tilora-lpt)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/60-tilora-line-off.rules.in
                 ${PROJECT_BINARY_DIR}/packaging/60-tilora-line-off.rules @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/60-tilora-line-off.rules DESTINATION lib/udev/rules.d)
endif()

# The manual pages (in Russian, like the programs) and the changelog, gzip'ed
# without a time stamp so that two builds give the same bytes.
if(NOT WIN32)
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
  if(NOT changelog_head MATCHES "^tilora \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog does not begin with version ${PROJECT_VERSION}: ${changelog_head}")
  endif()
  find_program(TILORA_GZIP gzip REQUIRED)
  set(compressed)
  macro(tilora_gzip source output)
    add_custom_command(OUTPUT ${output}
      COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$2\"" ${TILORA_GZIP} ${source} ${output}
      DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${output})
  endmacro()
  set(doc_dir ${PROJECT_BINARY_DIR}/packaging/doc)
  tilora_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${doc_dir}/changelog.gz)
  install(FILES ${doc_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tilora)
  foreach(program tilora tilora-lpt)
    if(TARGET ${program})
      configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${program}.1.in ${doc_dir}/${program}.1 @ONLY)
      tilora_gzip(${doc_dir}/${program}.1 ${doc_dir}/${program}.1.gz)
      install(FILES ${doc_dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
  add_custom_target(tilora_package_docs ALL DEPENDS ${compressed})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tilora)
set(CPACK_PACKAGE_VENDOR "Tilora")
set(CPACK_PACKAGE_CONTACT "Tilora maintainers <maintainers@tilora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "School bell controller on the parallel port")
# One line of the extended description each (Debian's limit is 80 columns).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Rings a school's bells by a weekly timetable through a relay on the eight\n"
       "data lines of a PC parallel port, or through a USB, serial or GPIO relay.\n"
       "Includes tilora-lpt, a command-line wiring test for the bell line, which\n"
       "also lowers every parallel port's data lines at boot.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries themselves when dpkg-shlibdeps
# (dpkg-dev) is there; otherwise they are stated by hand.
find_program(TILORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TILORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(TARGET tilora)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgpiod2, libqt6widgets6 (>= 6.4), libqt6multimedia6 (>= 6.4), libpulse0")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgpiod2")
endif()
# The bell sound decodes OGG and MP3 files through GStreamer's plug-ins; the
# desktop notifications reach the unit through the user manager's session bus;
# the bell line's thread gets its real-time priority from rtkit.
if(TARGET tilora)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, dbus-user-session, rtkit")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
