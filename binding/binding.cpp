// Finding, checking and loading RUN_ZELK.EXE. The file's bytes are untrusted until its marker
// and its digest have been checked (binding/image/runtime_image.cpp reads them), and nothing of the
// file is loaded before both checks have passed.
#include "binding/binding.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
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
#include <variant>

#include "binding/binding_internal.hpp"
#include "binding/image/image.hpp"
#include "binding/runtime_digest.hpp"
#include "console/build_marker.hpp"
#include "console/console.hpp"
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

// Why a read of the file failed.
LoadedRuntime readFailure(const ImageSource& image) {
  if (image.error() == 0) return refused(BindFailure::DiskIo, Refusal::CutShort);
  return systemFailure(image.error());
}

// Checks the file's bytes, read from the descriptor a range at a time: the marker first, so that
// a file of another version or build gets its own reason, then the digest. Nothing when they
// pass.
std::optional<LoadedRuntime> readAndCheck(int fd, std::uint64_t size) {
  const ImageSource image = ImageSource::ofFile(fd, size);
  const MarkerCheck marker = checkRuntimeImage(image, ZELK_RUNTIME_VERSION, ZELK_BUILD_TOKEN);
  if (image.failed()) return readFailure(image);
  if (marker != MarkerCheck::Ok) return markerRefusal(marker);
  const bool built = isBuiltRuntime(image);
  if (image.failed()) return readFailure(image);
  if (!built) return refused(BindFailure::InvalidFormat, Refusal::OtherBytes);
  return std::nullopt;
}

// Root and this process's user, the two whose files this process may trust.
bool trustedOwner(uid_t owner) {
  return owner == 0 || owner == ::geteuid();
}

// Only root and this process's user can change the file's bytes: its owner is one of them, and
// neither its group nor others may write it (an access control list's mask shows in the group
// bits). Those two can change this process in any case. Whoever else may rename, remove or
// replace the file's name in its directory changes nothing where /proc names the descriptor the
// bytes were read from: the file is loaded through it.
std::optional<LoadedRuntime> untrustedWriters(const struct stat& status) {
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused(BindFailure::InvalidFormat, Refusal::OthersMayWrite);
  }
  if (!trustedOwner(status.st_uid)) return refused(BindFailure::InvalidFormat, Refusal::OtherOwner);
  return std::nullopt;
}

// A symbolic link that a user other than root and this process's user made: whatever it leads
// to, that user chose it (in a folder that everyone may write, anyone can point it at any file).
bool linkOfAnotherUser(const std::string& file) {
  struct stat status {};
  return ::lstat(file.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
         !trustedOwner(status.st_uid);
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

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name leads to the checked file.
bool leadsTo(const char* name, const struct stat& checked) {
  struct stat named {};
  return ::stat(name, &named) == 0 && sameFile(named, checked);
}

// Nobody but root and this user can make the name, which has no symbolic link in it, lead to
// another file: every folder from the file's up to the root is owned by one of them and no one
// else may write it, or it is sticky (as /tmp is), where others may add names but not rename or
// remove those of root and this user, which the folder or file below it is.
bool onlyTrustedUsersCanRename(const std::string& name) {
  std::string folder = name;
  while (folder != "/") {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash == 0 ? 1 : slash);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) return false;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
      return false;
    }
  }
  return true;
}

// The name the loader opens the checked file by: /proc/self/fd/N, which names this open file
// whatever has become of its name since; where /proc does not name it (none is mounted), the
// file's own name with symbolic links resolved, once nobody but root and this user can make
// that name lead to another file and it leads to the checked one. Why not, when neither can be
// used.
std::variant<std::string, LoadedRuntime> nameToLoad(int fd, const std::string& file,
                                                    const struct stat& checked) {
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (leadsTo(name.c_str(), checked)) return name;
  char* real = ::realpath(file.c_str(), nullptr);
  if (real == nullptr) return refused(BindFailure::InvalidFormat, Refusal::NeedsProc);
  name = real;
  std::free(real);
  if (!onlyTrustedUsersCanRename(name)) {
    return refused(BindFailure::InvalidFormat, Refusal::NeedsProc);
  }
  if (!leadsTo(name.c_str(), checked)) {
    return refused(BindFailure::InvalidFormat, Refusal::Replaced);
  }
  return name;
}

// The object the loader loaded is the checked file: the name the loader keeps for it leads to
// that file, by device and inode.
bool loadedTheCheckedFile(void* library, const struct stat& checked) {
  link_map* map = nullptr;
  if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return false;
  }
  const int fd = ::open(map->l_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat opened {};
  const bool same = ::fstat(fd, &opened) == 0 && sameFile(opened, checked);
  ::close(fd);
  return same;
}

// Loads the checked file open on the descriptor, by the name nameToLoad gives.
LoadedRuntime loadChecked(int fd, const std::string& file, const struct stat& checked) {
  std::variant<std::string, LoadedRuntime> name = nameToLoad(fd, file, checked);
  if (auto* failure = std::get_if<LoadedRuntime>(&name)) return std::move(*failure);
  ::dlerror();
  void* library = ::dlopen(std::get<std::string>(name).c_str(), RTLD_NOW | RTLD_LOCAL);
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
  if (!loadedTheCheckedFile(library, checked)) {
    return refused(BindFailure::InvalidFormat, Refusal::Replaced);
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

// A file that another user owns or may write, or a name that is another user's link, as the
// name shows it before the file is opened: it is refused whether this process may read the file
// or not (one that only its owner may read would fail the open), and the descriptor opened later
// is checked again.
std::optional<LoadedRuntime> untrustedName(const std::string& file) {
  if (linkOfAnotherUser(file)) return refused(BindFailure::InvalidFormat, Refusal::OtherOwner);
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;  // the open tells why
  return untrustedWriters(status);
}

// A file that another user may write is refused before a byte of it is read.
LoadedRuntime readCheckAndLoad(const std::string& file) {
  if (auto failure = untrustedName(file)) return *std::move(failure);
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return systemFailure(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return systemFailure(errno);
  if (!S_ISREG(status.st_mode)) return refused(BindFailure::DiskIo, Refusal::NotRegularFile);
  if (auto failure = untrustedWriters(status)) return *std::move(failure);
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMaxRuntimeImage) {
    return refused(BindFailure::InvalidFormat, Refusal::TooLarge);
  }
  if (auto failure = readAndCheck(fd.get(), static_cast<std::uint64_t>(status.st_size))) {
    return *std::move(failure);
  }
  return loadChecked(fd.get(), file, status);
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
    case Refusal::NeedsProc:
      return "cannot be loaded without /proc: other users may change a folder on its path";
    case Refusal::Replaced:
      return "it was replaced while it was loaded";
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

// "zelk-install: <the file's absolute name>: <what>" and a line end. Names come from
// directories that others may make: no control character reaches the terminal.
std::string fileLine(const std::string& file, const std::string& what) {
  return text::controlsShown("zelk-install: " + fullPath(file) + ": " + what) + '\n';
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

std::string refusalLine(const std::string& file, const LoadedRuntime& loaded) {
  const char* text = refusalText(loaded.refusal);
  if (text == nullptr) return {};
  std::string reason = text;
  if (loaded.refusal == Refusal::CannotRead)
    reason += std::string(": ") + std::strerror(loaded.error);
  if (loaded.refusal == Refusal::LoaderFailed && !loaded.loaderMessage.empty()) {
    reason += ": " + loaded.loaderMessage;
  }
  return fileLine(file, reason);
}

std::string passedOverLine(const std::string& file, const LoadedRuntime& loaded) {
  const char* text = refusalText(loaded.refusal);
  return text == nullptr ? std::string() : fileLine(file, std::string("passed over: ") + text);
}

bool isBuiltRuntime(const ImageSource& image) {
  const std::optional<ImageDigest> digest = loadedImageDigest(image);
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
  if (search.takes(here)) return here;
  for (const std::string& directory : searchDirectories(pathVariable)) {
    std::string file = runtimeFileIn(directory);
    if (search.takes(file)) return file;
  }
  for (const std::string& directory : search.programDirectories) {
    std::string file = runtimeFileIn(directory);
    if (search.takes(file)) return file;
  }
  if (!search.interactive) return std::nullopt;
  for (;;) {
    search.write(kPrompt);
    const TypedLine line = search.readLine();
    if (line.kind == TypedLine::End) return std::nullopt;
    if (line.kind == TypedLine::TooLong) continue;
    std::string file = typedDirectoryPrefix(line.text) + kRuntimeFileName;
    if (search.takes(file)) return file;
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

bool isPassedOver(Refusal refusal) {
  return refusal == Refusal::OthersMayWrite || refusal == Refusal::OtherOwner;
}

const RuntimeEntry* BindRuntime(bool mayPrompt) {
  const char* pathVariable = std::getenv("PATH");
  std::optional<std::string> file;
  LoadedRuntime loaded;
  try {
    RuntimeSearch search;
    // Each regular file found is loaded; one that another user may write, or a link that
    // another user made (wherever it leads, if anywhere this process may follow it), is named
    // and passed over, and the search goes on.
    search.takes = [&loaded](const std::string& found) {
      if (!isRegularFile(found) && !linkOfAnotherUser(found)) return false;
      loaded = loadRuntime(found);
      if (!isPassedOver(loaded.refusal)) return true;
      util::writeAll(STDERR_FILENO, passedOverLine(found, loaded));
      return false;
    };
    search.programDirectories = programDirectories(util::executableDirectory());
    search.interactive = mayPrompt && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    search.write = [](const std::string& text) { util::writeAll(STDOUT_FILENO, text); };
    search.readLine = [] { return readTypedLine(STDIN_FILENO); };
    file = locateRuntime(pathVariable != nullptr ? pathVariable : "", search);
  } catch (const std::bad_alloc&) {
    FailBinding(BindFailure::OutOfMemory);
  }
  if (!file) FailBinding(BindFailure::CannotFind);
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
