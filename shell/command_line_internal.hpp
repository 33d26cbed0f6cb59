// The installer's command line: no arguments for the full-screen run, --help, --version, or one
// of the modes without a terminal, each a row of the table of modes in command_line.cpp
// (--report DIR, --check DIR..., --export DIR, --create DIR --from FILE [--reserve N],
// --check-json FILE). Parsed before the binding to the run-time library, so that it works without
// a terminal or the library.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"

namespace zelk {

inline constexpr int kUsageExitCode = 2;

// What the command line gives a mode.
struct ModeArguments {
  // The mode's own values, in the order given: the last one given, for a mode that takes one;
  // every one, for a mode that takes more.
  std::vector<std::string> values;
  // The value of each option given that goes with the mode, by its name ("from"): the last one
  // given.
  std::map<std::string, std::string, std::less<>> options;

  const std::string& value() const { return values.back(); }
  // The value of an option that goes with the mode; "" when it was not given.
  std::string option(std::string_view name) const {
    const auto found = options.find(name);
    return found == options.end() ? "" : found->second;
  }
};

// A mode of the command line: its option, what it takes and runs, and its lines in --help.
struct Mode {
  const char* name;     // the option without its dashes: "report" for --report
  const char* value;    // the value it takes, as --help writes it: "DIR"
  const char* valueIs;  // what the line of a missing value says it needs: "a directory"
  // More values make a list: the arguments after the option up to the next option, those after
  // "--", and the values of the option given again (--check DIR...). Otherwise the last one
  // given counts.
  bool takesMore = false;
  // Its form in the usage follows the mode before it on its line, after " | ".
  bool sameUsageLine = false;
  // What it runs, one of the two: on the library's console without a terminal, ending the
  // program; or, needing neither the library nor a terminal, alone, answering the exit code.
  void (*run)(Console& console, const ModeArguments& arguments) = nullptr;
  int (*runAlone)(const ModeArguments& arguments) = nullptr;
  // What it does, in --help's list of options: its lines, wrapped to fit beside the options.
  const char* help = "";
};

struct CommandLine {
  enum Action { Run, Help, Version, Wrong } action = Run;
  const Mode* mode = nullptr;  // Run: the mode given; none for the full-screen run
  ModeArguments arguments;     // the mode's
  std::string problem;         // Wrong: the line for standard error, without its line end
};

// Reads the options with getopt_long; long options may be abbreviated, "--report=DIR" is
// "--report DIR", -h is --help and -V is --version. --help, then --version, win over the rest.
// A wrong option, a missing value, two modes, an option that goes with a mode given without it,
// a mode without an option it needs, a value that such an option does not take (a number of
// records that is not a whole number from 1 to 32000), or any other argument makes it Wrong.
CommandLine parseCommandLine(int argc, char* const argv[]);

// The --help text, ending in a line end.
std::string usageText();
// The --version line, ending in a line end.
std::string versionLine();

// Writes the text on standard output: exit code 0, or 1 after the line "zelk-install: write
// error: " and the reason on standard error when it cannot be written whole.
int printOutput(const std::string& text);

}  // namespace zelk
