#include "console/channels/channels.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "console/channels/paths.hpp"
#include "console/channels/reader.hpp"
#include "console/core/output_end.hpp"

namespace zelk::detail {
namespace {

constexpr int kLongestRecord = 32767;
constexpr off_t kLargestTextInput = off_t{16} << 20;
// Consecutive records are gathered into blocks of this size before they go to the disk.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr mode_t kNewFileMode = 0666;  // less the umask

[[noreturn]] void failWith(const std::string& what, const std::string& name, int error) {
  throw DeviceFailure(what + " " + name + ": " + std::strerror(error));
}

// Writes all of the bytes at the offset, retrying short writes; 0 or the errno of the failure.
// `written` tells how far it got.
int writeAt(int fd, const char* bytes, std::size_t count, off_t offset, std::size_t& written) {
  written = 0;
  while (written < count) {
    ssize_t n =
        ::pwrite(fd, bytes + written, count - written, offset + static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// A directory held open: the files of a channel are made, named and removed through its
// descriptor, whatever has become of its path since it was opened.
struct Directory {
  Directory(int descriptor, std::string where, bool made)
      : fd(descriptor), path(std::move(where)), madeByThisRun(made) {}
  ~Directory() { ::close(fd); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  const int fd;
  const std::string path;  // as it was opened, for messages
  // Made by makeDirectory: files are made in it only as new files, and no name there is replaced.
  const bool madeByThisRun;

  std::string pathOf(const std::string& name) const { return pathIn(path, name); }
};
using SharedDirectory = std::shared_ptr<const Directory>;

SharedDirectory openDirectory(const std::string& path, bool made) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) failWith("Cannot open directory", path, errno);
  return std::make_shared<const Directory>(fd, path, made);
}

// Puts the directory's entries on the disk. A file system whose directories cannot be synced
// (EINVAL) keeps them as it always does.
void syncDirectory(StepHook& steps, const Directory& directory) {
  steps.beforeStep(Device::SyncDirectory);
  if (::fsync(directory.fd) != 0 && errno != EINVAL) {
    failWith("Cannot write", directory.path, errno);
  }
}

void syncFile(StepHook& steps, int fd, const std::string& path) {
  steps.beforeStep(Device::Sync);
  if (::fsync(fd) != 0) failWith("Cannot write", path, errno);
}

// What a file is, so that it is known again by its name.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct stat& status) {
  return Identity{status.st_dev, status.st_ino};
}

// The name under which this process reaches an open file.
std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// The file of this name in the directory, opened again after a close that failed; refused when
// it is not the file the channel made.
int reopen(const Directory& directory, const std::string& name, int flags, Identity identity) {
  const int fd = ::openat(directory.fd, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) failWith("Cannot open", directory.pathOf(name), errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || identityOf(status) != identity) {
    ::close(fd);
    throw DeviceFailure("Path/file access error: " + directory.pathOf(name) + " was replaced");
  }
  return fd;
}

// In a directory this run made, a name is taken by an entry of that name or of one that differs
// from it only in case: later lookups would find two.
void refuseTaken(const Directory& directory, const std::string& name) {
  if (lookUpAt(directory.fd, directory.path, name, nullptr) != Presence::Absent) {
    throw DeviceFailure("Path/file access error: " + directory.pathOf(name) + " exists");
  }
}

// A text output file is made without a name where the file system makes such files, else under a
// hidden partial name beside its own. Its bytes are gathered in memory and go into it in one write
// when close() finishes it; it is put on the disk and only then takes its own name, so that an
// abandoned or killed run leaves no truncated file.
struct TextOutput {
  int fd = -1;  // -1 only after a failed close of the named file; a later close opens it again
  SharedDirectory directory;
  std::string name;     // its own name in the directory
  std::string partial;  // the hidden name it is written under; empty for a file without a name
  Identity identity;
  bool named = false;    // finished under its own name: only its directory may be left to sync
  OutputEnd end;         // where the bytes end, and where they ended when the current step began
  std::string bytes;     // what the file is to hold
  bool written = false;  // the file holds the bytes as they are now
  off_t fileSize = 0;    // how far earlier writes may have filled the file

  std::string path() const { return directory->pathOf(name); }
};

struct Field {
  std::size_t offset;
  std::size_t width;
};

struct RecordFile {
  int fd = -1;  // -1 after a failed close; close() opens the file again
  SharedDirectory directory;
  std::string name;
  Identity identity;
  bool closed = false;  // on the disk and closed: only its directory may be left to sync
  std::size_t length = 0;
  std::string buffer;  // one record; starts as blanks
  std::vector<Field> fields;
  off_t fileSize = 0;  // bytes known to be on the disk
  // Records accepted by putRecord but not yet written: consecutive bytes from blockStart.
  std::string block;
  off_t blockStart = 0;
  bool flushFailed = false;  // the last write of the block failed: the next put tries it first

  std::string path() const { return directory->pathOf(name); }
};

// A text input file, read as its items are asked for.
struct TextInput {
  int fd = -1;
  TextReader reader;
};

using Channel = std::variant<std::monostate, TextInput, TextOutput, RecordFile>;

int openChecked(const std::string& path, int flags, const char* what) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) failWith(what, path, errno);
  return fd;
}

void refuseNonRegular(int fd, const std::string& path, struct stat& status) {
  if (::fstat(fd, &status) != 0) {
    int error = errno;
    ::close(fd);
    failWith("Cannot open", path, error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    throw DeviceFailure("Not a file: " + path);
  }
}

// The reader's source: the bytes of the open file, at most kLargestTextInput of them in all.
TextReader::Source fileSource(int fd, const std::string& path) {
  return [fd, path, taken = off_t{0}](char* room, std::size_t size) mutable {
    for (;;) {
      const ssize_t n = ::read(fd, room, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        failWith("Cannot read", path, errno);
      }
      // The file may have grown since it was opened; past the limit every read fails.
      taken += n;
      if (taken > kLargestTextInput) throw DeviceFailure("File too large: " + path);
      return static_cast<std::size_t>(n);
    }
  };
}

void openInput(Channel& slot, const std::string& path) {
  const int fd = openChecked(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, "Cannot open");
  struct stat status {};
  refuseNonRegular(fd, path, status);
  if (status.st_size > kLargestTextInput) {
    ::close(fd);
    throw DeviceFailure("File too large: " + path);
  }
  slot.emplace<TextInput>(TextInput{fd, TextReader(fileSource(fd, path))});
}

void closeInput(TextInput& file) {
  ::close(file.fd);  // read-only: nothing can be lost
}

// A file without a name in the directory, or -1 when its file system makes none or this process
// could not give it a name later (through /proc/self/fd).
int openUnnamed(const Directory& directory) {
  const int fd = ::openat(directory.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
    failWith("Cannot create a file in", directory.path, errno);
  }
  struct stat own {};
  struct stat reached {};
  if (::fstat(fd, &own) != 0 || ::stat(descriptorPath(fd).c_str(), &reached) != 0 ||
      identityOf(own) != identityOf(reached)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the file the text is written into. In a directory this run made the name must be free
// and the file is new; elsewhere an existing file of the name is replaced at close.
TextOutput createText(SharedDirectory directory, const std::string& name) {
  TextOutput file;
  file.directory = std::move(directory);
  file.name = name;
  const Directory& in = *file.directory;
  if (in.madeByThisRun) {
    refuseTaken(in, name);
    file.fd = openUnnamed(in);
  } else {
    struct stat status {};
    if (::fstatat(in.fd, name.c_str(), &status, 0) == 0 && !S_ISREG(status.st_mode)) {
      throw DeviceFailure("Not a file: " + file.path());
    }
  }
  if (file.fd < 0) {
    file.partial = partialName(name);
    const int fresh = in.madeByThisRun ? O_EXCL : O_TRUNC;
    file.fd = ::openat(in.fd, file.partial.c_str(),
                       O_WRONLY | O_CREAT | fresh | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       kNewFileMode);
    if (file.fd < 0) failWith("Cannot create", in.pathOf(file.partial), errno);
  }
  struct stat status {};
  const bool known = ::fstat(file.fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    const int error = errno;
    ::close(file.fd);
    if (!file.partial.empty()) ::unlinkat(in.fd, file.partial.c_str(), 0);
    if (!known) failWith("Cannot create", file.path(), error);
    throw DeviceFailure("Not a file: " + in.pathOf(file.partial));
  }
  file.identity = identityOf(status);
  return file;
}

void ensureOpen(TextOutput& file) {
  if (file.fd >= 0) return;
  if (!file.named && file.partial.empty()) {
    throw DeviceFailure("Cannot write " + file.path() + ": the unnamed file is lost");
  }
  file.fd = reopen(*file.directory, file.named ? file.name : file.partial, O_WRONLY | O_NOFOLLOW,
                   file.identity);
}

// Gives the finished text file its own name, without replacing anything in a directory this run
// made.
void nameText(const TextOutput& file) {
  const Directory& in = *file.directory;
  const char* name = file.name.c_str();
  if (file.partial.empty()) {
    if (::linkat(AT_FDCWD, descriptorPath(file.fd).c_str(), in.fd, name, AT_SYMLINK_FOLLOW) != 0) {
      failWith("Cannot name", file.path(), errno);
    }
    return;
  }
  const char* partial = file.partial.c_str();
  if (!in.madeByThisRun) {
    if (::renameat(in.fd, partial, in.fd, name) != 0) failWith("Cannot name", file.path(), errno);
    return;
  }
  if (::renameat2(in.fd, partial, in.fd, name, RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL) failWith("Cannot name", file.path(), errno);
  // A file system without the rename that replaces nothing: a second name, then the hidden one
  // goes; without hard links either, a rename once the name is seen to be free.
  if (::linkat(in.fd, partial, in.fd, name, 0) == 0) {
    ::unlinkat(in.fd, partial, 0);
    return;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) failWith("Cannot name", file.path(), errno);
  refuseTaken(in, file.name);
  if (::renameat(in.fd, partial, in.fd, name) != 0) failWith("Cannot name", file.path(), errno);
}

off_t blockEnd(const RecordFile& file) {
  return file.blockStart + static_cast<off_t>(file.block.size());
}

// Cuts off whatever the block put past the bytes known to be on the disk, so that no part of a
// record is left behind.
void cutBackToKnownSize(RecordFile& file) {
  if (blockEnd(file) <= file.fileSize) return;
  while (::ftruncate(file.fd, file.fileSize) != 0 && errno == EINTR) {
  }
}

// Writes the gathered records. On a failure the whole records that reached the disk stay there and
// leave the block; the rest stays for the next attempt, and the file is cut back to the end of the
// last whole record.
void flushBlock(RecordFile& file) {
  if (file.block.empty()) return;
  std::size_t written = 0;
  int error = writeAt(file.fd, file.block.data(), file.block.size(), file.blockStart, written);
  if (error != 0) {
    // Moving the kept records out of the front of the block leaves its end where it is.
    const std::size_t kept = written / file.length * file.length;
    file.block.erase(0, kept);
    file.blockStart += static_cast<off_t>(kept);
    if (file.blockStart > file.fileSize) file.fileSize = file.blockStart;
    cutBackToKnownSize(file);
    file.flushFailed = true;
    failWith("Cannot write", file.path(), error);
  }
  file.fileSize = std::max(file.fileSize, blockEnd(file));
  file.block.clear();
  file.flushFailed = false;
}

// Opens the record file. In a directory this run made the name must be free and the file is
// new; elsewhere an existing file, found by its name in any case, is opened as it is.
RecordFile openRecords(SharedDirectory directory, const std::string& name) {
  RecordFile file;
  file.directory = std::move(directory);
  const Directory& in = *file.directory;
  int flags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  file.name = name;
  if (in.madeByThisRun) {
    refuseTaken(in, name);
    flags |= O_EXCL | O_NOFOLLOW;
  } else {
    std::string found;
    switch (lookUpAt(in.fd, in.path, name, &found)) {
      case Presence::Exact:
      case Presence::Absent:
        break;
      case Presence::OtherCase:
        file.name = found;
        break;
      case Presence::Ambiguous:
        throw DeviceFailure("Ambiguous name: " + in.pathOf(name));
    }
  }
  file.fd = ::openat(in.fd, file.name.c_str(), flags, kNewFileMode);
  if (file.fd < 0) failWith("Cannot open", file.path(), errno);
  struct stat status {};
  try {
    refuseNonRegular(file.fd, file.path(), status);
  } catch (const DeviceFailure&) {
    // A file made just now goes again, so that the step can be performed again.
    if (in.madeByThisRun) ::unlinkat(in.fd, file.name.c_str(), 0);
    throw;
  }
  file.identity = identityOf(status);
  file.fileSize = status.st_size;
  return file;
}

void ensureOpen(RecordFile& file) {
  if (file.fd >= 0) return;
  file.fd = reopen(*file.directory, file.name, O_RDWR, file.identity);
  file.closed = false;
}

// Ends a close step with the descriptor closed whatever the outcome, as close(2) does.
void closeDescriptor(int& fd, const std::string& path) {
  int result = ::close(fd);
  fd = -1;
  if (result != 0 && errno != EINTR) failWith("Cannot close", path, errno);
}

// Puts the gathered bytes into the file in one write, from its start; a write that fails leaves
// them to be written whole again. Whatever an earlier write left past them is cut off.
void writeText(TextOutput& file) {
  const auto size = static_cast<off_t>(file.bytes.size());
  std::size_t written = 0;
  const int error = writeAt(file.fd, file.bytes.data(), file.bytes.size(), 0, written);
  file.fileSize = std::max(file.fileSize, static_cast<off_t>(written));
  if (error != 0) failWith("Cannot write", file.path(), error);
  if (file.fileSize > size) {
    if (::ftruncate(file.fd, size) != 0) failWith("Cannot write", file.path(), errno);
    file.fileSize = size;
  }
  file.written = true;
}

// The bytes go into the file, which is put on the disk, named and closed: no name ever holds part
// of the file, even after a power cut. Its name goes to the disk with its directory (settle). A
// step performed again goes on from where the failed one stopped.
void finishText(StepHook& steps, TextOutput& file) {
  if (file.fd < 0 && file.named && file.written) return;
  ensureOpen(file);
  if (!file.written) writeText(file);
  syncFile(steps, file.fd, file.path());
  if (!file.named) {
    nameText(file);
    file.named = true;
  }
  closeDescriptor(file.fd, file.path());
}

// An unfinished file goes: one without a name goes with its descriptor, a hidden one by its name
// in its directory. A file already named is whole and stays.
void discardText(TextOutput& file) {
  if (file.fd >= 0) {
    ::close(file.fd);
    file.fd = -1;
  }
  if (file.named || file.partial.empty()) return;
  if (::unlinkat(file.directory->fd, file.partial.c_str(), 0) != 0 && errno != ENOENT) {
    failWith("Cannot remove", file.directory->pathOf(file.partial), errno);
  }
}

// Every pending record is written, and checked, and the file is put on the disk before it counts
// as closed; its name goes to the disk with its directory (settle). closeAll ends the run: it
// also gives up the records whose write failed and was not performed again (the file ends at its
// last whole record), so that they cannot keep the launcher from starting.
void finishRecords(StepHook& steps, RecordFile& file, bool endOfRun) {
  if (file.closed) return;
  ensureOpen(file);
  if (endOfRun && file.flushFailed) {
    cutBackToKnownSize(file);
    file.block.clear();
    file.flushFailed = false;
  }
  flushBlock(file);
  syncFile(steps, file.fd, file.path());
  closeDescriptor(file.fd, file.path());
  file.closed = true;
}

// Whether the directory this run made is still under the name it was made with in the directory it
// was made in: 0, ENOENT when the name holds nothing or another entry, or why it could not be
// looked up. The directory held open cannot give its inode to another while it is held, so the
// name holding that inode is the directory itself.
int underItsName(const Directory& parent, const std::string& name, const Directory& made) {
  struct stat own {};
  struct stat there {};
  if (::fstat(made.fd, &own) != 0) return errno;
  if (::fstatat(parent.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOTDIR ? ENOENT : errno;
  }
  return identityOf(own) == identityOf(there) ? 0 : ENOENT;
}

// Whether the directory held open was removed, with everything in it. Its link count cannot tell
// on every file system (some count 1 for every directory, removed or not); the system refuses to
// read a removed directory on all of them (a network file system's server, as a stale handle).
bool removed(const Directory& directory) {
  alignas(8) char entries[1024];
  return ::getdents64(directory.fd, entries, sizeof entries) < 0 &&
         (errno == ENOENT || errno == ESTALE);
}

// Removes the directory this run made when it must give it up, if it is still the one made: 0
// when it is gone (also when another process removed it, with everything in it), or why it is
// still there (ENOENT: it is no longer under its name).
int removeOwnDirectory(const Directory& parent, const std::string& name, const Directory& made) {
  if (const int error = underItsName(parent, name, made); error != 0) {
    return removed(made) ? 0 : error;
  }
  return ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Where the directory held open is now, as this process reaches it; empty when that is not known.
std::string whereNow(const Directory& directory) {
  std::array<char, 4096> path{};
  const ssize_t length = ::readlink(descriptorPath(directory.fd).c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  return std::string(path.data(), static_cast<std::size_t>(length));
}

// A file made in the directory makeDirectory made: its name, and a descriptor of it held so that
// no other file can take what it is (its inode) while the run may still give it up.
class MadeFile {
 public:
  // Holds the file of this name in the directory when it is the one with this identity; holds
  // nothing when it is not there or is another one.
  MadeFile(const Directory& directory, std::string name, Identity identity)
      : name_(std::move(name)),
        fd_(::openat(directory.fd, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {
    struct stat status {};
    if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || identityOf(status) != identity)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~MadeFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MadeFile(MadeFile&& other) noexcept : name_(std::move(other.name_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  MadeFile(const MadeFile&) = delete;
  MadeFile& operator=(const MadeFile&) = delete;
  MadeFile& operator=(MadeFile&&) = delete;

  // Removes the file when its name in the directory still holds it; 0, or why it could not.
  int remove(const Directory& directory) const {
    struct stat held {};
    struct stat there {};
    if (fd_ < 0 || ::fstat(fd_, &held) != 0 ||
        ::fstatat(directory.fd, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        identityOf(held) != identityOf(there)) {
      return 0;  // gone, or another file under its name: not this run's to remove
    }
    return ::unlinkat(directory.fd, name_.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_;
};

}  // namespace

struct Channels::State {
  explicit State(StepHook& hook) : steps(hook) {}
  StepHook& steps;
  std::array<Channel, kChannels> channels;
  // The directory makeDirectory made last, and the path it was made under (separators made
  // single): output files opened under that path are made in it.
  SharedDirectory made;
  std::string madePath;
  // The directory it was made in and its name there, and the files made in it that have a name.
  SharedDirectory madeIn;
  std::string madeName;
  std::vector<MadeFile> madeFiles;
  // Directories this run made that were given names since they were last put on the disk, in the
  // order of their first new name.
  std::vector<SharedDirectory> unsynced;

  // A file has its name in the directory, and is on the disk: so must its name be before the run
  // counts as done. A directory this run made goes to the disk once, with every name the run gave
  // in it, when the run is about to count as done (checkMadeDirectory) or is left (closeAll); any
  // other directory at once.
  void settle(const SharedDirectory& directory) {
    if (!directory->madeByThisRun) {
      syncDirectory(steps, *directory);
    } else if (std::find(unsynced.begin(), unsynced.end(), directory) == unsynced.end()) {
      unsynced.push_back(directory);
    }
  }
  // Puts every directory that settle left on the disk; one that fails stays for the next call.
  void syncUnsynced() {
    while (!unsynced.empty()) {
      syncDirectory(steps, *unsynced.front());
      unsynced.erase(unsynced.begin());
    }
  }

  // A file that has its name in the directory: one in the directory made is kept among its files.
  void noteNamed(const SharedDirectory& directory, const std::string& name, Identity identity) {
    if (made && directory == made) madeFiles.emplace_back(*made, name, identity);
  }

  // The directory a new file of this name goes into, and its name there.
  std::pair<SharedDirectory, std::string> placeFor(const std::string& host) const {
    const PathParts parts = splitLast(host);
    if (made && parts.directory == madePath) return {made, parts.name};
    const NewEntry entry = placeNew(host);
    return {openDirectory(entry.directory, false), entry.name};
  }

  Channel& at(int channel) {
    return channels[static_cast<std::size_t>(checkedChannel(channel) - 1)];
  }
  Channel& open(int channel) {
    Channel& slot = at(channel);
    if (std::holds_alternative<std::monostate>(slot)) {
      throw DeviceFailure("File not open on channel " + std::to_string(channel));
    }
    return slot;
  }
  template <class Kind>
  Kind& as(int channel, const char* mode) {
    Channel& slot = open(channel);
    if (auto* kind = std::get_if<Kind>(&slot)) return *kind;
    throw DeviceFailure("Channel " + std::to_string(channel) + " is not open for " + mode);
  }
};

Channels::Channels(StepHook& steps) : state_(std::make_unique<State>(steps)) {}

Channels::~Channels() {
  for (Channel& slot : state_->channels) {
    if (auto* input = std::get_if<TextInput>(&slot)) {
      closeInput(*input);
    } else if (auto* text = std::get_if<TextOutput>(&slot)) {
      try {
        discardText(*text);
      } catch (const DeviceFailure&) {
      }
    } else if (auto* records = std::get_if<RecordFile>(&slot)) {
      if (records->fd >= 0) {
        try {
          flushBlock(*records);
        } catch (const DeviceFailure&) {
        }
        ::close(records->fd);
      }
    }
  }
}

void Channels::open(const std::string& name, FileMode mode, int channel, int recordLength) {
  switch (mode) {
    case FileMode::TextInput:
      state_->steps.beforeStep(Device::OpenRead);
      break;
    case FileMode::TextOutput:
      state_->steps.beforeStep(Device::OpenWrite);
      break;
    case FileMode::Records:
      state_->steps.beforeStep(Device::OpenRecords);
      break;
  }
  Channel& slot = state_->at(channel);
  if (!std::holds_alternative<std::monostate>(slot)) {
    throw DeviceFailure("File already open on channel " + std::to_string(channel));
  }
  const std::string host = hostPath(name);

  if (mode == FileMode::TextInput) {
    openInput(slot, findExisting(host));
    return;
  }

  if (mode == FileMode::Records && (recordLength < 1 || recordLength > kLongestRecord)) {
    throw DeviceFailure("Bad record length " + std::to_string(recordLength));
  }
  auto [directory, entryName] = state_->placeFor(host);
  if (mode == FileMode::TextOutput) {
    slot.emplace<TextOutput>(createText(std::move(directory), entryName));
    return;
  }
  RecordFile file = openRecords(std::move(directory), entryName);
  state_->noteNamed(file.directory, file.name, file.identity);
  file.length = static_cast<std::size_t>(recordLength);
  file.buffer.assign(file.length, ' ');
  slot.emplace<RecordFile>(std::move(file));
}

void Channels::close(int channel) {
  state_->steps.beforeStep(Device::Close);
  Channel& slot = state_->open(channel);
  if (auto* input = std::get_if<TextInput>(&slot)) {
    closeInput(*input);
  } else if (auto* text = std::get_if<TextOutput>(&slot)) {
    finishText(state_->steps, *text);
    state_->settle(text->directory);
    state_->noteNamed(text->directory, text->name, text->identity);
  } else if (auto* records = std::get_if<RecordFile>(&slot)) {
    finishRecords(state_->steps, *records, false);
    state_->settle(records->directory);
  }
  slot.emplace<std::monostate>();
}

bool Channels::holdsInput(int channel) const {
  return std::holds_alternative<TextInput>(state_->at(channel));
}

void Channels::closeAll() {
  std::optional<DeviceFailure> first;
  for (Channel& slot : state_->channels) {
    if (std::holds_alternative<std::monostate>(slot)) continue;
    try {
      state_->steps.beforeStep(Device::Close);
      if (auto* input = std::get_if<TextInput>(&slot)) {
        closeInput(*input);
      } else if (auto* text = std::get_if<TextOutput>(&slot)) {
        discardText(*text);
      } else if (auto* records = std::get_if<RecordFile>(&slot)) {
        finishRecords(state_->steps, *records, true);
        state_->settle(records->directory);
      }
      slot.emplace<std::monostate>();
    } catch (const DeviceFailure& failure) {
      if (!first) first = failure;
    }
  }
  try {
    state_->syncUnsynced();
  } catch (const DeviceFailure& failure) {
    if (!first) first = failure;
  }
  if (first) throw *first;
}

bool Channels::atEnd(int channel) {
  return state_->as<TextInput>(channel, "input").reader.atEnd();
}

std::string Channels::readItem(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.item();
}

int Channels::readNumberItem(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.numberItem();
}

std::string Channels::readNumberText(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.numberText();
}

std::string Channels::readLine(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.line();
}

InputPlace Channels::inputPlace(int channel) {
  return state_->as<TextInput>(channel, "input").reader.place();
}

void Channels::emit(int channel, const std::string& bytes) {
  state_->steps.beforeStep(Device::WriteText);
  TextOutput& file = state_->as<TextOutput>(channel, "output");
  if (bytes.empty()) return;
  file.bytes += bytes;
  file.written = false;
  file.end.advance(bytes);
}

int Channels::column(int channel) const {
  const auto* file = std::get_if<TextOutput>(&state_->at(channel));
  return file != nullptr ? file->end.column() : 1;
}

void Channels::defineRecord(int channel, const std::vector<int>& widths) {
  RecordFile& file = state_->as<RecordFile>(channel, "records");
  std::vector<Field> fields;
  std::size_t offset = 0;
  for (int width : widths) {
    if (width < 0 || static_cast<std::size_t>(width) > file.length - offset) {
      throw DeviceFailure("Field overflow on channel " + std::to_string(channel));
    }
    fields.push_back(Field{offset, static_cast<std::size_t>(width)});
    offset += static_cast<std::size_t>(width);
  }
  file.fields = std::move(fields);
}

namespace {

Field& fieldOf(RecordFile& file, int channel, int field) {
  if (field < 1 || static_cast<std::size_t>(field) > file.fields.size()) {
    throw DeviceFailure("No field " + std::to_string(field) + " on channel " +
                        std::to_string(channel));
  }
  return file.fields[static_cast<std::size_t>(field - 1)];
}

}  // namespace

void Channels::setFieldLeft(int channel, int field, const std::string& text) {
  RecordFile& file = state_->as<RecordFile>(channel, "records");
  const Field& f = fieldOf(file, channel, field);
  std::string value = text.substr(0, f.width);
  value.resize(f.width, ' ');
  file.buffer.replace(f.offset, f.width, value);
}

void Channels::setFieldRight(int channel, int field, const std::string& text) {
  RecordFile& file = state_->as<RecordFile>(channel, "records");
  const Field& f = fieldOf(file, channel, field);
  // A longer text keeps its first characters, as the left-justified form does.
  std::string value = text.substr(0, f.width);
  value.insert(0, f.width - value.size(), ' ');
  file.buffer.replace(f.offset, f.width, value);
}

void Channels::putRecord(int channel, long recordNumber) {
  state_->steps.beforeStep(Device::PutRecord);
  RecordFile& file = state_->as<RecordFile>(channel, "records");
  const auto length = static_cast<off_t>(file.length);
  if (recordNumber < 1 ||
      static_cast<std::int64_t>(recordNumber) > std::numeric_limits<off_t>::max() / length) {
    throw DeviceFailure("Bad record number " + std::to_string(recordNumber));
  }
  ensureOpen(file);
  const off_t offset = static_cast<off_t>(recordNumber - 1) * length;
  if (!file.block.empty()) {
    bool follows = offset == file.blockStart + static_cast<off_t>(file.block.size());
    // The block goes out first; when that fails, this record was not taken.
    if (!follows || file.flushFailed || file.block.size() + file.length > kBlockBytes) {
      flushBlock(file);
    }
  }
  if (file.block.empty()) {
    file.blockStart = offset;
    file.block.reserve(kBlockBytes);
  }
  file.block += file.buffer;
}

void Channels::makeDirectory(const std::string& path) {
  state_->steps.beforeStep(Device::MakeDirectory);
  std::string host = hostPath(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (host.empty() || host == "/") throw DeviceFailure("Bad directory name: \"" + path + "\"");
  const NewEntry entry = placeNew(host);
  const SharedDirectory parent = openDirectory(entry.directory, false);
  const char* name = entry.name.c_str();
  const std::string taken = "Path/file access error: " + entry.path() + " exists";
  // A name differing only in case counts as taken: later lookups would find two.
  if (lookUpAt(parent->fd, parent->path, entry.name, nullptr) != Presence::Absent) {
    throw DeviceFailure(taken);
  }
  if (::mkdirat(parent->fd, name, 0777) != 0) {
    failWith("Cannot make directory", entry.path(), errno);
  }
  const int fd = ::openat(parent->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ::unlinkat(parent->fd, name, AT_REMOVEDIR);
    failWith("Cannot open directory", entry.path(), error);
  }
  auto made = std::make_shared<const Directory>(fd, entry.path(), true);
  try {
    syncDirectory(state_->steps, *parent);
    // Another run may have made a name that differs only in case meanwhile: each run looks again
    // once its own directory is made, and one that finds another gives its own up.
    if (otherCaseEntries(parent->fd, parent->path, entry.name) != 0) throw DeviceFailure(taken);
  } catch (const DeviceFailure&) {
    removeOwnDirectory(*parent, entry.name, *made);
    throw;
  }
  state_->made = std::move(made);
  state_->madePath = normalised(host);
  state_->madeIn = parent;
  state_->madeName = entry.name;
  state_->madeFiles.clear();
}

void Channels::removeMadeDirectory() {
  State& s = *state_;
  if (!s.made) return;
  std::optional<DeviceFailure> first;
  auto keep = [&first](const DeviceFailure& failure) {
    if (!first) first = failure;
  };
  for (Channel& slot : s.channels) {
    if (auto* input = std::get_if<TextInput>(&slot)) {
      closeInput(*input);
    } else if (auto* text = std::get_if<TextOutput>(&slot)) {
      if (text->named) s.noteNamed(text->directory, text->name, text->identity);
      try {
        discardText(*text);
      } catch (const DeviceFailure& failure) {
        keep(failure);
      }
    } else if (auto* records = std::get_if<RecordFile>(&slot)) {
      if (records->fd >= 0) ::close(records->fd);
    }
    slot.emplace<std::monostate>();
  }
  const Directory& made = *s.made;
  for (const MadeFile& file : s.madeFiles) {
    if (const int error = file.remove(made); error != 0) {
      keep(
          DeviceFailure("Cannot remove " + made.pathOf(file.name()) + ": " + std::strerror(error)));
    }
  }
  if (const int error = removeOwnDirectory(*s.madeIn, s.madeName, made); error == ENOENT) {
    // Moved away by another process: not this run's to remove where it is now.
    const std::string where = whereNow(made);
    keep(DeviceFailure("Cannot remove directory " + made.path + ": it was moved " +
                       (where.empty() ? "away" : "to " + where)));
  } else if (error != 0) {
    keep(DeviceFailure("Cannot remove directory " + made.path + ": " + std::strerror(error)));
  } else {
    try {
      syncDirectory(s.steps, *s.madeIn);
    } catch (const DeviceFailure& failure) {
      keep(failure);
    }
  }
  // What is left of the directory given up is not the run's to put on the disk.
  std::erase(s.unsynced, s.made);
  s.made.reset();
  s.madePath.clear();
  s.madeIn.reset();
  s.madeName.clear();
  s.madeFiles.clear();
  if (first) throw *first;
}

void Channels::checkMadeDirectory() {
  state_->steps.beforeStep(Device::CheckDirectory);
  State& s = *state_;
  // Every file is on the disk: their names go there now, once, and then the look.
  s.syncUnsynced();
  if (!s.made) return;
  const int error = underItsName(*s.madeIn, s.madeName, *s.made);
  if (error == 0) return;
  const std::string& path = s.made->path;
  if (removed(*s.made)) throw DeviceFailure("Path/file access error: " + path + " was removed");
  if (error != ENOENT) failWith("Cannot reach", path, error);
  throw DeviceFailure("Path/file access error: " + path + " was moved away");
}

Absence Channels::absenceOf(const std::string& name) {
  return detail::absenceOf(hostPath(name));
}

void Channels::beginStep() {
  for (Channel& slot : state_->channels) {
    if (auto* file = std::get_if<TextOutput>(&slot)) file->end.mark();
  }
}

void Channels::abandonStep() {
  for (Channel& slot : state_->channels) {
    auto* file = std::get_if<TextOutput>(&slot);
    if (file == nullptr || !file->end.backToMark()) continue;
    file->bytes.resize(static_cast<std::size_t>(file->end.size()));
    file->written = false;
  }
  // Record channels hold no partial state: putRecord takes a record whole or not at all.
}

}  // namespace zelk::detail
