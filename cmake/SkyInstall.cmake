# Install rules, the manual pages, the documents and the Debian packages.
#
#   cmake --install build/release --prefix /tmp/root/usr --strip
#   cpack --config build/release/CPackConfig.cmake -B /tmp/pkg
#     -> skylanterncapture_<v>_<arch>.deb, skylanterncapture-tools_<v>_<arch>.deb
#
# Two components, one package each: "helper" (the helper, the reference host,
# their manual pages and documents) and "tools" (the test painter, which
# paints over the whole display and so stays out of the main package).
include(GNUInstallDirs)

set(SKY_PACKAGE skylanterncapture)
set(SKY_TOOLS_PACKAGE skylanterncapture-tools)
# Where the package puts the documents, named by the manual pages.
set(SKY_INSTALLED_DOC_DIR /usr/share/doc/${SKY_PACKAGE})

find_program(SKY_GZIP gzip REQUIRED)
# sky_gzip(<file> <output variable>): <file>.gz in the build tree, made as
# Debian compresses manual pages and changelogs (gzip -9n: no name, no time).
function(sky_gzip file out)
  get_filename_component(name ${file} NAME)
  set(gz ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND ${SKY_GZIP} -9 -n -c ${file} > ${gz}
    DEPENDS ${file}
    COMMENT "Compressing ${name}")
  set(${out} ${gz} PARENT_SCOPE)
endfunction()

# The programs. With --strip (and in the packages) the notes of the compiler
# that strip leaves behind go too.
function(sky_install_program program component)
  if(NOT TARGET ${program})
    return()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()
sky_install_program(SkylanternCapture helper)
sky_install_program(skylantern-host helper)
sky_install_program(skylantern-painter tools)

# Manual pages: roff sources under docs/man, the version and the documents'
# place filled in at configure time. The uncompressed pages stay in
# <build>/man for `man -l`.
set(sky_compressed)
foreach(entry SkylanternCapture.1:helper skylantern-host.1:helper skylantern-painter.1:tools)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 page)
  list(GET entry 1 component)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  sky_gzip(${PROJECT_BINARY_DIR}/man/${page} gz)
  list(APPEND sky_compressed ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# The documents of each package: its copyright (machine-readable) and the
# project's changelog (Debian's format; compressed, as a native package has
# it); the main package also the README and the protocol.
sky_gzip(${PROJECT_SOURCE_DIR}/docs/package/changelog changelog_gz)
list(APPEND sky_compressed ${changelog_gz})
add_custom_target(compressed_docs ALL DEPENDS ${sky_compressed})
foreach(entry ${SKY_PACKAGE}:helper ${SKY_TOOLS_PACKAGE}:tools)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 package)
  list(GET entry 1 component)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/package/copyright ${changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/PROTOCOL.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${SKY_PACKAGE} COMPONENT helper)

# The Debian packages. The maintainer is the one who signed the changelog's
# latest entry. Depends: the shared libraries the programs link, as
# dpkg-shlibdeps finds them (runtime packages only: no -dev package, no test
# tool). Recommends: what only some jobs reach at run time. Audio needs a
# PulseAudio server, which PipeWire's Pulse server also provides; the input
# source toggle needs the IBus daemon (its client library is linked, so that
# one is a dependency); the cursor names come from a cursor theme's images.
# Wayland desktops other than GNOME are captured through the desktop portal.
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/package/changelog sky_signature REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" sky_maintainer "${sky_signature}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${SKY_PACKAGE})
set(CPACK_PACKAGE_VENDOR "SkylanternCapture")
set(CPACK_PACKAGE_CONTACT "${sky_maintainer}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL helper tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_HELPER_PACKAGE_NAME ${SKY_PACKAGE})
set(CPACK_DEBIAN_HELPER_DESCRIPTION
    "screen, audio and desktop helper for remote-desktop hosts\n"
    "A child process that a remote-desktop host starts, one per job, and talks\n"
    "to over standard input and output. It streams one display as low-latency\n"
    "H.264, with the system audio, in framed messages paced by the host: on X11,\n"
    "or on a GNOME Wayland desktop through GNOME's screen-cast API or the\n"
    "desktop portal and PipeWire. It also reports cursor shapes, reads and\n"
    "writes the clipboard, finds the file manager's folder, toggles Korean and\n"
    "Latin keyboard input, and answers the screen-recording permission.\n"
    "Includes the reference host skylantern-host and the protocol.")
string(JOIN "" CPACK_DEBIAN_HELPER_DESCRIPTION ${CPACK_DEBIAN_HELPER_DESCRIPTION})
set(CPACK_DEBIAN_HELPER_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, ibus, adwaita-icon-theme")
set(CPACK_DEBIAN_HELPER_PACKAGE_SUGGESTS "ibus-hangul, xdg-desktop-portal")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${SKY_TOOLS_PACKAGE})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "test content painter for SkylanternCapture\n"
    "skylantern-painter paints known content over the whole root window of an\n"
    "X display (full motion, a moving box, a still or blinking picture, or\n"
    "timed single changes), for testing a host of SkylanternCapture and for\n"
    "measuring a capture. It draws beneath every window until it is killed:\n"
    "meant for a virtual display such as Xvfb, not a desktop in use.")
string(JOIN "" CPACK_DEBIAN_TOOLS_DESCRIPTION ${CPACK_DEBIAN_TOOLS_DESCRIPTION})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "${SKY_PACKAGE}, xvfb")
include(CPack)
