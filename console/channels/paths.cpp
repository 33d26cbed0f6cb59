#include "console/channels/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "console/console.hpp"

namespace zelk::detail {
namespace {

struct SplitName {
  bool absolute = false;
  bool trailingSeparator = false;
  std::vector<std::string> parts;  // never empty strings: "a//b" is "a", "b"
};

SplitName split(const std::string& hostName) {
  SplitName split;
  split.absolute = !hostName.empty() && hostName.front() == '/';
  split.trailingSeparator = hostName.size() > 1 && hostName.back() == '/';
  std::string part;
  for (char c : hostName) {
    if (c == '/') {
      if (!part.empty()) split.parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) split.parts.push_back(part);
  return split;
}

// "" stands for the current directory while a relative path is built.
std::string join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string lookupDirectory(const std::string& built) {
  return built.empty() ? "." : built;
}

bool sameIgnoringCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return a[i] == '\0' && i == b.size();
}

[[noreturn]] void failWith(const std::string& what, const std::string& name, int error) {
  throw DeviceFailure(what + " " + name + ": " + std::strerror(error));
}

// Finds parts[0..count) below the start of the path; every one must exist.
std::string resolve(const SplitName& split, std::size_t count) {
  std::string built = split.absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& part = split.parts[i];
    if (part == "." || part == "..") {
      built = join(built, part);
      continue;
    }
    std::string found;
    switch (lookUp(lookupDirectory(built), part, &found)) {
      case Presence::Exact:
        built = join(built, part);
        break;
      case Presence::OtherCase:
        built = join(built, found);
        break;
      case Presence::Absent:
        throw DeviceFailure("File not found: " + join(built, part));
      case Presence::Ambiguous:
        throw DeviceFailure("Ambiguous name: " + join(built, part));
    }
  }
  return built;
}

}  // namespace

Presence lookUp(const std::string& directory, const std::string& name, std::string* found) {
  const std::string exact = directory == "." ? name : join(directory, name);
  struct stat status {};
  if (::lstat(exact.c_str(), &status) == 0) return Presence::Exact;
  if (errno != ENOENT) failWith("Cannot reach", exact, errno);

  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) failWith("Cannot read directory", directory, errno);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    int error = errno;
    ::close(fd);
    failWith("Cannot read directory", directory, error);
  }
  int matches = 0;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (sameIgnoringCase(entry->d_name, name)) {
      ++matches;
      if (found != nullptr) *found = entry->d_name;
    }
  }
  int error = errno;
  ::closedir(listing);
  if (error != 0) failWith("Cannot read directory", directory, error);
  if (matches == 0) return Presence::Absent;
  return matches == 1 ? Presence::OtherCase : Presence::Ambiguous;
}

std::string findExisting(const std::string& hostName) {
  SplitName parts = split(hostName);
  if (hostName.empty()) throw DeviceFailure("Bad file name: empty");
  std::string built = resolve(parts, parts.parts.size());
  // A trailing separator keeps its meaning: the name must be a directory.
  if (parts.trailingSeparator) built += "/";
  return built.empty() ? "." : built;
}

std::string NewEntry::path() const {
  return directory == "." ? name : join(directory, name);
}

NewEntry placeNew(const std::string& hostName) {
  SplitName parts = split(hostName);
  if (parts.parts.empty() || parts.trailingSeparator) {
    throw DeviceFailure("Bad file name: \"" + hostName + "\"");
  }
  const std::string& last = parts.parts.back();
  if (last == "." || last == "..") throw DeviceFailure("Bad file name: \"" + hostName + "\"");
  NewEntry entry;
  entry.directory = lookupDirectory(resolve(parts, parts.parts.size() - 1));
  entry.name = last;
  return entry;
}

}  // namespace zelk::detail
