// Finding, checking and loading RUN_ZELK.EXE. The file's bytes are untrusted until its marker
// and its digest have been checked: the ELF reader below checks every offset and size against
// the image, and nothing of the file is loaded before both checks have passed.
#include "binding/binding.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "binding/binding_internal.hpp"
#include "binding/runtime_digest.hpp"
#include "console/marker.hpp"
#include "util/posix.hpp"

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

constexpr char kPrompt[] = "Input run-time module path: ";

// Offsets and sizes of the 64-bit ELF structures read here (the file header and a section
// header), so that no structure is ever laid over unchecked bytes.
constexpr std::uint64_t kFileHeaderSize = 64;
constexpr std::uint64_t kTypeAt = 16, kMachineAt = 18, kVersionAt = 20, kSectionTableAt = 40,
                        kSectionEntrySizeAt = 58, kSectionCountAt = 60, kSectionNamesAt = 62;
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
  if (descriptor.empty() || descriptor.back() != '\0') return MarkerCheck::InvalidFormat;
  descriptor.remove_suffix(1);
  const std::string_view prefix(kMarkerPrefix);
  if (descriptor.find('\0') != std::string_view::npos || !descriptor.starts_with(prefix)) {
    return MarkerCheck::InvalidFormat;
  }
  descriptor.remove_prefix(prefix.size());
  const std::size_t blank = descriptor.find(' ');
  if (blank == std::string_view::npos) return MarkerCheck::InvalidFormat;
  const std::string_view foundVersion = descriptor.substr(0, blank);
  const std::string_view foundToken = descriptor.substr(blank + 1);
  if (foundVersion.empty() || foundToken.empty() ||
      foundToken.find(' ') != std::string_view::npos) {
    return MarkerCheck::InvalidFormat;
  }
  if (foundVersion != version) return MarkerCheck::InvalidFormat;
  if (foundToken != buildToken) return MarkerCheck::Incompatible;
  return MarkerCheck::Ok;
}

// Closes the descriptor it holds, on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

LoadedRuntime refused(BindFailure failure) {
  return LoadedRuntime{nullptr, failure};
}

BindFailure systemFailure(int error) {
  if (error == EMFILE || error == ENFILE) return BindFailure::TooManyFiles;
  return error == ENOMEM ? BindFailure::OutOfMemory : BindFailure::DiskIo;
}

struct FreeBytes {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};

// Reads the file's bytes from the descriptor and checks them: the marker first, so that a file of
// another version or build gets its own reason, then the digest. Nothing when they pass.
std::optional<BindFailure> readAndCheck(int fd, std::size_t size) {
  // Not with new: with memory this short there may be none for the exception either.
  const std::unique_ptr<unsigned char[], FreeBytes> image(
      static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1)));
  if (image == nullptr) return BindFailure::MemoryAllocation;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, image.get() + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemFailure(errno);
    }
    if (n == 0) return BindFailure::DiskIo;  // the file ended before its size
    done += static_cast<std::size_t>(n);
  }
  switch (checkRuntimeImage(image.get(), size)) {
    case MarkerCheck::Ok:
      break;
    case MarkerCheck::Incompatible:
      return BindFailure::Incompatible;
    case MarkerCheck::InvalidFormat:
      return BindFailure::InvalidFormat;
  }
  if (!isBuiltRuntime(image.get(), size)) return BindFailure::InvalidFormat;
  return std::nullopt;
}

// Only root and this process's user can change the file's bytes: its owner is one of them, and
// neither its group nor others may write it (an access control list's mask shows in the group
// bits). Those two can change this process in any case. Whoever else may rename, remove or
// replace the file's name in its directory changes nothing: the file is loaded through the
// descriptor its bytes were read from.
bool onlyTrustedWriters(const struct stat& status) {
  return (status.st_uid == 0 || status.st_uid == ::geteuid()) &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A load that failed for want of memory leaves less than this much address space free: the
// library and the libraries it needs map into far less.
constexpr std::size_t kLoadHeadroom = kMaxRuntimeImage;

bool lacksAddressSpace() {
  void* probe =
      ::mmap(nullptr, kLoadHeadroom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return errno == ENOMEM;
  ::munmap(probe, kLoadHeadroom);
  return false;
}

// A load that failed for want of descriptors leaves none free: the loader opens the library and
// each library it needs, one after the other.
bool lacksDescriptors() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return errno == EMFILE || errno == ENFILE;
  ::close(probe);
  return false;
}

// Loads the checked file open on the descriptor. The loader opens it again as /proc/self/fd/N,
// which names this open file whatever has become of its name since; without that file system
// the checked bytes cannot be named, and nothing is loaded.
LoadedRuntime loadChecked(int fd, const struct stat& checked) {
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  struct stat named {};
  if (::stat(name.c_str(), &named) != 0 || named.st_dev != checked.st_dev ||
      named.st_ino != checked.st_ino) {
    return refused(BindFailure::InvalidFormat);
  }
  ::dlerror();
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // The bytes are this build's library, so a failure is the machine's: its memory, its
    // descriptors, or a library that this one needs.
    if (lacksAddressSpace()) return refused(BindFailure::OutOfMemory);
    return refused(lacksDescriptors() ? BindFailure::TooManyFiles : BindFailure::InvalidFormat);
  }
  void* symbol = ::dlsym(library, "zelk_runtime_entry");
  if (symbol == nullptr) return refused(BindFailure::InvalidFormat);
  const auto entryPoint = reinterpret_cast<const RuntimeEntry* (*)()>(symbol);
  const RuntimeEntry* entry = entryPoint();
  if (entry == nullptr || entry->interfaceVersion != kInterfaceVersion ||
      entry->openTerminalConsole == nullptr || entry->openReportConsole == nullptr) {
    return refused(BindFailure::InvalidFormat);
  }
  return LoadedRuntime{entry, BindFailure::InvalidFormat};
}

LoadedRuntime readCheckAndLoad(const std::string& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return refused(systemFailure(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return refused(systemFailure(errno));
  if (!S_ISREG(status.st_mode)) return refused(BindFailure::DiskIo);
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMaxRuntimeImage) {
    return refused(BindFailure::InvalidFormat);
  }
  if (const auto failure = readAndCheck(fd.get(), static_cast<std::size_t>(status.st_size))) {
    return refused(*failure);
  }
  if (!onlyTrustedWriters(status)) return refused(BindFailure::InvalidFormat);
  return loadChecked(fd.get(), status);
}

const char* reasonText(BindFailure failure) {
  switch (failure) {
    case BindFailure::CannotFind:
      return "Cannot find file in PATH";
    case BindFailure::InvalidFormat:
      return "Invalid format";
    case BindFailure::Incompatible:
      return "Incompatible extended run-time module";
    case BindFailure::DiskIo:
      return "Disk I/O error";
    case BindFailure::MemoryAllocation:
      return "Memory allocation error";
    case BindFailure::OutOfMemory:
      return "Out of memory";
    case BindFailure::TooManyFiles:
      return "Too many open files";
    case BindFailure::MemoryArena:
      return "DOS memory-arena error";
  }
  return "Invalid format";
}

// The failure line in its fixed pieces.
std::array<const char*, 5> failureLinePieces(BindFailure failure) {
  return {"Error in loading RTM: ", kRuntimeFileName, " - ", reasonText(failure), ".\n"};
}

}  // namespace

void FailBinding(BindFailure failure) {
  for (const char* piece : failureLinePieces(failure)) {
    util::writeAll(STDERR_FILENO, piece, std::strlen(piece));
  }
  ::_exit(1);
}

std::string bindFailureLine(BindFailure failure) {
  std::string line;
  for (const char* piece : failureLinePieces(failure)) line += piece;
  return line;
}

MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size,
                              std::string_view version, std::string_view buildToken) {
  if (bytes == nullptr) return MarkerCheck::InvalidFormat;
  const Image image(bytes, size);
  if (!image.has(0, kFileHeaderSize)) return MarkerCheck::InvalidFormat;
  if (std::memcmp(bytes, ELFMAG, SELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64 ||
      bytes[EI_DATA] != ELFDATA2LSB || bytes[EI_VERSION] != EV_CURRENT) {
    return MarkerCheck::InvalidFormat;
  }
  if (image.u16(kTypeAt) != ET_DYN || image.u16(kMachineAt) != kThisMachine ||
      image.u32(kVersionAt) != EV_CURRENT) {
    return MarkerCheck::InvalidFormat;
  }
  const std::optional<std::string_view> descriptor = findMarker(image);
  if (!descriptor) return MarkerCheck::InvalidFormat;
  return compareMarker(*descriptor, version, buildToken);
}

MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size) {
  return checkRuntimeImage(bytes, size, ZELK_RUNTIME_VERSION, ZELK_BUILD_TOKEN);
}

bool isBuiltRuntime(const unsigned char* bytes, std::size_t size) {
  if (bytes == nullptr) return false;
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, size, bytes);
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static_assert(sizeof digest == sizeof kRuntimeDigest);
  return std::memcmp(digest, kRuntimeDigest, sizeof digest) == 0;
}

std::vector<std::string> searchDirectories(std::string_view pathVariable) {
  std::vector<std::string> directories = util::searchPathEntries(pathVariable);
  std::erase_if(directories,
                [](const std::string& entry) { return entry.size() > kMaxSearchEntry; });
  return directories;
}

std::string runtimeFileIn(const std::string& directory) {
  if (directory.empty() || directory.back() == '/') return directory + kRuntimeFileName;
  return directory + '/' + kRuntimeFileName;
}

std::string typedDirectoryPrefix(std::string typed) {
  for (char& c : typed) {
    if (c == '\\') c = '/';
  }
  if (!typed.empty() && typed.back() != ':' && typed.back() != '/') typed += '/';
  return typed;
}

TypedLine readTypedLine(int fd) {
  std::string text;
  bool tooLong = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return TypedLine{TypedLine::End, {}};
    if (c == '\n') break;
    if (text.size() < kMaxTypedDirectory) {
      text += c;
    } else {
      tooLong = true;
    }
  }
  if (tooLong) return TypedLine{TypedLine::TooLong, {}};
  return TypedLine{TypedLine::Text, std::move(text)};
}

std::optional<std::string> locateRuntime(std::string_view pathVariable,
                                         const RuntimeSearch& search) {
  const std::string here = runtimeFileIn("");
  if (search.isFile(here)) return here;
  for (const std::string& directory : searchDirectories(pathVariable)) {
    std::string file = runtimeFileIn(directory);
    if (search.isFile(file)) return file;
  }
  if (!search.programDirectory.empty()) {
    std::string file = runtimeFileIn(search.programDirectory);
    if (search.isFile(file)) return file;
  }
  if (!search.interactive) return std::nullopt;
  for (;;) {
    search.write(kPrompt);
    const TypedLine line = search.readLine();
    if (line.kind == TypedLine::End) return std::nullopt;
    if (line.kind == TypedLine::TooLong) continue;
    std::string file = typedDirectoryPrefix(line.text) + kRuntimeFileName;
    if (search.isFile(file)) return file;
  }
}

bool isRegularFile(const std::string& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

LoadedRuntime loadRuntime(const std::string& file) {
  try {
    return readCheckAndLoad(file);
  } catch (const std::bad_alloc&) {
    return refused(BindFailure::OutOfMemory);
  }
}

const RuntimeEntry* BindRuntime(bool mayPrompt) {
  const char* pathVariable = std::getenv("PATH");
  std::optional<std::string> file;
  try {
    RuntimeSearch search;
    search.isFile = isRegularFile;
    search.programDirectory = util::executableDirectory();
    search.interactive = mayPrompt && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    search.write = [](const std::string& text) { util::writeAll(STDOUT_FILENO, text); };
    search.readLine = [] { return readTypedLine(STDIN_FILENO); };
    file = locateRuntime(pathVariable != nullptr ? pathVariable : "", search);
  } catch (const std::bad_alloc&) {
    FailBinding(BindFailure::OutOfMemory);
  }
  if (!file) FailBinding(BindFailure::CannotFind);
  const LoadedRuntime loaded = loadRuntime(*file);
  if (loaded.entry == nullptr) FailBinding(loaded.failure);
  return loaded.entry;
}

}  // namespace zelk
