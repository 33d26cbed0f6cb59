// The marker note that identifies a run-time library file before it is loaded. The library
// carries it in an ELF note section named ".note.zelk"; the installer reads it from the file's
// bytes and loads only a library whose version and build token equal its own.
#pragma once

#include "console/build_marker.hpp"

namespace zelk {

inline constexpr char kMarkerSection[] = ".note.zelk";
inline constexpr char kMarkerOwner[] = "ZELK";   // the note's name, with its NUL: 5 bytes
inline constexpr unsigned kMarkerType = 0x4b4c455a;
// The note's descriptor: "RUN_ZELK <version> <build token>" and a NUL.
inline constexpr char kMarkerPrefix[] = "RUN_ZELK ";

}  // namespace zelk
