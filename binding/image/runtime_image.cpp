// Reading a run-time library file's ELF headers, its marker note and its loadable segments from
// the file's bytes. The image is untrusted: the reader checks every offset and size against it,
// and structures are read field by field from copies of their bytes, never laid over them.
#include <elf.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "binding/image/image.hpp"
#include "console/marker.hpp"

namespace zelk {

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the run-time library is a little-endian ELF file"
#endif

#if defined(__x86_64__)
constexpr std::uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kThisMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint16_t kThisMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr std::uint16_t kThisMachine = EM_PPC64;
#else
#error "no ELF machine number known for this target"
#endif

bool ImageSource::read(std::uint64_t offset, std::size_t length, unsigned char* out) const {
  if (failed_ || !has(offset, length)) return false;
  if (bytes_ != nullptr) {
    if (length > 0) std::memcpy(out, bytes_ + offset, length);
    return true;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      error_ = n < 0 ? errno : 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Offsets and sizes of the 64-bit ELF structures read here (the file header, a program header
// and a section header).
constexpr std::uint64_t kFileHeaderSize = 64;
constexpr std::uint64_t kTypeAt = 16, kMachineAt = 18, kVersionAt = 20, kProgramTableAt = 32,
                        kSectionTableAt = 40, kProgramEntrySizeAt = 54, kProgramCountAt = 56,
                        kSectionEntrySizeAt = 58, kSectionCountAt = 60, kSectionNamesAt = 62;
constexpr std::uint64_t kProgramHeaderSize = 56;
constexpr std::uint64_t kSegmentOffsetAt = 8, kSegmentFileSizeAt = 32;
constexpr std::uint64_t kSectionHeaderSize = 64;
constexpr std::uint64_t kNoteHeaderSize = 12;
// The piece of a segment read and hashed at a time.
constexpr std::size_t kPieceSize = 8192;

// A little-endian value of 2, 4 or 8 bytes from a copy of a structure's bytes.
std::uint64_t value(const unsigned char* bytes, int width) {
  std::uint64_t result = 0;
  for (int i = width - 1; i >= 0; --i) result = (result << 8) | bytes[i];
  return result;
}
std::uint16_t u16(const unsigned char* at) {
  return static_cast<std::uint16_t>(value(at, 2));
}
std::uint32_t u32(const unsigned char* at) {
  return static_cast<std::uint32_t>(value(at, 4));
}
std::uint64_t u64(const unsigned char* at) {
  return value(at, 8);
}

// Hashes the bytes [offset, offset + length) of the image, a piece at a time.
bool hashRange(sha256_ctx& context, const ImageSource& image, std::uint64_t offset,
               std::uint64_t length) {
  if (!image.has(offset, length)) return false;
  unsigned char piece[kPieceSize];
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceSize));
    if (!image.read(offset, n, piece)) return false;
    sha256_update(&context, n, piece);
    offset += n;
    length -= n;
  }
  return true;
}

struct Section {
  std::uint32_t name;
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t alignment;
};

// The section header at an offset, or nothing when it cannot be read.
std::optional<Section> sectionAt(const ImageSource& image, std::uint64_t header) {
  unsigned char bytes[kSectionHeaderSize];
  if (!image.read(header, sizeof bytes, bytes)) return std::nullopt;
  return Section{u32(bytes), u32(bytes + 4), u64(bytes + 24), u64(bytes + 32), u64(bytes + 48)};
}

// The name at an offset of the section name table is the marker section's: the name and its NUL
// lie within the table.
bool namesMarkerSection(const ImageSource& image, const Section& names, std::uint32_t offset) {
  unsigned char name[sizeof kMarkerSection];
  return offset < names.size && names.size - offset >= sizeof name &&
         image.read(names.offset + offset, sizeof name, name) &&
         std::memcmp(name, kMarkerSection, sizeof name) == 0;
}

// The descriptor of the marker note within a note section that lies within the image.
std::optional<std::string> markerDescriptor(const ImageSource& image, const Section& notes) {
  const std::uint64_t align = notes.alignment == 8 ? 8 : 4;
  auto padded = [align](std::uint64_t n) { return (n + align - 1) / align * align; };
  std::uint64_t at = 0;
  while (at < notes.size && notes.size - at >= kNoteHeaderSize) {
    unsigned char header[kNoteHeaderSize];
    if (!image.read(notes.offset + at, sizeof header, header)) return std::nullopt;
    const std::uint32_t nameSize = u32(header);
    const std::uint32_t descSize = u32(header + 4);
    const std::uint32_t type = u32(header + 8);
    const std::uint64_t nameAt = at + kNoteHeaderSize;
    const std::uint64_t descAt = nameAt + padded(nameSize);
    if (descAt > notes.size || descSize > notes.size - descAt) return std::nullopt;
    if (type == kMarkerType && nameSize == sizeof(kMarkerOwner)) {
      unsigned char owner[sizeof kMarkerOwner];
      if (!image.read(notes.offset + nameAt, sizeof owner, owner)) return std::nullopt;
      if (std::memcmp(owner, kMarkerOwner, sizeof owner) == 0) {
        std::string descriptor(descSize, '\0');
        if (!image.read(notes.offset + descAt, descSize,
                        reinterpret_cast<unsigned char*>(descriptor.data()))) {
          return std::nullopt;
        }
        return descriptor;
      }
    }
    at = descAt + padded(descSize);
  }
  return std::nullopt;
}

// The marker's descriptor, found through the section header table and its name table.
std::optional<std::string> findMarker(const ImageSource& image, const unsigned char* fileHeader) {
  const std::uint64_t table = u64(fileHeader + kSectionTableAt);
  const std::uint64_t entrySize = u16(fileHeader + kSectionEntrySizeAt);
  const std::uint64_t count = u16(fileHeader + kSectionCountAt);
  const std::uint64_t namesIndex = u16(fileHeader + kSectionNamesAt);
  if (table == 0 || count == 0 || entrySize < kSectionHeaderSize || namesIndex >= count) {
    return std::nullopt;
  }
  if (!image.has(table, count * entrySize)) return std::nullopt;
  const std::optional<Section> names = sectionAt(image, table + namesIndex * entrySize);
  if (!names || names->type != SHT_STRTAB || !image.has(names->offset, names->size)) {
    return std::nullopt;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::optional<Section> section = sectionAt(image, table + i * entrySize);
    if (!section) return std::nullopt;
    if (!namesMarkerSection(image, *names, section->name)) continue;
    if (section->type != SHT_NOTE || !image.has(section->offset, section->size)) {
      return std::nullopt;
    }
    return markerDescriptor(image, *section);
  }
  return std::nullopt;
}

// The descriptor is "RUN_ZELK <version> <build token>" and one NUL, which ends it.
MarkerCheck compareMarker(std::string_view descriptor, std::string_view version,
                          std::string_view buildToken) {
  if (descriptor.empty() || descriptor.back() != '\0') return MarkerCheck::NoMarker;
  descriptor.remove_suffix(1);
  const std::string_view prefix(kMarkerPrefix);
  if (descriptor.find('\0') != std::string_view::npos || !descriptor.starts_with(prefix)) {
    return MarkerCheck::NoMarker;
  }
  descriptor.remove_prefix(prefix.size());
  const std::size_t blank = descriptor.find(' ');
  if (blank == std::string_view::npos) return MarkerCheck::NoMarker;
  const std::string_view foundVersion = descriptor.substr(0, blank);
  const std::string_view foundToken = descriptor.substr(blank + 1);
  if (foundVersion.empty() || foundToken.empty() ||
      foundToken.find(' ') != std::string_view::npos) {
    return MarkerCheck::NoMarker;
  }
  if (foundVersion != version) return MarkerCheck::OtherVersion;
  if (foundToken != buildToken) return MarkerCheck::Incompatible;
  return MarkerCheck::Ok;
}

}  // namespace

MarkerCheck checkRuntimeImage(const ImageSource& image, std::string_view version,
                              std::string_view buildToken) {
  unsigned char header[kFileHeaderSize];
  if (!image.read(0, sizeof header, header) || std::memcmp(header, ELFMAG, SELFMAG) != 0 ||
      header[EI_VERSION] != EV_CURRENT) {
    return MarkerCheck::NotSharedObject;
  }
  if (header[EI_CLASS] != ELFCLASS64 || header[EI_DATA] != ELFDATA2LSB) {
    return MarkerCheck::OtherMachine;
  }
  if (u16(header + kTypeAt) != ET_DYN || u32(header + kVersionAt) != EV_CURRENT) {
    return MarkerCheck::NotSharedObject;
  }
  if (u16(header + kMachineAt) != kThisMachine) return MarkerCheck::OtherMachine;
  const std::optional<std::string> descriptor = findMarker(image, header);
  if (!descriptor) return MarkerCheck::NoMarker;
  return compareMarker(*descriptor, version, buildToken);
}

MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size,
                              std::string_view version, std::string_view buildToken) {
  return checkRuntimeImage(ImageSource::inMemory(bytes, size), version, buildToken);
}

std::optional<ImageDigest> loadedImageDigest(const ImageSource& image) {
  // The file header as the loader uses it: the fields that only locate the section table are
  // zeros, wherever the header is hashed.
  unsigned char header[kFileHeaderSize];
  if (!image.read(0, sizeof header, header) || std::memcmp(header, ELFMAG, SELFMAG) != 0 ||
      header[EI_CLASS] != ELFCLASS64 || header[EI_DATA] != ELFDATA2LSB) {
    return std::nullopt;
  }
  const std::uint64_t table = u64(header + kProgramTableAt);
  const std::uint64_t count = u16(header + kProgramCountAt);
  // The table after the file header, as linkers put it: the segments it names are then read
  // from bytes that are hashed as they are.
  if (u16(header + kProgramEntrySizeAt) != kProgramHeaderSize || count == 0 ||
      table < kFileHeaderSize || !image.has(table, count * kProgramHeaderSize)) {
    return std::nullopt;
  }
  std::memset(header + kSectionTableAt, 0, 8);
  std::memset(header + kSectionEntrySizeAt, 0, kFileHeaderSize - kSectionEntrySizeAt);

  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, sizeof header, header);
  if (!hashRange(context, image, table, count * kProgramHeaderSize)) return std::nullopt;
  bool loadable = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char entry[kProgramHeaderSize];
    if (!image.read(table + i * kProgramHeaderSize, sizeof entry, entry)) return std::nullopt;
    if (u32(entry) != PT_LOAD) continue;
    const std::uint64_t offset = u64(entry + kSegmentOffsetAt);
    const std::uint64_t length = u64(entry + kSegmentFileSizeAt);
    if (!image.has(offset, length)) return std::nullopt;
    loadable = true;
    // The part of the segment within the file header, from the copy; then the rest.
    std::uint64_t inHeader = 0;
    if (offset < kFileHeaderSize) {
      inHeader = std::min(length, kFileHeaderSize - offset);
      sha256_update(&context, inHeader, header + offset);
    }
    if (!hashRange(context, image, offset + inHeader, length - inHeader)) return std::nullopt;
  }
  if (!loadable) return std::nullopt;
  ImageDigest digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

std::optional<ImageDigest> loadedImageDigest(const unsigned char* bytes, std::size_t size) {
  return loadedImageDigest(ImageSource::inMemory(bytes, size));
}

}  // namespace zelk
