#include "console/channels/text_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/channels/channel_files.hpp"

namespace zelk::detail {
namespace {

constexpr off_t kLargestTextInput = off_t{16} << 20;

int openChecked(const std::string& path, int flags, const char* what) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) failWith(what, path, errno);
  return fd;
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

}  // namespace

TextInput openInput(const std::string& path) {
  const int fd = openChecked(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, "Cannot open");
  struct stat status {};
  refuseNonRegular(fd, path, status);
  if (status.st_size > kLargestTextInput) {
    ::close(fd);
    throw DeviceFailure("File too large: " + path);
  }
  return TextInput{fd, TextReader(fileSource(fd, path))};
}

void closeInput(TextInput& file) {
  ::close(file.fd);
}

}  // namespace zelk::detail
