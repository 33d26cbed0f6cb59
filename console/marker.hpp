// The marker note that identifies a run-time library file before it is loaded. The library
// carries it in an ELF note section named ".note.zelk"; the installer reads it from the file's
// bytes and loads only a library whose version and build token equal its own.
#pragma once

#include "console/build_marker.hpp"

namespace zelk {

inline constexpr char kMarkerSection[] = ".note.zelk";
inline constexpr char kMarkerOwner[] = "ZELK";  // the note's name, with its NUL: 5 bytes
inline constexpr unsigned kMarkerType = 0x4b4c455a;
// The note's descriptor: "RUN_ZELK <version> <build token>" and a NUL.
inline constexpr char kMarkerPrefix[] = "RUN_ZELK ";

}  // namespace zelk

// The note itself, for a top-level asm() statement, with the descriptor given as a string literal.
#define ZELK_MARKER_NOTE_ASM(descriptor)  \
  ".pushsection .note.zelk,\"a\",@note\n" \
  ".balign 4\n"                           \
  ".long 5\n"                             \
  ".long 2f - 1f\n"                       \
  ".long 0x4b4c455a\n"                    \
  ".asciz \"ZELK\"\n"                     \
  ".balign 4\n"                           \
  "1: .asciz \"" descriptor               \
  "\"\n"                                  \
  "2: .balign 4\n"                        \
  ".popsection\n"
#define ZELK_MARKER_DESCRIPTOR "RUN_ZELK " ZELK_RUNTIME_VERSION " " ZELK_BUILD_TOKEN
