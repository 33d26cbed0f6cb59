# Run by CPack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS): makes each .deb of
# CPACK_PACKAGE_FILES again from its own contents with dpkg-deb, so that the same sources give the
# same bytes wherever, whenever and by whomever they are packaged. CPack dates the archive's
# members and every file with the time of the build and gives the members modes after the umask;
# here every member and file is dated SOURCE_DATE_EPOCH, folders and programs get the mode 0755
# and the other files 0644, owners are root and the files go in order of their names.
#
# SOURCE_DATE_EPOCH, when it is not set (or empty): the time of the last commit of the sources
# (CPACK_ZELK_SOURCE_DIR), else the date of the package's changelog (CPACK_ZELK_CHANGELOG).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CPACK_ZELK_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE failed)
    if(failed)
      set(epoch "")
    endif()
  endif()
endif()
if(epoch STREQUAL "")
  execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_ZELK_CHANGELOG} -S Timestamp
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "No SOURCE_DATE_EPOCH: no commit, and no date in ${CPACK_ZELK_CHANGELOG}")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${epoch}'")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed: ${errors}")
  endif()
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  run(dpkg-deb --raw-extract "${deb}" "${tree}")
  run(find "${tree}" -type d -exec chmod 0755 {} +)
  run(find "${tree}" -type f -perm -u=x -exec chmod 0755 {} +)
  run(find "${tree}" -type f ! -perm -u=x -exec chmod 0644 {} +)
  run(find "${tree}" -exec touch -h -d "@${epoch}" {} +)
  file(REMOVE "${deb}")
  run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${deb}")
  file(REMOVE_RECURSE "${tree}")
  message(STATUS "Made reproducible, dated ${epoch}: ${deb}")
endforeach()
