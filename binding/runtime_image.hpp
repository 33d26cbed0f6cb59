// Reading a run-time library file's bytes before anything of it is loaded: its ELF headers, its
// build marker, and the digest of what the dynamic loader takes from it. The bytes are untrusted:
// every offset and size is checked against the image, and nothing outside it is read.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zelk {

// What the marker check finds in a file image.
enum class MarkerCheck {
  Ok,
  NotSharedObject,  // too short, another magic, ELF version or file type
  OtherMachine,     // an ELF shared object of another class, byte order or machine
  NoMarker,         // no marker note that can be read, or one not of the marker's form
  OtherVersion,     // the marker of another version
  Incompatible,     // the marker of another build
};

// Checks a whole file image: a 64-bit little-endian ELF shared object for this machine whose
// ".note.zelk" note names the expected version and build token.
MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size,
                              std::string_view version, std::string_view buildToken);

using ImageDigest = std::array<unsigned char, 32>;

// The SHA-256 digest of what the dynamic loader takes from the file: the ELF header with its
// section table fields (offset, entry size, count, name table index) as zeros, the program
// header table, and the file bytes of every loadable segment in the table's order, the header
// again with those fields as zeros where a segment holds it. The section table, the symbols,
// the debug information and the notes and comments outside the segments do not count, so that
// stripping them or compressing the debug information changes nothing; a change of any loaded
// byte of code or data does. Nothing when the file is no 64-bit little-endian ELF file, its
// program header table is not of 64-bit entries within the image after the file header, it has
// no loadable segment, or one lies outside the image.
std::optional<ImageDigest> loadedImageDigest(const unsigned char* bytes, std::size_t size);

}  // namespace zelk
