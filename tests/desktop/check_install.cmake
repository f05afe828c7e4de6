# Installs BUILD_DIR under /usr into the empty staging root STAGE (DESTDIR) and
# checks that the launcher names programs and an icon that were installed
# where desktops look for them, that software centres would take the tree
# (appstreamcli validate-tree), that the man pages and the licence are there,
# and that the installed program finds its own libraries.
#
# Takes APP_ID, LIBDIR, APPSTREAMCLI, and ICON_SIZES and PRIVATE_LIBRARIES as
# comma-separated lists.

string(REPLACE "," ";" ICON_SIZES "${ICON_SIZES}")
string(REPLACE "," ";" PRIVATE_LIBRARIES "${PRIVATE_LIBRARIES}")

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed: ${failed}")
endif()
set(usr ${STAGE}/usr)

set(entry ${usr}/share/applications/${APP_ID}.desktop)
if(NOT EXISTS ${entry})
  message(FATAL_ERROR "no launcher at ${entry}")
endif()
file(STRINGS ${entry} lines)

# The value of KEY in the launcher's GROUP.
function(entry_value group key out)
  set(in_group FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[(.*)\\]$")
      string(COMPARE EQUAL "${CMAKE_MATCH_1}" "${group}" in_group)
    elseif(in_group AND line MATCHES "^${key}=(.*)$")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "the launcher has no ${key}= in [${group}]")
endfunction()

entry_value("Desktop Entry" Exec exec)
entry_value("Desktop Entry" Icon icon)
entry_value("Desktop Entry" Terminal terminal)
entry_value("Desktop Entry" Actions actions)
string(REGEX REPLACE " .*" "" program "${exec}")
set(expected ${usr}/bin/${program} ${usr}/bin/sorafuda-fortune-server)
string(REPLACE ";" "" action "${actions}")
entry_value("Desktop Action ${action}" Exec action_exec)
string(REGEX REPLACE " .*" "" action_program "${action_exec}")
list(APPEND expected ${usr}/bin/${action_program})

foreach(library IN LISTS PRIVATE_LIBRARIES)
  list(APPEND expected ${usr}/${LIBDIR}/sorafuda/${library})
endforeach()
if(NOT icon STREQUAL APP_ID)
  message(FATAL_ERROR "the launcher's icon is ${icon}, not the application id ${APP_ID}")
endif()
list(APPEND expected ${usr}/share/icons/hicolor/scalable/apps/${icon}.svg)
foreach(size IN LISTS ICON_SIZES)
  list(APPEND expected ${usr}/share/icons/hicolor/${size}x${size}/apps/${icon}.png)
endforeach()
foreach(page IN ITEMS sorafuda sorafuda-launch sorafuda-try-local sorafuda-fortune-server)
  list(APPEND expected ${usr}/share/man/man1/${page}.1.gz)
endforeach()
list(APPEND expected ${usr}/share/doc/sorafuda/copyright ${usr}/share/doc/sorafuda/changelog.gz
                     ${usr}/share/metainfo/${APP_ID}.metainfo.xml)
foreach(file IN LISTS expected)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(NOT terminal STREQUAL "false")
  message(FATAL_ERROR "the launcher would open a terminal: Terminal=${terminal}")
endif()

# It also checks that the metainfo's launchable names a desktop file in the tree.
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --strict ${STAGE}
                RESULT_VARIABLE invalid OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(invalid)
  message(FATAL_ERROR "appstreamcli validate-tree: ${report}")
endif()

# A setting it refuses makes the program explain and end before it opens a
# window; that it gets so far shows the loader found the libraries it needs.
execute_process(COMMAND ${CMAKE_COMMAND} -E env SORAFUDA_API_BASE=http://refused
                        ${usr}/bin/${program}
                RESULT_VARIABLE status ERROR_VARIABLE complaint)
if(NOT status EQUAL 2 OR NOT complaint MATCHES "SORAFUDA_API_BASE")
  message(FATAL_ERROR "the installed program did not start as it should: "
                      "status ${status}, ${complaint}")
endif()
file(REMOVE_RECURSE ${STAGE})
