# Writes the header that holds the SHA-256 digest of a run-time library file:
#   cmake -DLIBRARY=<library file> -DHEADER=<header file> -P runtime_digest.cmake
file(SHA256 "${LIBRARY}" digest)
string(REGEX REPLACE "(..)" "0x\\1, " ZELK_RUNTIME_DIGEST "${digest}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/runtime_digest.hpp.in" "${HEADER}" @ONLY)
