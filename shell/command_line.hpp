// The installer's command line: no arguments for the full-screen run, --help, --version, or one
// of the modes without a terminal: --report DIR, --check DIR..., --export DIR, --create DIR
// --from FILE [--reserve N], or --check-json FILE. Parsed before the binding to the run-time
// library, so that it works without a terminal or the library.
#pragma once

#include <string>
#include <vector>

namespace zelk {

inline constexpr int kUsageExitCode = 2;

struct CommandLine {
  enum Action { Run, Help, Version, Report, Check, Export, Create, CheckJson, Wrong } action = Run;
  // Report, Export: the directory that holds the definition; Create: the new directory.
  std::string directory;
  std::vector<std::string> directories;  // Check: the directories, in the order given
  // Create, CheckJson: the file of the JSON form, "-" for standard input.
  std::string from;
  long records = 0;     // Create: the records to reserve, 1 to 32000; 0 for none
  std::string problem;  // Wrong: the line for standard error, without its line end
};

// Reads the options with getopt_long; long options may be abbreviated, "--report=DIR" is
// "--report DIR", -h is --help and -V is --version. --help, then --version, win over the rest.
// The arguments after --check's directory up to the next option, and all of them after "--", are
// more directories to check, as are the directories of --check given again. A wrong option, a
// missing value, two modes, --from or --reserve without --create, --create without --from, a
// number of records that is not a whole number from 1 to 32000, or any other argument makes it
// Wrong.
CommandLine parseCommandLine(int argc, char* const argv[]);

// The --help text, ending in a line end.
std::string usageText();
// The --version line, ending in a line end.
std::string versionLine();

// Writes the text on standard output: exit code 0, or 1 after the line "zelk-install: write
// error: " and the reason on standard error when it cannot be written whole.
int printOutput(const std::string& text);

}  // namespace zelk
