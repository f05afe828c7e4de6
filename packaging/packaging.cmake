# Where desktops, software centres and man look for the program: the launcher,
# its icons, the AppStream metainfo and the manual pages, all named after
# SORAFUDA_APP_ID; and the licence and changelog, which are debian/'s own files,
# so that `cmake --install` puts the same files in place as the package.

find_program(SORAFUDA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(SORAFUDA_HELP2MAN help2man REQUIRED)
find_program(SORAFUDA_GZIP gzip REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
set(SORAFUDA_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
sorafuda_read_changelog(${SORAFUDA_CHANGELOG})

set(SORAFUDA_DESKTOP_DIR ${PROJECT_BINARY_DIR}/desktop)
set(SORAFUDA_DESKTOP_ENTRY ${SORAFUDA_DESKTOP_DIR}/${SORAFUDA_APP_ID}.desktop)
set(SORAFUDA_METAINFO ${SORAFUDA_DESKTOP_DIR}/${SORAFUDA_APP_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorafuda.desktop.in ${SORAFUDA_DESKTOP_ENTRY} @ONLY)
# Who makes the program, in the form the AppStream of the release built on
# reads: 1.0 asks for <developer id="..."><name>, and its strict validator fails
# on the older <developer_name> as deprecated; 0.16 (Debian 12) knows no
# <developer>, and its strict validator fails on it as an unknown tag. No one
# file passes both, so the file is written for the AppStream built with.
find_program(SORAFUDA_APPSTREAMCLI appstreamcli REQUIRED)
execute_process(COMMAND ${SORAFUDA_APPSTREAMCLI} --version
                OUTPUT_VARIABLE appstream_version COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" appstream_version "${appstream_version}")
if(appstream_version VERSION_LESS 1.0)
  set(SORAFUDA_METAINFO_DEVELOPER "<developer_name>Sorafuda developers</developer_name>")
else()
  set(SORAFUDA_METAINFO_DEVELOPER
      "<developer id=\"org.example\">\n    <name>Sorafuda developers</name>\n  </developer>")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorafuda.metainfo.xml.in ${SORAFUDA_METAINFO} @ONLY)

# At each of SORAFUDA_ICON_SIZES, from the one drawing.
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
set(man_pages "")
foreach(program IN ITEMS sorafuda sorafuda-launch sorafuda-try-local)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${program}.1.in ${SORAFUDA_DESKTOP_DIR}/${program}.1 @ONLY)
  list(APPEND man_pages ${SORAFUDA_DESKTOP_DIR}/${program}.1)
endforeach()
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
configure_file(${SORAFUDA_CHANGELOG} ${SORAFUDA_DESKTOP_DIR}/changelog COPYONLY)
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
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${SORAFUDA_DESKTOP_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
