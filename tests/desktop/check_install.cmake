# Installs BUILD_DIR into the empty prefix STAGE and checks that the launcher
# names a program and an icon that were installed where desktops look for them,
# and that the installed program finds its own libraries.

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed: ${failed}")
endif()

set(entry ${STAGE}/share/applications/sorafuda.desktop)
if(NOT EXISTS ${entry})
  message(FATAL_ERROR "no launcher at ${entry}")
endif()
file(STRINGS ${entry} lines)

function(entry_value key out)
  foreach(line IN LISTS lines)
    if(line MATCHES "^${key}=(.*)$")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "the launcher has no ${key}=")
endfunction()

entry_value(Exec exec)
entry_value(Icon icon)
entry_value(Terminal terminal)
string(REGEX REPLACE " .*" "" program "${exec}")

set(expected
  ${STAGE}/bin/${program}
  ${STAGE}/bin/sorafuda-fortune-server
  ${STAGE}/${LIBDIR}/sorafuda/libsorafuda_core.so
  ${STAGE}/${LIBDIR}/sorafuda/libsorafuda_client.so
  ${STAGE}/share/icons/hicolor/scalable/apps/${icon}.svg)
foreach(file IN LISTS expected)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(NOT terminal STREQUAL "false")
  message(FATAL_ERROR "the launcher would open a terminal: Terminal=${terminal}")
endif()
# A setting it refuses makes the program explain and end before it opens a
# window; that it gets so far shows the loader found the libraries it needs.
execute_process(COMMAND ${CMAKE_COMMAND} -E env SORAFUDA_API_BASE=http://refused
                        ${STAGE}/bin/${program}
                RESULT_VARIABLE status ERROR_VARIABLE complaint)
if(NOT status EQUAL 2 OR NOT complaint MATCHES "SORAFUDA_API_BASE")
  message(FATAL_ERROR "the installed program did not start as it should: "
                      "status ${status}, ${complaint}")
endif()
file(REMOVE_RECURSE ${STAGE})
