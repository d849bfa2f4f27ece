# Installation and the Debian package (cpack -G DEB in the build folder).
#
#   cmake --install <build> --prefix <dir>   installs into <dir>/bin, <dir>/share
#   cd <build> && cpack                       builds tilora_<version>_<arch>.deb
#
# The package holds the window program (when it is built), the companion
# tilora-lpt, a desktop entry, the bell icon, a systemd user unit that runs the
# program in the graphical session (and one that starts it again a minute after
# it failed), the udev rule for HID relay boards, and a
# modules-load.d file that loads ppdev at
# boot (without it /dev/parportN does not exist).
include(GNUInstallDirs)

if(TARGET tilora)
  install(TARGETS tilora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET tilora-lpt)
  install(TARGETS tilora-lpt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tilora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tilora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The HID relay boards for the logged-in user (udev reads /usr/lib/udev/rules.d).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-tilora-relays.rules DESTINATION lib/udev/rules.d)

# The unit names the programs where the package puts them (/usr/bin).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(TILORA_UNIT_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/tilora.service.in ${PROJECT_BINARY_DIR}/packaging/tilora.service @ONLY)
if(TARGET tilora)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/tilora.service ${PROJECT_SOURCE_DIR}/packaging/tilora-retry.service
          DESTINATION lib/systemd/user)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/modules-load.conf DESTINATION lib/modules-load.d RENAME tilora.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tilora)
set(CPACK_PACKAGE_VENDOR "Tilora")
set(CPACK_PACKAGE_CONTACT "Tilora maintainers <maintainers@tilora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "School bell controller on the parallel port")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Rings a school's bells by a weekly timetable through a relay on the eight data lines of a PC parallel "
       "port. Includes tilora-lpt, a command-line wiring test for the bell line.")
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
# desktop notifications reach the unit through the user manager's session bus.
if(TARGET tilora)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, dbus-user-session")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
