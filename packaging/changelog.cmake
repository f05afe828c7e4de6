# Reads debian/changelog, Debian's changelog format, newest release first,
# which is where each release's version and date are kept. Sets in the caller:
#   SORAFUDA_RELEASE_DATE        YYYY-MM-DD of the newest release
#   SORAFUDA_RELEASE_EPOCH       the same instant in seconds, for reproducible dates
#   SORAFUDA_METAINFO_RELEASES   one AppStream <release> line per release
# and stops the configuration when the newest release is not PROJECT_VERSION,
# so that the package, its changelog and its metainfo never disagree.
function(sorafuda_read_changelog file)
  file(STRINGS ${file} lines ENCODING UTF-8)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(versions "")
  set(releases "")
  set(version "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^${PROJECT_NAME} \\(([^)]+)\\) ")
      set(version ${CMAKE_MATCH_1})
      list(APPEND versions ${version})
    elseif(line MATCHES "^ -- .+>  (.+)$")
      set(stamp ${CMAKE_MATCH_1})
      if(NOT stamp MATCHES "^[A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        message(FATAL_ERROR "${file}: not an RFC 5322 date: ${stamp}")
      endif()
      list(FIND months ${CMAKE_MATCH_2} month)
      math(EXPR month "${month} + 1")
      string(LENGTH "${CMAKE_MATCH_1}" day_digits)
      set(day ${CMAKE_MATCH_1})
      if(day_digits EQUAL 1)
        set(day 0${day})
      endif()
      if(month LESS 10)
        set(month 0${month})
      endif()
      set(date ${CMAKE_MATCH_3}-${month}-${day})
      string(APPEND releases "    <release version=\"${version}\" date=\"${date}\"/>\n")
      if(NOT DEFINED newest_date)
        set(newest_date ${date})
        set(newest_stamp ${stamp})
      endif()
    endif()
  endforeach()

  list(GET versions 0 newest)
  if(NOT newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${file} begins with release ${newest}, but the project's version "
                        "is ${PROJECT_VERSION}: add its entry, or set the version in CMakeLists.txt")
  endif()
  execute_process(COMMAND date -u -d "${newest_stamp}" +%s
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(SORAFUDA_RELEASE_DATE ${newest_date} PARENT_SCOPE)
  set(SORAFUDA_RELEASE_EPOCH ${epoch} PARENT_SCOPE)
  set(SORAFUDA_METAINFO_RELEASES "${releases}" PARENT_SCOPE)
endfunction()
