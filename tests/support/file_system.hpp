// What the file system of a test's directory can do, for tests whose expected entries depend on it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace zelk::test {

// Whether the file system of the directory makes files without a name (O_TMPFILE).
inline bool unnamedFilesIn(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace zelk::test
