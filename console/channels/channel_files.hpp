// Inside the channels: what the files of every kind share. The directory a file is made, named
// and removed in, held open; what a file is, so that it is known again by its name; writes that
// go on after a short one; the syncs; and the line of a failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "console/core/steps.hpp"

namespace zelk::detail {

inline constexpr mode_t kNewFileMode = 0666;  // less the umask

// Fails with "what name: " and the system's words for the error.
[[noreturn]] void failWith(const std::string& what, const std::string& name, int error);

// Writes all of the bytes at the offset, retrying short writes; 0 or the errno of the failure.
// `written` tells how far it got.
int writeAt(int fd, const char* bytes, std::size_t count, off_t offset, std::size_t& written);

// A directory held open: the files of a channel are made, named and removed through its
// descriptor, whatever has become of its path since it was opened.
struct Directory {
  Directory(int descriptor, std::string where, bool made)
      : fd(descriptor), path(std::move(where)), madeByThisRun(made) {}
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  const int fd;
  const std::string path;  // as it was opened, for messages
  // Made by makeDirectory: files are made in it only as new files, and no name there is replaced.
  const bool madeByThisRun;

  std::string pathOf(const std::string& name) const;
};
using SharedDirectory = std::shared_ptr<const Directory>;

SharedDirectory openDirectory(const std::string& path, bool made);

// Puts the directory's entries on the disk. A file system whose directories cannot be synced
// (EINVAL) keeps them as it always does.
void syncDirectory(StepHook& steps, const Directory& directory);
void syncFile(StepHook& steps, int fd, const std::string& path);

// What a file is, so that it is known again by its name.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};
Identity identityOf(const struct stat& status);

// The name under which this process reaches an open file.
std::string descriptorPath(int fd);

// The file of this name in the directory, opened again after a close that failed; refused when
// it is not the file the channel made.
int reopen(const Directory& directory, const std::string& name, int flags, Identity identity);

// In a directory this run made, a name is taken by an entry of that name or of one that differs
// from it only in case: later lookups would find two.
void refuseTaken(const Directory& directory, const std::string& name);

// Refuses what the descriptor opened unless it is a regular file, closing it; `status` is then
// the file's.
void refuseNonRegular(int fd, const std::string& path, struct stat& status);

// Ends a close step with the descriptor closed whatever the outcome, as close(2) does.
void closeDescriptor(int& fd, const std::string& path);

}  // namespace zelk::detail
