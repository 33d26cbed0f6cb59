#include "console/channels/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zelk::detail {
namespace {

constexpr const char* kPartialEnding = ".zelk-partial";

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

// The first `count` parts, joined again.
std::string joined(const SplitName& split, std::size_t count) {
  std::string built = split.absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) built = join(built, split.parts[i]);
  return built;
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

bool isPartialName(const char* name) {
  const std::size_t length = std::strlen(name);
  const std::size_t ending = std::strlen(kPartialEnding);
  return name[0] == '.' && length > ending + 1 &&
         std::strcmp(name + length - ending, kPartialEnding) == 0;
}

[[noreturn]] void failWith(const std::string& what, const std::string& name, int error) {
  throw DeviceFailure(what + " " + name + ": " + std::strerror(error));
}

// Calls `visit` with the name of every entry of the directory but "." and "..", read through
// `fd`, which the call takes and closes. `directory` names it in a failure.
template <class Visit>
void listEntries(int fd, const std::string& directory, Visit&& visit) {
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    int error = errno;
    ::close(fd);
    failWith("Cannot read directory", directory, error);
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      visit(entry->d_name);
    }
  }
  int error = errno;
  ::closedir(listing);
  if (error != 0) failWith("Cannot read directory", directory, error);
}

int openDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) failWith("Cannot read directory", directory, errno);
  return fd;
}

// A descriptor of its own of the directory held open, to be read from its start, so that entries
// made before the listing are all seen.
int freshDescriptor(int directoryFd, const std::string& directory) {
  const int fd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) failWith("Cannot read directory", directory, errno);
  return fd;
}

// How a name that is not in the directory exactly is there in another case: not at all, once
// (that entry in `found`) or more often, read through `fd` as listEntries reads it.
Presence inOtherCase(int fd, const std::string& directory, const std::string& name,
                     std::string* found) {
  int matches = 0;
  listEntries(fd, directory, [&](const char* entry) {
    if (!sameIgnoringCase(entry, name)) return;
    ++matches;
    if (found != nullptr) *found = entry;
  });
  if (matches == 0) return Presence::Absent;
  return matches == 1 ? Presence::OtherCase : Presence::Ambiguous;
}

// How far parts[0..count) are found below the start of the path: the path found so far, and the
// first part that is missing or ambiguous there (count when every one was found).
struct Walk {
  std::string built;
  std::size_t stopped = 0;
  Presence presence = Presence::Exact;  // Absent or Ambiguous when it stopped early
};

Walk walk(const SplitName& split, std::size_t count) {
  Walk walked{split.absolute ? "/" : "", 0, Presence::Exact};
  for (; walked.stopped < count; ++walked.stopped) {
    const std::string& part = split.parts[walked.stopped];
    if (part == "." || part == "..") {
      walked.built = join(walked.built, part);
      continue;
    }
    std::string found;
    walked.presence = lookUp(lookupDirectory(walked.built), part, &found);
    if (walked.presence == Presence::Absent || walked.presence == Presence::Ambiguous) break;
    walked.built = join(walked.built, walked.presence == Presence::OtherCase ? found : part);
  }
  return walked;
}

// Finds parts[0..count) below the start of the path; every one must exist.
std::string resolve(const SplitName& split, std::size_t count) {
  const Walk walked = walk(split, count);
  if (walked.stopped == count) return walked.built;
  const std::string where = join(walked.built, split.parts[walked.stopped]);
  if (walked.presence == Presence::Ambiguous) throw DeviceFailure("Ambiguous name: " + where);
  throw DeviceFailure("File not found: " + where);
}

}  // namespace

std::string hostPath(const std::string& path) {
  std::string host = path;
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

std::string pathIn(const std::string& directory, const std::string& name) {
  return directory == "." ? name : join(directory, name);
}

Presence lookUpAt(int directoryFd, const std::string& directory, const std::string& name,
                  std::string* found) {
  struct stat status {};
  if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return Presence::Exact;
  }
  if (errno != ENOENT) failWith("Cannot reach", pathIn(directory, name), errno);
  return inOtherCase(freshDescriptor(directoryFd, directory), directory, name, found);
}

Presence lookUp(const std::string& directory, const std::string& name, std::string* found) {
  // The exact name is found without reading the directory, which may allow searching alone.
  const std::string exact = pathIn(directory, name);
  struct stat status {};
  if (::lstat(exact.c_str(), &status) == 0) return Presence::Exact;
  if (errno != ENOENT) failWith("Cannot reach", exact, errno);
  return inOtherCase(openDirectory(directory), directory, name, found);
}

int otherCaseEntries(int directoryFd, const std::string& directory, const std::string& name) {
  int others = 0;
  listEntries(freshDescriptor(directoryFd, directory), directory, [&](const char* entry) {
    if (name != entry && sameIgnoringCase(entry, name)) ++others;
  });
  return others;
}

std::string findExisting(const std::string& hostName) {
  SplitName parts = split(hostName);
  if (hostName.empty()) throw DeviceFailure("Bad file name: empty");
  std::string built = resolve(parts, parts.parts.size());
  // A trailing separator keeps its meaning: the name must be a directory.
  if (parts.trailingSeparator) built += "/";
  return built.empty() ? "." : built;
}

PathParts splitLast(const std::string& hostName) {
  SplitName parts = split(hostName);
  if (parts.parts.empty() || parts.trailingSeparator) {
    throw DeviceFailure("Bad file name: \"" + hostName + "\"");
  }
  const std::string& last = parts.parts.back();
  if (last == "." || last == "..") throw DeviceFailure("Bad file name: \"" + hostName + "\"");
  return PathParts{joined(parts, parts.parts.size() - 1), last};
}

std::string normalised(const std::string& hostName) {
  const SplitName parts = split(hostName);
  return joined(parts, parts.parts.size());
}

std::string NewEntry::path() const {
  return pathIn(directory, name);
}

NewEntry placeNew(const std::string& hostName) {
  const PathParts parts = splitLast(hostName);
  SplitName above = split(hostName);
  NewEntry entry;
  entry.directory = lookupDirectory(resolve(above, above.parts.size() - 1));
  entry.name = parts.name;
  return entry;
}

std::string partialName(const std::string& name) {
  return "." + name + kPartialEnding;
}

Absence absenceOf(const std::string& hostName) {
  const SplitName parts = split(hostName);
  try {
    const Walk walked = walk(parts, parts.parts.size());
    if (walked.stopped == parts.parts.size()) return Absence::Missing;
    if (walked.presence == Presence::Ambiguous) return Absence::Ambiguous;
    if (walked.stopped + 1 < parts.parts.size()) return Absence::Missing;
    // The file is missing where a write that was cut off left its hidden partial file.
    const std::string directory = lookupDirectory(walked.built);
    bool leftover = false;
    try {
      listEntries(openDirectory(directory), directory,
                  [&](const char* entry) { leftover = leftover || isPartialName(entry); });
    } catch (const DeviceFailure&) {
    }
    if (leftover) return Absence::Unfinished;
  } catch (const DeviceFailure&) {
  }
  return Absence::Missing;
}

}  // namespace zelk::detail
