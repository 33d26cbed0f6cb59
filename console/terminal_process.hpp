// Inside the library: finding and running other programs for the terminal backend (the print
// spooler and the program chained to). Needs no terminal.
#pragma once

#include <string>
#include <vector>

namespace zelk::detail {

// The directories searched for a program: `first` when it is not empty, then the absolute
// entries of `path` (a PATH value split on ":") in their order; relative and empty entries are
// skipped.
std::vector<std::string> programDirectories(const std::string& first, const char* path);

// The full path of `name` in the first directory where it is a regular file that may be
// executed; empty when there is none.
std::string findExecutable(const std::string& name, const std::vector<std::string>& directories);

// The directory of the running program's file (from /proc/self/exe); empty when unknown.
std::string executableDirectory();

// Runs the program at `path` (argv[0] = `name`) with `input` on its standard input and
// /dev/null as its standard output and error, in a session of its own so that it cannot reach
// the terminal. Waits at most timeoutMilliseconds for it to read everything and end, then kills
// it. Throws DeviceFailure when it cannot be started, stops reading early, exits with a status
// other than 0, dies of a signal or takes too long. SIGPIPE is ignored while the input is written.
void runWithInput(const std::string& path, const std::string& name, const std::string& input,
                  int timeoutMilliseconds);

}  // namespace zelk::detail
