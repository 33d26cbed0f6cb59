# Removes what the last install of this build put: the files of its record (install_record.cmake),
# below DESTDIR when that is set, as for the install; then, deepest first, the folders that the
# installs made, once they are empty. The folders named after the program
# (share/zelk-install/..., share/doc/zelk-install) go with their last file in any case; other
# folders that were there before the install stay. Names each path it removes, then how many
# files and folders it removed, or that it found nothing to remove (and why it may be so).
#
# Usage: cmake -DRECORD=<build>/install_record.txt -P uninstall.cmake
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "Nothing to uninstall: ${RECORD} is missing; it is written by install.")
endif()

set(removed_files 0)
set(removed_folders 0)
function(remove_if_empty folder)
  file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}" AND NOT left)
    message(STATUS "Removing: ${folder}")
    file(REMOVE_RECURSE "${folder}")
    math(EXPR removed_folders "${removed_folders} + 1")
    set(removed_folders ${removed_folders} PARENT_SCOPE)
  endif()
endfunction()

file(STRINGS "${RECORD}" lines)
set(recorded_destdir ${lines})
list(FILTER recorded_destdir INCLUDE REGEX "^destdir ")
string(REGEX REPLACE "^destdir " "" recorded_destdir "${recorded_destdir}")
set(prefix ${lines})
list(FILTER prefix INCLUDE REGEX "^prefix ")
string(REGEX REPLACE "^prefix " "" prefix "${prefix}")
set(files ${lines})
list(FILTER files INCLUDE REGEX "^file ")
set(folders ${lines})
list(FILTER folders INCLUDE REGEX "^folder ")

foreach(line IN LISTS files)
  string(SUBSTRING "${line}" 5 -1 file)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
    math(EXPR removed_files "${removed_files} + 1")
  endif()
  cmake_path(GET path PARENT_PATH folder)
  while(folder MATCHES "/zelk-install(/|$)" AND IS_DIRECTORY "${folder}")
    remove_if_empty("${folder}")
    if(IS_DIRECTORY "${folder}")
      break()
    endif()
    cmake_path(GET folder PARENT_PATH folder)
  endwhile()
endforeach()

# Deepest first: a folder's own folders before it.
set(made)
foreach(line IN LISTS folders)
  string(SUBSTRING "${line}" 7 -1 folder)
  list(APPEND made "$ENV{DESTDIR}${folder}")
endforeach()
list(SORT made ORDER DESCENDING)
foreach(folder IN LISTS made)
  remove_if_empty("${folder}")
endforeach()

# What was removed, in one line.
set(install "the last install")
if(prefix)
  string(APPEND install " (prefix ${prefix})")
endif()
if(removed_files GREATER 0 OR removed_folders GREATER 0)
  message(STATUS "Removed ${removed_files} files and ${removed_folders} folders of ${install}.")
elseif(NOT recorded_destdir STREQUAL "$ENV{DESTDIR}")
  message(STATUS "Nothing to remove: ${install} was made with DESTDIR=${recorded_destdir};"
                 " give the same DESTDIR.")
else()
  message(STATUS "Nothing to remove: nothing is left of ${install}, the only one recorded"
                 " (${RECORD}).")
endif()
