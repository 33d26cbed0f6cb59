// The installer's binding to its run-time library RUN_ZELK.EXE: finding the file, checking its
// marker from the file's bytes, and loading it. The installer does not link against the library;
// BindRuntime is the first thing it does.
#pragma once

#include <string_view>

#include "console/console.hpp"

namespace zelk {

// Why the binding failed; each has one fixed reason in the error line.
enum class BindFailure {
  CannotFind,
  InvalidFormat,
  Incompatible,
  DiskIo,
  MemoryAllocation,  // no buffer for the file's bytes
  OutOfMemory,       // too little memory to load the library
  TooManyFiles,      // the limit of open files reached while loading it
  MemoryArena,       // kept in the table; never produced on Linux
};

// Binds to the library: looks for the file in the current directory, then in each PATH
// directory, then in the installed library directory relative to the installer's own
// executable and in that executable's directory, then (stdin and stdout being terminals, and
// mayPrompt set) at the prompt; checks and loads it. A file that another user may write is named
// on standard error and passed over. On any other failure ends through FailBinding, naming the
// file found and why it was not loaded on a second line.
const RuntimeEntry* BindRuntime(bool mayPrompt = true);

// Writes "Error in loading RTM: RUN_ZELK.EXE - <reason>." and a line end on standard error, then
// the detail as it is (a whole line, or nothing), and exits with code 1. Allocates nothing, so
// that it works when memory has run out.
[[noreturn]] void FailBinding(BindFailure failure, std::string_view detail = {});

}  // namespace zelk
