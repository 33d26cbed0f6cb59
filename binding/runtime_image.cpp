// Reading a run-time library file's ELF headers, its marker note and its loadable segments from
// the file's bytes. The image is untrusted: the reader checks every offset and size against it,
// and structures are read field by field, never laid over unchecked bytes.
#include "binding/runtime_image.hpp"

#include <elf.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

namespace {

// Offsets and sizes of the 64-bit ELF structures read here (the file header, a program header
// and a section header), so that no structure is ever laid over unchecked bytes.
constexpr std::uint64_t kFileHeaderSize = 64;
constexpr std::uint64_t kTypeAt = 16, kMachineAt = 18, kVersionAt = 20, kProgramTableAt = 32,
                        kSectionTableAt = 40, kProgramEntrySizeAt = 54, kProgramCountAt = 56,
                        kSectionEntrySizeAt = 58, kSectionCountAt = 60, kSectionNamesAt = 62;
constexpr std::uint64_t kProgramHeaderSize = 56;
constexpr std::uint64_t kSegmentOffsetAt = 8, kSegmentFileSizeAt = 32;
constexpr std::uint64_t kSectionHeaderSize = 64;
constexpr std::uint64_t kNoteHeaderSize = 12;

// Little-endian reads from an image; every read is checked by has() first.
class Image {
 public:
  Image(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(value(at, 2)); }
  std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(value(at, 4)); }
  std::uint64_t u64(std::uint64_t at) const { return value(at, 8); }
  const unsigned char* at(std::uint64_t offset) const { return bytes_ + offset; }

 private:
  std::uint64_t value(std::uint64_t at, int width) const {
    std::uint64_t result = 0;
    for (int i = width - 1; i >= 0; --i) result = (result << 8) | bytes_[at + i];
    return result;
  }

  const unsigned char* bytes_;
  std::size_t size_;
};

struct Section {
  std::uint32_t name;
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t alignment;
};

// Requires: the section header lies within the image.
Section sectionAt(const Image& image, std::uint64_t header) {
  return Section{image.u32(header), image.u32(header + 4), image.u64(header + 24),
                 image.u64(header + 32), image.u64(header + 48)};
}

// The NUL-terminated name at an offset of the section name table, or nothing when the offset
// or the name does not lie within the table.
std::optional<std::string_view> sectionName(const Image& image, const Section& names,
                                            std::uint32_t offset) {
  if (offset >= names.size) return std::nullopt;
  const char* first = reinterpret_cast<const char*>(image.at(names.offset + offset));
  const void* end = std::memchr(first, '\0', names.size - offset);
  if (end == nullptr) return std::nullopt;
  return std::string_view(first, static_cast<const char*>(end) - first);
}

// The descriptor of the marker note within a note section that lies within the image.
std::optional<std::string_view> markerDescriptor(const Image& image, const Section& notes) {
  const std::uint64_t align = notes.alignment == 8 ? 8 : 4;
  auto padded = [align](std::uint64_t n) { return (n + align - 1) / align * align; };
  std::uint64_t at = 0;
  while (at < notes.size && notes.size - at >= kNoteHeaderSize) {
    const std::uint64_t header = notes.offset + at;
    const std::uint32_t nameSize = image.u32(header);
    const std::uint32_t descSize = image.u32(header + 4);
    const std::uint32_t type = image.u32(header + 8);
    const std::uint64_t nameAt = at + kNoteHeaderSize;
    const std::uint64_t descAt = nameAt + padded(nameSize);
    if (descAt > notes.size || descSize > notes.size - descAt) return std::nullopt;
    if (type == kMarkerType && nameSize == sizeof(kMarkerOwner) &&
        std::memcmp(image.at(notes.offset + nameAt), kMarkerOwner, sizeof(kMarkerOwner)) == 0) {
      return std::string_view(reinterpret_cast<const char*>(image.at(notes.offset + descAt)),
                              descSize);
    }
    at = descAt + padded(descSize);
  }
  return std::nullopt;
}

// The marker's descriptor, found through the section header table and its name table.
std::optional<std::string_view> findMarker(const Image& image) {
  const std::uint64_t table = image.u64(kSectionTableAt);
  const std::uint64_t entrySize = image.u16(kSectionEntrySizeAt);
  const std::uint64_t count = image.u16(kSectionCountAt);
  const std::uint64_t namesIndex = image.u16(kSectionNamesAt);
  if (table == 0 || count == 0 || entrySize < kSectionHeaderSize || namesIndex >= count) {
    return std::nullopt;
  }
  if (!image.has(table, count * entrySize)) return std::nullopt;
  const Section names = sectionAt(image, table + namesIndex * entrySize);
  if (names.type != SHT_STRTAB || !image.has(names.offset, names.size)) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Section section = sectionAt(image, table + i * entrySize);
    if (sectionName(image, names, section.name) != std::string_view(kMarkerSection)) continue;
    if (section.type != SHT_NOTE || !image.has(section.offset, section.size)) return std::nullopt;
    return markerDescriptor(image, section);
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

MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size,
                              std::string_view version, std::string_view buildToken) {
  if (bytes == nullptr) return MarkerCheck::NotSharedObject;
  const Image image(bytes, size);
  if (!image.has(0, kFileHeaderSize) || std::memcmp(bytes, ELFMAG, SELFMAG) != 0 ||
      bytes[EI_VERSION] != EV_CURRENT) {
    return MarkerCheck::NotSharedObject;
  }
  if (bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) {
    return MarkerCheck::OtherMachine;
  }
  if (image.u16(kTypeAt) != ET_DYN || image.u32(kVersionAt) != EV_CURRENT) {
    return MarkerCheck::NotSharedObject;
  }
  if (image.u16(kMachineAt) != kThisMachine) return MarkerCheck::OtherMachine;
  const std::optional<std::string_view> descriptor = findMarker(image);
  if (!descriptor) return MarkerCheck::NoMarker;
  return compareMarker(*descriptor, version, buildToken);
}

std::optional<ImageDigest> loadedImageDigest(const unsigned char* bytes, std::size_t size) {
  if (bytes == nullptr) return std::nullopt;
  const Image image(bytes, size);
  if (!image.has(0, kFileHeaderSize) || std::memcmp(bytes, ELFMAG, SELFMAG) != 0 ||
      bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) {
    return std::nullopt;
  }
  const std::uint64_t table = image.u64(kProgramTableAt);
  const std::uint64_t count = image.u16(kProgramCountAt);
  // The table after the file header, as linkers put it: the segments it names are then read
  // from bytes that are hashed as they are.
  if (image.u16(kProgramEntrySizeAt) != kProgramHeaderSize || count == 0 ||
      table < kFileHeaderSize || !image.has(table, count * kProgramHeaderSize)) {
    return std::nullopt;
  }
  // The file header as the loader uses it: the fields that only locate the section table are
  // zeros, wherever the header is hashed.
  unsigned char header[kFileHeaderSize];
  std::memcpy(header, bytes, sizeof header);
  std::memset(header + kSectionTableAt, 0, 8);
  std::memset(header + kSectionEntrySizeAt, 0, kFileHeaderSize - kSectionEntrySizeAt);

  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, sizeof header, header);
  sha256_update(&context, count * kProgramHeaderSize, image.at(table));
  bool loadable = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = table + i * kProgramHeaderSize;
    if (image.u32(entry) != PT_LOAD) continue;
    const std::uint64_t offset = image.u64(entry + kSegmentOffsetAt);
    const std::uint64_t length = image.u64(entry + kSegmentFileSizeAt);
    if (!image.has(offset, length)) return std::nullopt;
    loadable = true;
    // The part of the segment within the file header, from the copy; then the rest.
    std::uint64_t inHeader = 0;
    if (offset < kFileHeaderSize) {
      inHeader = std::min(length, kFileHeaderSize - offset);
      sha256_update(&context, inHeader, header + offset);
    }
    sha256_update(&context, length - inHeader, image.at(offset + inHeader));
  }
  if (!loadable) return std::nullopt;
  ImageDigest digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace zelk
