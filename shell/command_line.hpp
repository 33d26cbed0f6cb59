// The installer's command line: no arguments for the full-screen run, --help, --version, or
// --report DIR. Parsed before the binding to the run-time library, so that it works without a
// terminal or the library.
#pragma once

#include <string>

namespace zelk {

inline constexpr int kUsageExitCode = 2;

struct CommandLine {
  enum Action { Run, Help, Version, Report, Wrong } action = Run;
  std::string directory;  // Report: the directory that holds the definition
  std::string problem;    // Wrong: the line for standard error, without its line end
};

// Reads the options with getopt_long; long options may be abbreviated, "--report=DIR" is
// "--report DIR", -h is --help and -V is --version. A wrong option, a missing directory or any
// other argument makes it Wrong.
CommandLine parseCommandLine(int argc, char* const argv[]);

// The --help text, ending in a line end.
std::string usageText();
// The --version line, ending in a line end.
std::string versionLine();

// Writes the text on standard output: exit code 0, or 1 after the line "zelk-install: write
// error: " and the reason on standard error when it cannot be written whole.
int printOutput(const std::string& text);

}  // namespace zelk
