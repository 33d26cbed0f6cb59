# Included by the install twice, in the scope of its install script, to keep the record that
# uninstall reads (uninstall.cmake): the files the last install put, and the folders that the
# installs made.
#
# zelk_install_step "before", first of all install rules: notes which folders are missing among
# those of zelk_install_destinations (paths below the prefix) and their parents, up to the root
# of DESTDIR or of the file system. zelk_install_step "after", last of all: writes the record
# zelk_install_record: the DESTDIR ("destdir <path>"), the prefix ("prefix <path>"), then one
# line a path below the DESTDIR ("file <path>" or "folder <path>"). The folders of an earlier record for the same DESTDIR that are
# still there are kept: an install over another one makes nothing, but what the first made stays
# the installs' own.
#
# CPack's own install into its staging folder (_CPack_Packages/...) keeps no record: the record
# stays that of the last install on this system.
set(zelk_destdir "$ENV{DESTDIR}")

if(zelk_install_step STREQUAL "before")
  set(zelk_install_missing)
  foreach(destination IN LISTS zelk_install_destinations)
    cmake_path(ABSOLUTE_PATH destination BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
               OUTPUT_VARIABLE folder)
    string(REGEX REPLACE "/+$" "" folder "${folder}")
    while(NOT folder STREQUAL "" AND NOT folder STREQUAL "/")
      if(NOT IS_DIRECTORY "${zelk_destdir}${folder}")
        list(APPEND zelk_install_missing "${folder}")
      endif()
      cmake_path(GET folder PARENT_PATH folder)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES zelk_install_missing)
  return()
endif()

if(zelk_destdir MATCHES "/_CPack_Packages/")
  return()
endif()
set(zelk_made)
if(EXISTS "${zelk_install_record}")
  file(STRINGS "${zelk_install_record}" zelk_earlier)
  if(NOT zelk_earlier)
    set(zelk_earlier "destdir ")
  endif()
  list(POP_FRONT zelk_earlier zelk_earlier_destdir)
  if(NOT zelk_earlier_destdir STREQUAL "destdir ${zelk_destdir}")
    set(zelk_earlier)
  endif()
  list(FILTER zelk_earlier INCLUDE REGEX "^folder ")
  foreach(line IN LISTS zelk_earlier)
    string(SUBSTRING "${line}" 7 -1 folder)
    if(IS_DIRECTORY "${zelk_destdir}${folder}")
      list(APPEND zelk_made "${folder}")
    endif()
  endforeach()
endif()
foreach(folder IN LISTS zelk_install_missing)
  if(IS_DIRECTORY "${zelk_destdir}${folder}")
    list(APPEND zelk_made "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES zelk_made)

set(zelk_record_text "destdir ${zelk_destdir}\nprefix ${CMAKE_INSTALL_PREFIX}\n")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(APPEND zelk_record_text "file ${file}\n")
endforeach()
foreach(folder IN LISTS zelk_made)
  string(APPEND zelk_record_text "folder ${folder}\n")
endforeach()
file(WRITE "${zelk_install_record}" "${zelk_record_text}")
