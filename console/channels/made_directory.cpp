#include "console/channels/made_directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "console/channels/paths.hpp"

namespace zelk::detail {
namespace {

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

}  // namespace

// A file made in the directory: its name, and a descriptor of it held so that no other file can
// take what it is (its inode) while the run may still give it up.
class MadeDirectory::File {
 public:
  // Holds the file of this name in the directory when it is the one with this identity; holds
  // nothing when it is not there or is another one.
  File(const Directory& directory, std::string name, Identity identity)
      : name_(std::move(name)),
        fd_(::openat(directory.fd, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {
    struct stat status {};
    if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || identityOf(status) != identity)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(File&& other) noexcept : name_(std::move(other.name_)), fd_(other.fd_) { other.fd_ = -1; }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File& operator=(File&&) = delete;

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

MadeDirectory::MadeDirectory(StepHook& steps) : steps_(steps) {}

MadeDirectory::~MadeDirectory() = default;

void MadeDirectory::make(const std::string& path) {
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
    syncDirectory(steps_, *parent);
    // Another run may have made a name that differs only in case meanwhile: each run looks again
    // once its own directory is made, and one that finds another gives its own up.
    if (otherCaseEntries(parent->fd, parent->path, entry.name) != 0) throw DeviceFailure(taken);
  } catch (const DeviceFailure&) {
    removeOwnDirectory(*parent, entry.name, *made);
    throw;
  }
  made_ = std::move(made);
  madePath_ = normalised(host);
  madeIn_ = parent;
  madeName_ = entry.name;
  files_.clear();
}

void MadeDirectory::giveUp() {
  if (!made_) return;
  std::optional<DeviceFailure> first;
  auto keep = [&first](const DeviceFailure& failure) {
    if (!first) first = failure;
  };
  const Directory& made = *made_;
  for (const File& file : files_) {
    if (const int error = file.remove(made); error != 0) {
      keep(
          DeviceFailure("Cannot remove " + made.pathOf(file.name()) + ": " + std::strerror(error)));
    }
  }
  if (const int error = removeOwnDirectory(*madeIn_, madeName_, made); error == ENOENT) {
    // Moved away by another process: not this run's to remove where it is now.
    const std::string where = whereNow(made);
    keep(DeviceFailure("Cannot remove directory " + made.path + ": it was moved " +
                       (where.empty() ? "away" : "to " + where)));
  } else if (error != 0) {
    keep(DeviceFailure("Cannot remove directory " + made.path + ": " + std::strerror(error)));
  } else {
    try {
      syncDirectory(steps_, *madeIn_);
    } catch (const DeviceFailure& failure) {
      keep(failure);
    }
  }
  // What is left of the directory given up is not the run's to put on the disk.
  std::erase(unsynced_, made_);
  made_.reset();
  madePath_.clear();
  madeIn_.reset();
  madeName_.clear();
  files_.clear();
  if (first) throw *first;
}

void MadeDirectory::check() {
  // Every file is on the disk: their names go there now, once, and then the look.
  syncNames();
  if (!made_) return;
  const int error = underItsName(*madeIn_, madeName_, *made_);
  if (error == 0) return;
  const std::string& path = made_->path;
  if (removed(*made_)) throw DeviceFailure("Path/file access error: " + path + " was removed");
  if (error != ENOENT) failWith("Cannot reach", path, error);
  throw DeviceFailure("Path/file access error: " + path + " was moved away");
}

std::pair<SharedDirectory, std::string> MadeDirectory::placeFor(const std::string& host) const {
  const PathParts parts = splitLast(host);
  if (made_ && parts.directory == madePath_) return {made_, parts.name};
  const NewEntry entry = placeNew(host);
  return {openDirectory(entry.directory, false), entry.name};
}

void MadeDirectory::settle(const SharedDirectory& directory) {
  if (!directory->madeByThisRun) {
    syncDirectory(steps_, *directory);
  } else if (std::find(unsynced_.begin(), unsynced_.end(), directory) == unsynced_.end()) {
    unsynced_.push_back(directory);
  }
}

void MadeDirectory::syncNames() {
  while (!unsynced_.empty()) {
    syncDirectory(steps_, *unsynced_.front());
    unsynced_.erase(unsynced_.begin());
  }
}

void MadeDirectory::noteNamed(const SharedDirectory& directory, const std::string& name,
                              Identity identity) {
  if (made_ && directory == made_) files_.emplace_back(*made_, name, identity);
}

}  // namespace zelk::detail
