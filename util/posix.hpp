// Small POSIX helpers that the installer and its run-time library both compile in. Header-only:
// the installer binds to the library at run time and never links it.
#pragma once

#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::util {

// Writes with write(2) alone, again after EINTR, until every byte is written, write fails or the
// descriptor would block. Returns how many bytes were written; when fewer than `size`, errno says
// why (0 when write wrote nothing without an error). Safe in a signal handler.
inline std::size_t writeSome(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = 0;
      break;
    }
  }
  return done;
}

// True when every byte was written; otherwise errno says why, as for writeSome.
inline bool writeAll(int fd, const void* data, std::size_t size) {
  return writeSome(fd, data, size) == size;
}

inline bool writeAll(int fd, std::string_view bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

// Milliseconds on the monotonic clock, which a change of the wall clock does not move.
inline long long monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The directory of the running program's file, symbolic links followed: from /proc/self/exe, or
// where no /proc is mounted, from the name the program was started by (AT_EXECFN; a relative one
// from the current directory, which the programs never change); empty when unknown.
inline std::string executableDirectory() {
  char buffer[PATH_MAX];
  std::string path;
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    path.assign(buffer, static_cast<std::size_t>(n));
  } else {
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (started == nullptr || ::realpath(started, buffer) == nullptr) return {};
    path = buffer;
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The non-empty entries of a search path such as PATH, split on ":", in their order.
inline std::vector<std::string> searchPathEntries(std::string_view path) {
  std::vector<std::string> entries;
  for (;;) {
    const std::size_t colon = path.find(':');
    const std::string_view entry = path.substr(0, colon);
    if (!entry.empty()) entries.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return entries;
}

}  // namespace zelk::util
