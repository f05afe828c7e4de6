# Where desktops, software centres and man look for the program: the launcher,
# its icons, the AppStream metainfo and the manual pages, all named after
# SORAFUDA_APP_ID; the licence and changelog; and the .deb that carries them
# with the programs.

find_program(SORAFUDA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(SORAFUDA_HELP2MAN help2man REQUIRED)
find_program(SORAFUDA_GZIP gzip REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
sorafuda_read_changelog(${CMAKE_CURRENT_LIST_DIR}/changelog)

set(SORAFUDA_DESKTOP_DIR ${PROJECT_BINARY_DIR}/desktop)
set(SORAFUDA_DESKTOP_ENTRY ${SORAFUDA_DESKTOP_DIR}/${SORAFUDA_APP_ID}.desktop)
set(SORAFUDA_METAINFO ${SORAFUDA_DESKTOP_DIR}/${SORAFUDA_APP_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorafuda.desktop.in ${SORAFUDA_DESKTOP_ENTRY} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorafuda.metainfo.xml.in ${SORAFUDA_METAINFO} @ONLY)

# The sizes launchers and software centres look for first; 48 px is the least
# AppStream takes for a desktop application.
set(SORAFUDA_ICON_SIZES 48 64 128 256)
set(icon_svg ${CMAKE_CURRENT_LIST_DIR}/sorafuda.svg)
set(generated "")
foreach(size IN LISTS SORAFUDA_ICON_SIZES)
  set(png ${SORAFUDA_DESKTOP_DIR}/icons/${size}x${size}/${SORAFUDA_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SORAFUDA_DESKTOP_DIR}/icons/${size}x${size}
    COMMAND ${SORAFUDA_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Rendering the ${size} px icon")
  list(APPEND generated ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The service's page is made from its --help, so it follows its options.
set(man_pages ${SORAFUDA_DESKTOP_DIR}/sorafuda.1 ${SORAFUDA_DESKTOP_DIR}/sorafuda-try-local.1)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorafuda.1.in ${SORAFUDA_DESKTOP_DIR}/sorafuda.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorafuda-try-local.1.in
               ${SORAFUDA_DESKTOP_DIR}/sorafuda-try-local.1 @ONLY)
add_custom_command(OUTPUT ${SORAFUDA_DESKTOP_DIR}/sorafuda-fortune-server.1
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SORAFUDA_RELEASE_EPOCH}
          ${SORAFUDA_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
          --name "local fortune service to try sorafuda against"
          --output ${SORAFUDA_DESKTOP_DIR}/sorafuda-fortune-server.1
          $<TARGET_FILE:sorafuda-fortune-server>
  DEPENDS sorafuda-fortune-server
  COMMENT "Making the manual page of sorafuda-fortune-server from its --help")
list(APPEND man_pages ${SORAFUDA_DESKTOP_DIR}/sorafuda-fortune-server.1)

# Debian wants these compressed at the highest level, without a name or a time
# stamp in the gzip header, so that a rebuild gives the same bytes.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${SORAFUDA_DESKTOP_DIR}/changelog COPYONLY)
foreach(file IN LISTS man_pages ITEMS ${SORAFUDA_DESKTOP_DIR}/changelog)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${SORAFUDA_GZIP} -9 --no-name --keep --force ${file}
    DEPENDS ${file})
  list(APPEND generated ${file}.gz)
endforeach()
list(TRANSFORM man_pages APPEND .gz)
add_custom_target(sorafuda_desktop_files ALL DEPENDS ${generated})

install(FILES ${SORAFUDA_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${SORAFUDA_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${SORAFUDA_APP_ID}.svg)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${SORAFUDA_DESKTOP_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(SORAFUDA_PACKAGE_MAINTAINER "Sorafuda developers <sorafuda@example.org>" CACHE STRING
    "Maintainer named in the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorafuda)
set(CPACK_PACKAGE_CONTACT ${SORAFUDA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Omikuji fortune slips drawn from an online fortune service")
set(CPACK_PACKAGE_DESCRIPTION
    "Sorafuda draws an omikuji, a Japanese fortune slip, from an online fortune\n"
    "service over HTTPS and shows it in one small window: a one-time password\n"
    "exchange, then the fortune's grade, a comment and its update time.\n"
    "The package also carries sorafuda-fortune-server, a local fortune service\n"
    "with a throwaway certificate authority to try the program against.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# Packages install under /usr whatever prefix the build tree was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORAFUDA_PACKAGE_MAINTAINER})
# Debian's "games" is for programs in /usr/games; a client of an online
# service with a local server of its own fits none of the narrower sections.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the libraries the programs link (Qt, libcurl, OpenSSL)
# into the package's runtime dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window asks for "Noto Sans JP"; without a CJK font the kanji are boxes.
# Qt loads its Wayland platform plugin at run time, where dpkg-shlibdeps cannot
# see it; without it the window runs through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, ca-certificates, qt6-wayland")

include(CPack)
