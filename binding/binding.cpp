// Finding, checking and loading RUN_ZELK.EXE. The file's bytes are untrusted until its marker
// and its digest have been checked (binding/runtime_image.cpp reads them), and nothing of the
// file is loaded before both checks have passed.
#include "binding/binding.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "binding/binding_internal.hpp"
#include "binding/runtime_digest.hpp"
#include "binding/runtime_image.hpp"
#include "console/build_marker.hpp"
#include "util/posix.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

constexpr char kPrompt[] = "Input run-time module path: ";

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

LoadedRuntime refused(BindFailure failure, Refusal refusal = Refusal::None, int error = 0) {
  LoadedRuntime loaded;
  loaded.failure = failure;
  loaded.refusal = refusal;
  loaded.error = error;
  return loaded;
}

// A system call on the file failed: for want of memory or of descriptors, or the file cannot be
// read.
LoadedRuntime systemFailure(int error) {
  if (error == EMFILE || error == ENFILE) return refused(BindFailure::TooManyFiles);
  if (error == ENOMEM) return refused(BindFailure::OutOfMemory);
  return refused(BindFailure::DiskIo, Refusal::CannotRead, error);
}

LoadedRuntime markerRefusal(MarkerCheck check) {
  switch (check) {
    case MarkerCheck::Ok:
      break;
    case MarkerCheck::NotSharedObject:
      return refused(BindFailure::InvalidFormat, Refusal::NotSharedObject);
    case MarkerCheck::OtherMachine:
      return refused(BindFailure::InvalidFormat, Refusal::OtherMachine);
    case MarkerCheck::NoMarker:
      return refused(BindFailure::InvalidFormat, Refusal::NoMarker);
    case MarkerCheck::OtherVersion:
      return refused(BindFailure::InvalidFormat, Refusal::OtherVersion);
    case MarkerCheck::Incompatible:
      return refused(BindFailure::Incompatible, Refusal::OtherBuild);
  }
  return refused(BindFailure::InvalidFormat, Refusal::NoMarker);
}

struct FreeBytes {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};

// Reads the file's bytes from the descriptor and checks them: the marker first, so that a file of
// another version or build gets its own reason, then the digest. Nothing when they pass.
std::optional<LoadedRuntime> readAndCheck(int fd, std::size_t size) {
  // Not with new: with memory this short there may be none for the exception either.
  const std::unique_ptr<unsigned char[], FreeBytes> image(
      static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1)));
  if (image == nullptr) return refused(BindFailure::MemoryAllocation);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, image.get() + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemFailure(errno);
    }
    if (n == 0) return refused(BindFailure::DiskIo, Refusal::CutShort);
    done += static_cast<std::size_t>(n);
  }
  const MarkerCheck marker = checkRuntimeImage(image.get(), size);
  if (marker != MarkerCheck::Ok) return markerRefusal(marker);
  if (!isBuiltRuntime(image.get(), size)) {
    return refused(BindFailure::InvalidFormat, Refusal::OtherBytes);
  }
  return std::nullopt;
}

// Only root and this process's user can change the file's bytes: its owner is one of them, and
// neither its group nor others may write it (an access control list's mask shows in the group
// bits). Those two can change this process in any case. Whoever else may rename, remove or
// replace the file's name in its directory changes nothing: the file is loaded through the
// descriptor its bytes were read from.
std::optional<LoadedRuntime> untrustedWriters(const struct stat& status) {
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused(BindFailure::InvalidFormat, Refusal::OthersMayWrite);
  }
  if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
    return refused(BindFailure::InvalidFormat, Refusal::OtherOwner);
  }
  return std::nullopt;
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
    return refused(BindFailure::InvalidFormat, Refusal::NotNamed);
  }
  ::dlerror();
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // The bytes are this build's library, so a failure is the machine's: its memory, its
    // descriptors, or a library that this one needs.
    const char* message = ::dlerror();
    if (lacksAddressSpace()) return refused(BindFailure::OutOfMemory);
    if (lacksDescriptors()) return refused(BindFailure::TooManyFiles);
    LoadedRuntime loaded = refused(BindFailure::InvalidFormat, Refusal::LoaderFailed);
    loaded.loaderMessage = message != nullptr ? message : "";
    return loaded;
  }
  void* symbol = ::dlsym(library, "zelk_runtime_entry");
  if (symbol == nullptr) return refused(BindFailure::InvalidFormat, Refusal::NoEntry);
  const auto entryPoint = reinterpret_cast<const RuntimeEntry* (*)()>(symbol);
  const RuntimeEntry* entry = entryPoint();
  if (entry == nullptr || entry->interfaceVersion != kInterfaceVersion ||
      entry->openTerminalConsole == nullptr || entry->openReportConsole == nullptr) {
    return refused(BindFailure::InvalidFormat, Refusal::NoEntry);
  }
  LoadedRuntime loaded;
  loaded.entry = entry;
  return loaded;
}

LoadedRuntime readCheckAndLoad(const std::string& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return systemFailure(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return systemFailure(errno);
  if (!S_ISREG(status.st_mode)) return refused(BindFailure::DiskIo, Refusal::NotRegularFile);
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMaxRuntimeImage) {
    return refused(BindFailure::InvalidFormat, Refusal::TooLarge);
  }
  if (auto failure = readAndCheck(fd.get(), static_cast<std::size_t>(status.st_size))) {
    return *std::move(failure);
  }
  if (auto failure = untrustedWriters(status)) return *std::move(failure);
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

// The refusal in words, after the file's name; nothing for Refusal::None.
static_assert(kMaxRuntimeImage == 64u * 1024 * 1024, "TooLarge names the limit");
const char* refusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::None:
      return nullptr;
    case Refusal::NotSharedObject:
      return "not an ELF shared object";
    case Refusal::OtherMachine:
      return "an ELF file for another kind of machine";
    case Refusal::NoMarker:
      return "not a run-time library of zelk-install (it has no build marker)";
    case Refusal::OtherVersion:
      return "another version of the library";
    case Refusal::OtherBuild:
      return "another build of the library";
    case Refusal::OtherBytes:
      return "its bytes differ from this build's";
    case Refusal::TooLarge:
      return "larger than 64 MiB, too large for the library";
    case Refusal::OthersMayWrite:
      return "its group or others may write it";
    case Refusal::OtherOwner:
      return "owned by a user other than root or you";
    case Refusal::NotRegularFile:
      return "not a regular file";
    case Refusal::CannotRead:
      return "cannot be read";
    case Refusal::CutShort:
      return "cannot be read: it ended before its size";
    case Refusal::NotNamed:
      return "cannot be loaded: /proc cannot name the checked file";
    case Refusal::LoaderFailed:
      return "the system cannot load it";
    case Refusal::NoEntry:
      return "it has no entry point of this interface";
  }
  return nullptr;
}

// The file's absolute name: its directory with symbolic links resolved, then its own name.
std::string fullPath(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : file.substr(0, slash);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (char* real = ::realpath(directory.c_str(), nullptr)) {
    std::string path(real);
    std::free(real);
    if (path.back() != '/') path += '/';
    return path + name;
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  return error ? file : absolute.string();
}

// The failure line in its fixed pieces.
std::array<const char*, 5> failureLinePieces(BindFailure failure) {
  return {"Error in loading RTM: ", kRuntimeFileName, " - ", reasonText(failure), ".\n"};
}

}  // namespace

void FailBinding(BindFailure failure, std::string_view detail) {
  for (const char* piece : failureLinePieces(failure)) {
    util::writeAll(STDERR_FILENO, piece, std::strlen(piece));
  }
  util::writeAll(STDERR_FILENO, detail);
  ::_exit(1);
}

std::string bindFailureLine(BindFailure failure) {
  std::string line;
  for (const char* piece : failureLinePieces(failure)) line += piece;
  return line;
}

MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size) {
  return checkRuntimeImage(bytes, size, ZELK_RUNTIME_VERSION, ZELK_BUILD_TOKEN);
}

std::string refusalLine(const std::string& file, const LoadedRuntime& loaded) {
  const char* text = refusalText(loaded.refusal);
  if (text == nullptr) return {};
  std::string line = "zelk-install: " + fullPath(file) + ": " + text;
  if (loaded.refusal == Refusal::CannotRead)
    line += std::string(": ") + std::strerror(loaded.error);
  if (loaded.refusal == Refusal::LoaderFailed && !loaded.loaderMessage.empty()) {
    line += ": " + loaded.loaderMessage;
  }
  // Names come from directories that others may make: no control character reaches the terminal.
  return text::controlsShown(line) + '\n';
}

bool isBuiltRuntime(const unsigned char* bytes, std::size_t size) {
  const std::optional<ImageDigest> digest = loadedImageDigest(bytes, size);
  static_assert(sizeof(ImageDigest) == sizeof kRuntimeDigest);
  return digest && std::memcmp(digest->data(), kRuntimeDigest, digest->size()) == 0;
}

std::vector<std::string> programDirectories(const std::string& executableDirectory) {
  if (executableDirectory.empty()) return {};
  const std::string installed = std::string(ZELK_INSTALLED_RUNTIME_DIR);
  if (installed == ".") return {executableDirectory};
  const std::string separator = executableDirectory.back() == '/' ? "" : "/";
  return {executableDirectory + separator + installed, executableDirectory};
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
  for (const std::string& directory : search.programDirectories) {
    std::string file = runtimeFileIn(directory);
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
    search.programDirectories = programDirectories(util::executableDirectory());
    search.interactive = mayPrompt && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    search.write = [](const std::string& text) { util::writeAll(STDOUT_FILENO, text); };
    search.readLine = [] { return readTypedLine(STDIN_FILENO); };
    file = locateRuntime(pathVariable != nullptr ? pathVariable : "", search);
  } catch (const std::bad_alloc&) {
    FailBinding(BindFailure::OutOfMemory);
  }
  if (!file) FailBinding(BindFailure::CannotFind);
  const LoadedRuntime loaded = loadRuntime(*file);
  if (loaded.entry != nullptr) return loaded.entry;
  std::string detail;
  try {
    detail = refusalLine(*file, loaded);
  } catch (const std::bad_alloc&) {
    // The fixed line alone.
  }
  FailBinding(loaded.failure, detail);
}

}  // namespace zelk
