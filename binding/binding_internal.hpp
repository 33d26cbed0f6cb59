// The pieces BindRuntime is made of, for the binding itself and for its tests: the marker and
// digest checks, the search for the file and the prompt, the loading, and the line that names a
// file that was not loaded.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binding.hpp"
#include "binding/image/image.hpp"
#include "console/console.hpp"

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

// The image is the library file built with this installer, as far as the dynamic loader takes
// it: its loadedImageDigest (binding/image/image.hpp) is the one the build took of that file.
// Stripping symbols or debug information, compressing it or linking a debug file does not change
// it.
bool isBuiltRuntime(const ImageSource& image);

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
  // The file is there and taken; the search goes on past a file it does not take.
  std::function<bool(const std::string& file)> takes;
  std::vector<std::string> programDirectories;         // searched after PATH, in order
  bool interactive = false;                            // stdin and stdout are terminals
  std::function<void(const std::string& text)> write;  // prompt output
  std::function<TypedLine()> readLine;                 // prompt input
};

// The installer's own places, searched after PATH: the installed library directory relative to
// the executable's directory (ZELK_INSTALLED_RUNTIME_DIR, for an installed tree wherever it has
// been moved), then that directory itself (a build tree). None when the directory is unknown ("").
std::vector<std::string> programDirectories(const std::string& executableDirectory);

// The file taken, or nothing when none is (and, interactive, the input has ended).
std::optional<std::string> locateRuntime(std::string_view pathVariable,
                                         const RuntimeSearch& search);

// A regular file (symbolic links followed) exists under this name.
bool isRegularFile(const std::string& file);

// Why a file that was found was not loaded, in more words than the failure line has.
enum class Refusal {
  None,             // loaded, or failed for want of memory or of descriptors
  NotSharedObject,  // MarkerCheck::NotSharedObject
  OtherMachine,     // MarkerCheck::OtherMachine
  NoMarker,         // MarkerCheck::NoMarker
  OtherVersion,     // MarkerCheck::OtherVersion
  OtherBuild,       // MarkerCheck::Incompatible
  OtherBytes,       // the marker of this build, but not the digest
  TooLarge,         // over kMaxRuntimeImage
  OthersMayWrite,   // its group or others may write it
  OtherOwner,       // owned by neither root nor this user
  NotRegularFile,
  CannotRead,    // with the error number
  CutShort,      // the file ended before its size
  NeedsProc,     // no /proc names the open file, and others may change a folder on its path
  Replaced,      // the name loaded does not lead to the checked file
  LoaderFailed,  // the dynamic loader refused it, with its message
  NoEntry,       // no entry point, or one of another interface version
};

// The outcome of loadRuntime: the entry, or why there is none.
struct LoadedRuntime {
  const RuntimeEntry* entry = nullptr;
  BindFailure failure = BindFailure::InvalidFormat;  // when entry is null
  Refusal refusal = Refusal::None;                   // when entry is null
  int error = 0;                                     // CannotRead: the error number
  std::string loaderMessage;                         // LoaderFailed: the loader's own words
};

// "zelk-install: <the file's absolute name>: <the refusal in words>" and a line end, the line
// that follows the failure line; "" for Refusal::None. Control characters show as "?".
std::string refusalLine(const std::string& file, const LoadedRuntime& loaded);

// A file that another user may write (Refusal::OthersMayWrite, OtherOwner) is passed over: the
// search goes on after the line "zelk-install: <the file's absolute name>: passed over: <the
// refusal in words>" and a line end, on standard error.
bool isPassedOver(Refusal refusal);
std::string passedOverLine(const std::string& file, const LoadedRuntime& loaded);

// Refuses a file that another user may write before reading it; reads the rest once, a range at
// a time (its ELF headers, marker and loadable segments, never its debug information), checks
// its marker and its digest, and loads exactly those bytes: the file open on the descriptor they
// were read from, which only root and this user can write, named through /proc, or where there
// is none, by its own name when only those two can change where that leads. Writes no file. A
// file that fails a check is never loaded, so none of its code runs. The library stays loaded
// for the whole run.
LoadedRuntime loadRuntime(const std::string& file);

}  // namespace zelk
