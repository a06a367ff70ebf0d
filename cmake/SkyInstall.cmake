# Install rules, the manual pages and the Debian package.
#
#   cmake --install build/release --prefix /tmp/root/usr
#   cpack --config build/release/CPackConfig.cmake -B /tmp/pkg     # -> skylanterncapture_<v>_<arch>.deb
include(GNUInstallDirs)

# The programs: the helper, the reference host and the painter that draws test
# content (a host developer's tools belong with the helper they drive).
foreach(program SkylanternCapture skylantern-host skylantern-painter)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages: roff sources under docs/man, the version filled in at
# configure time, compressed as Debian installs them. The uncompressed pages
# stay in <build>/man for `man -l`.
find_program(SKY_GZIP gzip REQUIRED)
set(SKY_MAN_PAGES SkylanternCapture.1 skylantern-host.1)
set(sky_man_outputs)
foreach(page IN LISTS SKY_MAN_PAGES)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${SKY_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/man/${page}
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND sky_man_outputs ${PROJECT_BINARY_DIR}/man/${page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${sky_man_outputs})

# The Debian package. Depends: the shared libraries the programs link, as
# dpkg-shlibdeps finds them (runtime packages only: no -dev package, no test
# tool). Recommends: what only some jobs reach at run time. Audio needs a
# PulseAudio server, which PipeWire's Pulse server also provides; the input
# source toggle needs the IBus daemon (its client library is linked, so that
# one is a dependency); the cursor names come from a cursor theme's images.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skylanterncapture)
set(CPACK_PACKAGE_VENDOR "SkylanternCapture")
set(CPACK_PACKAGE_CONTACT "SkylanternCapture developers <skylantern@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen, audio and desktop helper for remote-desktop hosts")
set(CPACK_PACKAGE_DESCRIPTION
    "A child process for remote-desktop hosts: streams one X11 display as low-latency\n"
    "H.264 (and the system audio) in framed messages paced by the host, reports\n"
    "cursor shapes, and reads and writes the clipboard. Includes the reference host\n"
    "skylantern-host.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, ibus, adwaita-icon-theme")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ibus-hangul")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
