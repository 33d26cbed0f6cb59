// Reading a run-time library file's bytes before anything of it is loaded: its ELF headers, its
// build marker, and the digest of what the dynamic loader takes from it. The bytes are untrusted:
// every offset and size is checked against the image, and nothing outside it is read. The checks
// read the few ranges they need, a piece at a time, so that what they cost in memory does not grow
// with the file (its debug information, its symbols).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk {

// The bytes of a file image, read by ranges: held in memory, or read with pread from a file open
// on a descriptor. For a file, the first read that fails is kept (the error number, or that the
// file ended before its size) and every read after it fails too, so that a check never works on
// part of the file.
class ImageSource {
 public:
  static ImageSource inMemory(const unsigned char* bytes, std::size_t size) {
    return ImageSource(bytes, bytes != nullptr ? size : 0, -1);
  }
  // The size is the one fstat gave.
  static ImageSource ofFile(int fd, std::uint64_t size) { return ImageSource(nullptr, size, fd); }

  // The image's size in bytes.
  std::uint64_t size() const { return size_; }
  // The range [offset, offset + length) lies within the image.
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // Copies the bytes [offset, offset + length) into out; false when they do not all lie within
  // the image or cannot all be read.
  bool read(std::uint64_t offset, std::size_t length, unsigned char* out) const;

  bool failed() const { return failed_; }
  int error() const { return error_; }  // 0 when the file ended before its size

 private:
  ImageSource(const unsigned char* bytes, std::uint64_t size, int fd)
      : bytes_(bytes), size_(size), fd_(fd) {}

  const unsigned char* bytes_;
  std::uint64_t size_;
  int fd_;
  mutable bool failed_ = false;
  mutable int error_ = 0;
};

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
// ".note.zelk" note names the expected version and build token. A read that fails counts as
// bytes that are not there.
MarkerCheck checkRuntimeImage(const ImageSource& image, std::string_view version,
                              std::string_view buildToken);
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
// no loadable segment, or one lies outside the image (or a read fails).
std::optional<ImageDigest> loadedImageDigest(const ImageSource& image);
std::optional<ImageDigest> loadedImageDigest(const unsigned char* bytes, std::size_t size);

}  // namespace zelk
