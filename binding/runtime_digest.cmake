# Writes the header that holds the digest of what the dynamic loader takes from a run-time
# library file, as the digest tool prints it:
#   cmake -DTOOL=<digest tool> -DLIBRARY=<library file> -DHEADER=<header file> -P runtime_digest.cmake
execute_process(COMMAND "${TOOL}" "${LIBRARY}" OUTPUT_VARIABLE ZELK_RUNTIME_DIGEST
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "No digest of ${LIBRARY}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/runtime_digest.hpp.in" "${HEADER}" @ONLY)
