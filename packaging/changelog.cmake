# Reads debian/changelog, newest release first, through dpkg-parsechangelog,
# which is where each release's version and date are kept. Sets in the caller:
#   SORAFUDA_RELEASE_DATE        YYYY-MM-DD of the newest release
#   SORAFUDA_RELEASE_EPOCH       the same instant in seconds, for reproducible dates
#   SORAFUDA_METAINFO_RELEASES   one AppStream <release> line per release
# and stops the configuration when the newest release is not PROJECT_VERSION,
# so that the package, its changelog and its metainfo never disagree.
find_program(SORAFUDA_DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)

# FIELD of the changelog's entry at OFFSET (0 is the newest), empty past the last.
function(sorafuda_changelog_field file offset field out)
  execute_process(
    COMMAND ${SORAFUDA_DPKG_PARSECHANGELOG} -l ${file} --offset ${offset} --count 1 -S ${field}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(sorafuda_read_changelog file)
  set(releases "")
  set(offset 0)
  while(TRUE)
    sorafuda_changelog_field(${file} ${offset} Version version)
    if(version STREQUAL "")
      break()
    endif()
    sorafuda_changelog_field(${file} ${offset} Timestamp epoch)
    execute_process(COMMAND date -u -d @${epoch} +%Y-%m-%d
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND releases "    <release version=\"${version}\" date=\"${date}\"/>\n")
    if(offset EQUAL 0)
      set(newest ${version})
      set(newest_date ${date})
      set(newest_epoch ${epoch})
    endif()
    math(EXPR offset "${offset} + 1")
  endwhile()

  if(NOT newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${file} begins with release ${newest}, but the project's version "
                        "is ${PROJECT_VERSION}: add its entry, or set the version in CMakeLists.txt")
  endif()
  set(SORAFUDA_RELEASE_DATE ${newest_date} PARENT_SCOPE)
  set(SORAFUDA_RELEASE_EPOCH ${newest_epoch} PARENT_SCOPE)
  set(SORAFUDA_METAINFO_RELEASES "${releases}" PARENT_SCOPE)
endfunction()
