// Inside the library: finding and running other programs for the terminal backend (the print
// spooler and the program chained to). Needs no terminal.
#pragma once

#include <string>
#include <vector>

#include "console/core/backend.hpp"

namespace zelk::detail {

// The directories searched for a program: `first` when it is not empty, then the absolute
// entries of `path` (a PATH value split on ":") in their order; relative and empty entries are
// skipped.
std::vector<std::string> programDirectories(const std::string& first, const char* path);

// The full path of `name` in the first directory where it is a regular file that may be
// executed; empty when there is none.
std::string findExecutable(const std::string& name, const std::vector<std::string>& directories);

// Runs the program at `path` with these arguments (arguments[0] is its name) and `input` on its
// standard input, /dev/null as its standard output and a pipe read here as its standard error,
// in a session and process group of its own so that it cannot reach the terminal. Waits at most
// timeoutMilliseconds for it to read everything and end; then its whole process group is killed.
// Throws ProgramFailure when it cannot be started, stops reading early, exits with a status other
// than 0, dies of a signal or takes too long; one that took too long and wrote no line has the
// error line "<name> gave no answer in <seconds> s". SIGPIPE is ignored while the input is
// written.
void runWithInput(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& input, int timeoutMilliseconds);

// The arguments `lp` gets after its name for a printed report: the job's title, and the options
// of CUPS's text filter that keep the report's pages. At 12 characters and 7 lines an inch a
// 79-column line and a 66-line page fit inside the printable area of A4 and of Letter paper, so
// that the filter neither wraps a line nor breaks a page before the report's form feed. The job
// is plain text, never raw: a PDF queue would print raw text blank. The destination is lp's own
// choice (LPDEST, PRINTER, the default queue).
std::vector<std::string> spoolerArguments();

}  // namespace zelk::detail
