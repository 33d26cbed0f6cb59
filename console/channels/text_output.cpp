#include "console/channels/text_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "console/channels/paths.hpp"

namespace zelk::detail {
namespace {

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

}  // namespace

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

void appendText(TextOutput& file, const std::string& bytes) {
  if (bytes.empty()) return;
  file.bytes += bytes;
  file.written = false;
  file.end.advance(bytes);
}

void backToStepStart(TextOutput& file) {
  if (!file.end.backToMark()) return;
  file.bytes.resize(static_cast<std::size_t>(file.end.size()));
  file.written = false;
}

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

}  // namespace zelk::detail
