/*
 * Wraps the descriptor calls that the text, record and directory code share, so that a failing
 * system call ends as a DeviceFailure naming the path. writeAt hands the errno back instead,
 * together with how far it got. reopen and refuseNonRegular close the descriptor before they
 * throw, so their callers have nothing to release after a refusal.
 */
#include "console/channels/channel_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "console/channels/paths.hpp"
#include "console/console.hpp"

namespace zelk::detail {

[[noreturn]] void failWith(const std::string& what, const std::string& name, int error) {
  throw DeviceFailure(what + " " + name + ": " + std::strerror(error));
}

int writeAt(int fd, const char* bytes, std::size_t count, off_t offset, std::size_t& written) {
  written = 0;
  while (written < count) {
    // With 10 bytes to write at offset 100, a call that takes 4 is followed by one for the other 6
    // at offset 104.
    ssize_t n =
        ::pwrite(fd, bytes + written, count - written, offset + static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress without an error would repeat this loop forever, so it counts as an I/O error.
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

Directory::~Directory() {
  ::close(fd);
}

std::string Directory::pathOf(const std::string& name) const {
  return pathIn(path, name);
}

SharedDirectory openDirectory(const std::string& path, bool made) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) failWith("Cannot open directory", path, errno);
  return std::make_shared<const Directory>(fd, path, made);
}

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

Identity identityOf(const struct stat& status) {
  return Identity{status.st_dev, status.st_ino};
}

std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

int reopen(const Directory& directory, const std::string& name, int flags, Identity identity) {
  // The name may hold something else by now: O_NONBLOCK keeps the open from waiting on a FIFO, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::openat(directory.fd, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) failWith("Cannot open", directory.pathOf(name), errno);
  struct stat status {};
  // Compared on the open descriptor, not by name, so what was checked is what the caller gets.
  if (::fstat(fd, &status) != 0 || identityOf(status) != identity) {
    ::close(fd);
    throw DeviceFailure("Path/file access error: " + directory.pathOf(name) + " was replaced");
  }
  return fd;
}

void refuseTaken(const Directory& directory, const std::string& name) {
  if (lookUpAt(directory.fd, directory.path, name, nullptr) != Presence::Absent) {
    throw DeviceFailure("Path/file access error: " + directory.pathOf(name) + " exists");
  }
}

void refuseNonRegular(int fd, const std::string& path, struct stat& status) {
  if (::fstat(fd, &status) != 0) {
    // Kept before close(), which may overwrite errno.
    int error = errno;
    ::close(fd);
    failWith("Cannot open", path, error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    throw DeviceFailure("Not a file: " + path);
  }
}

void closeDescriptor(int& fd, const std::string& path) {
  int result = ::close(fd);
  // Cleared before the result is looked at, so that a throw leaves no stale number that a second
  // close could use on another file.
  fd = -1;
  if (result != 0 && errno != EINTR) failWith("Cannot close", path, errno);
}

}  // namespace zelk::detail
