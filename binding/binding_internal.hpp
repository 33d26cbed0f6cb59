// The pieces BindRuntime is made of, for the binding itself and for its tests: the marker check,
// the search for the file and the prompt, and the loading.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binding.hpp"

namespace zelk {

inline constexpr char kRuntimeFileName[] = "RUN_ZELK.EXE";
// PATH entries longer than this are skipped.
inline constexpr std::size_t kMaxSearchEntry = 116;
// A directory typed at the prompt has at most this many characters.
inline constexpr std::size_t kMaxTypedDirectory = 115;
// A larger file is not taken for a run-time library.
inline constexpr std::size_t kMaxRuntimeImage = 64u * 1024 * 1024;

// "Error in loading RTM: RUN_ZELK.EXE - <reason>." and a line end.
std::string bindFailureLine(BindFailure failure);

enum class MarkerCheck { Ok, InvalidFormat, Incompatible };

// Checks a whole file image: a 64-bit little-endian ELF shared object for this machine whose
// ".note.zelk" note names the expected version (else InvalidFormat) and build token (else
// Incompatible). Reads nothing outside bytes[0, size).
MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size,
                              std::string_view version, std::string_view buildToken);
// The same, against the marker this installer was built with.
MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size);

// The bytes are exactly the library file built with this installer: their SHA-256 digest is the
// one the build took of that file.
bool isBuiltRuntime(const unsigned char* bytes, std::size_t size);

// The PATH directories to search, in order: empty and over-long entries left out.
std::vector<std::string> searchDirectories(std::string_view pathVariable);

// The library's file name within a directory; "" is the current directory.
std::string runtimeFileIn(const std::string& directory);

// A directory as typed at the prompt, made into the prefix of the file name: "\" separates
// directories, and "/" is added unless the text is empty or ends in ":", "\" or "/".
std::string typedDirectoryPrefix(std::string typed);

// One line read at the prompt, without its line end.
struct TypedLine {
  enum Kind { Text, TooLong, End } kind = End;  // End: end of input or a read error
  std::string text;                             // Text only
};

// Reads one line from a descriptor, at most kMaxTypedDirectory characters; the rest of a longer
// line is read and discarded (TooLong).
TypedLine readTypedLine(int fd);

// What locateRuntime works with, so that it can run without a file system or a terminal.
struct RuntimeSearch {
  std::function<bool(const std::string& file)> isFile;  // a regular file is there
  std::string programDirectory;  // searched after PATH; "" when it cannot be told
  bool interactive = false;      // stdin and stdout are terminals
  std::function<void(const std::string& text)> write;  // prompt output
  std::function<TypedLine()> readLine;                 // prompt input
};

// The file to load, or nothing when it is not found (and, interactive, the input has ended).
std::optional<std::string> locateRuntime(std::string_view pathVariable,
                                         const RuntimeSearch& search);

// A regular file (symbolic links followed) exists under this name.
bool isRegularFile(const std::string& file);

// The outcome of loadRuntime: the entry, or why there is none.
struct LoadedRuntime {
  const RuntimeEntry* entry = nullptr;
  BindFailure failure = BindFailure::InvalidFormat;  // when entry is null
};

// Reads the file once, checks its marker and its digest, and loads exactly those bytes: the file
// open on the descriptor they were read from, which only root and this user can write. Writes
// no file. A file that fails a check is never loaded, so none of its code runs. The library
// stays loaded for the whole run.
LoadedRuntime loadRuntime(const std::string& file);

}  // namespace zelk
