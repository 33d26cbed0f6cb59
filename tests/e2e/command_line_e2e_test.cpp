// The installer's command line, run as a program without a terminal: what each option writes on
// which stream, and the exit code.
//
// The runs get no TERM and, unless a case needs the library, a copy of the installer with no
// library beside it or on PATH: --help, --version and the usage errors need neither a terminal
// nor the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/tmux_session.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kHelpFirstLine = "Usage: zelk-install [--report DIR | --help | --version]\n";

// The maintenance report of the definition below, from its first field line: a unique string
// field and a dollar field.
const std::string kFirstFieldLine =
    "  1. NAME                                STRING: INDEXED UNIQUE    BYTES: 25 \r\n";

std::string usageError(const std::string& problem) {
  return "zelk-install: " + problem + " (see zelk-install --help)\n";
}

// Where a run's standard output goes: a pipe that is read to its end, the full device, or a pipe
// whose reader has gone away before the program writes.
enum class Sink { Read, Full, Closed };

constexpr int kKilledByBrokenPipe = 128 + SIGPIPE;  // as runProgram and a shell report it

// The shell command that runs "$0" with the arguments "$@" and its standard output to the sink.
// The pipe that nobody reads is the FIFO named by $FIFO, opened for reading and writing, then for
// writing, then its reading end closed.
std::string redirected(Sink sink) {
  if (sink == Sink::Full) return "exec \"$0\" \"$@\" > /dev/full";
  return "mkfifo \"$FIFO\" && exec 4<>\"$FIFO\" 5>\"$FIFO\" 4<&- && rm \"$FIFO\" && "
         "exec \"$0\" \"$@\" >&5 5>&-";
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_ / "DEFN");
    fs::create_directories(work_ / "HALF");
    const std::string headings = "NAME\r\nAMOUNT\r\n";
    std::ofstream(work_ / "DEFN" / "HEADINGS.SAD", std::ios::binary) << headings;
    std::ofstream(work_ / "DEFN" / "KEY.SAD", std::ios::binary)
        << " 1             25            1             1 \r\n"
           " 3             8             2             2 \r\n";
    std::ofstream(work_ / "HALF" / "HEADINGS.SAD", std::ios::binary) << headings;
    // Two definitions whose names differ only in case, and one whose write was cut off.
    for (const char* name : {"RACE", "race"}) {
      fs::create_directories(work_ / name);
      std::ofstream(work_ / name / "HEADINGS.SAD", std::ios::binary) << headings;
    }
    fs::create_directories(work_ / "CUT");
    std::ofstream(work_ / "CUT" / ".HEADINGS.SAD.zelk-partial", std::ios::binary) << "NAM";
    // One name more than a definition can have, and the key groups for all of them.
    fs::create_directories(work_ / "MANY");
    std::ofstream many(work_ / "MANY" / "HEADINGS.SAD", std::ios::binary);
    std::ofstream manyKey(work_ / "MANY" / "KEY.SAD", std::ios::binary);
    for (int i = 1; i <= 201; ++i) {
      many << "F" << i << "\r\n";
      manyKey << " 1             1             0             " << i << " \r\n";
    }
  }

  // The installer with these arguments and its standard output to the sink. With the library: the
  // built one, which finds the library beside itself; without: a copy of it in a folder of its
  // own, with no library on PATH.
  CommandResult run(const std::vector<std::string>& arguments, bool withLibrary,
                    Sink sink = Sink::Read) const {
    fs::path program = binDir() / "zelk-install";
    if (!withLibrary) {
      const fs::path alone = work_ / "alone" / "zelk-install";
      if (!fs::exists(alone)) {
        fs::create_directories(alone.parent_path());
        fs::copy_file(program, alone);
      }
      program = alone;
    }
    std::vector<std::string> argv = {program.string()};
    if (sink != Sink::Read) argv = {"/bin/sh", "-c", redirected(sink), program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, {"PATH=/usr/bin:/bin", "FIFO=" + (work_ / "fifo").string()});
  }

  // A directory of the fixture; "" is the fixture's own, without a trailing "/".
  std::string dir(const std::string& name) const {
    return name.empty() ? work_.path().string() : (work_ / name).string();
  }

  TempDir work_;
};

// "@" in an argument or in the expected errors stands for the fixture's directory.
struct Case {
  const char* what;
  std::vector<std::string> arguments;
  bool withLibrary;
  int exitCode;
  // Standard output: exactly this text, or (when `outputStarts`) a text that starts with it.
  std::string output;
  bool outputStarts;
  std::string errors;
  Sink sink = Sink::Read;  // other sinks: no output is read
};

const std::string kReportStart = "\r\n\r\n\r\n\r\n" + std::string(79, '*') + "\r\n";
const std::string kNotFound = "Error in loading RTM: RUN_ZELK.EXE - Cannot find file in PATH.\n";

const std::string kWriteError = "zelk-install: write error: No space left on device\n";

const Case kCases[] = {
    {"--help", {"--help"}, false, 0, kHelpFirstLine, true, ""},
    {"-h", {"-h"}, false, 0, kHelpFirstLine, true, ""},
    {"an abbreviated --help", {"--he"}, false, 0, kHelpFirstLine, true, ""},
    {"--version", {"--version"}, false, 0, "zelk-install 4.0\n", false, ""},
    {"-V", {"-V"}, false, 0, "zelk-install 4.0\n", false, ""},
    {"-h and -V together", {"-Vh"}, false, 0, kHelpFirstLine, true, ""},
    {"--help into a full output", {"--help"}, false, 1, "", false, kWriteError, Sink::Full},
    {"-h into a full output", {"-h"}, false, 1, "", false, kWriteError, Sink::Full},
    {"--version into a full output", {"--version"}, false, 1, "", false, kWriteError, Sink::Full},
    {"-V into a full output", {"-V"}, false, 1, "", false, kWriteError, Sink::Full},
    {"--help into a pipe nobody reads",
     {"--help"},
     false,
     kKilledByBrokenPipe,
     "",
     false,
     "",
     Sink::Closed},
    {"--help wins over the others",
     {"--report", "@/DEFN", "--version", "--help"},
     false,
     0,
     kHelpFirstLine,
     true,
     ""},
    {"an unknown long option",
     {"--bogus"},
     false,
     2,
     "",
     false,
     usageError("unknown option '--bogus'")},
    {"an unknown short option", {"-x"}, false, 2, "", false, usageError("unknown option '-x'")},
    {"an unknown short option after -h",
     {"-hx"},
     false,
     2,
     "",
     false,
     usageError("unknown option '-x'")},
    {"-V given a value", {"-V2"}, false, 2, "", false, usageError("unknown option '-2'")},
    {"--report without its directory",
     {"--report"},
     false,
     2,
     "",
     false,
     usageError("option '--report' needs a directory")},
    {"--version given a value",
     {"--version=2"},
     false,
     2,
     "",
     false,
     usageError("option '--version' takes no value")},
    {"an argument that is no option",
     {"DEFN"},
     false,
     2,
     "",
     false,
     usageError("unexpected argument 'DEFN'")},
    {"an argument after --report DIR",
     {"--report", "@/DEFN", "more"},
     false,
     2,
     "",
     false,
     usageError("unexpected argument 'more'")},
    {"--report DIR", {"--report", "@/DEFN"}, true, 0, kReportStart, true, ""},
    {"--report=DIR", {"--report=@/DEFN"}, true, 0, kReportStart, true, ""},
    {"--report DIR into a pipe nobody reads",
     {"--report", "@/DEFN"},
     true,
     kKilledByBrokenPipe,
     "",
     false,
     "",
     Sink::Closed},
    {"--report DIR into a full output",
     {"--report", "@/DEFN"},
     true,
     1,
     "",
     false,
     "RUN_ZELK: standard output: No space left on device - program ended\n",
     Sink::Full},
    {"--report of a directory without a definition",
     {"--report", "@/NONE"},
     true,
     1,
     "",
     false,
     "zelk-install: no definition in '@/NONE': HEADINGS.SAD cannot be opened\n"},
    {"--report of a name matching two directories",
     {"--report", "@/Race"},
     true,
     1,
     "",
     false,
     "zelk-install: no definition in '@/Race': the name matches more than one directory (they "
     "differ only in case)\n"},
    {"--report of a definition whose write was cut off",
     {"--report", "@/CUT"},
     true,
     1,
     "",
     false,
     "zelk-install: no definition in '@/CUT': its definition files were never finished (a write "
     "was cut off)\n"},
    {"--report of more than 200 fields",
     {"--report", "@/MANY"},
     true,
     1,
     "",
     false,
     "zelk-install: no definition in '@/MANY': HEADINGS.SAD has more than 200 fields\n"},
    {"--report of a definition without its key file",
     {"--report", "@/HALF"},
     true,
     1,
     "",
     false,
     "RUN_ZELK: File not found: @/HALF/KEY.SAD - program ended\n"},
    {"--report without the library", {"--report", "@/DEFN"}, false, 1, "", false, kNotFound},
};

std::string expanded(std::string text, const std::string& directory) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, directory);
    at += directory.size();
  }
  return text;
}

TEST_F(CommandLineTest, OptionsExitCodesAndStreams) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
      arguments.push_back(expanded(argument, dir("")));
    const CommandResult result = run(arguments, c.withLibrary, c.sink);
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.outputStarts) {
      EXPECT_EQ(result.output.substr(0, c.output.size()), c.output);
    } else {
      EXPECT_EQ(result.output, c.output);
    }
    EXPECT_EQ(result.errors, expanded(c.errors, dir("")));
  }
}

TEST_F(CommandLineTest, HelpNamesEveryOptionWithinEightyColumns) {
  const std::string help = run({"--help"}, false).output;
  for (const char* option : {"--report DIR", "-h, --help", "-V, --version"}) {
    EXPECT_NE(help.find("  " + std::string(option) + " "), std::string::npos) << option;
  }
  std::size_t start = 0;
  for (std::size_t end = help.find('\n'); end != std::string::npos;
       start = end + 1, end = help.find('\n', start)) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  EXPECT_EQ(help.back(), '\n');
}

TEST_F(CommandLineTest, ReportIsTheWholeReportOfTheDefinition) {
  const CommandResult result = run({"--report", dir("DEFN")}, true);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::size_t first = result.output.find(kFirstFieldLine);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(result.output.substr(first + kFirstFieldLine.size()),
            std::string(79, '|') + "\r\n" +
                "  2. AMOUNT                              NUMERIC: DOLLAR FMT       BYTES: 8 \r\n" +
                std::string(79, '|') + "\r\n\f");
}

// A reader that takes the first line and goes, as in a script; the parent of a program may also
// have SIGPIPE ignored, which the report does not heed.
TEST_F(CommandLineTest, ReportIntoAReaderThatGoesEndsQuietly) {
  const CommandResult head = runProgram({"/bin/sh", "-c", "\"$0\" --report \"$1\" | head -n 1",
                                         (binDir() / "zelk-install").string(), dir("DEFN")},
                                        {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(head.exitCode, 0);
  EXPECT_EQ(head.output, "\r\n");
  EXPECT_EQ(head.errors, "");

  const CommandResult ignoring =
      runProgram({"/bin/sh", "-c", "trap '' PIPE; " + redirected(Sink::Closed),
                  (binDir() / "zelk-install").string(), "--report", dir("DEFN")},
                 {"PATH=/usr/bin:/bin", "FIFO=" + (work_ / "fifo").string()});
  EXPECT_EQ(ignoring.exitCode, kKilledByBrokenPipe);
  EXPECT_EQ(ignoring.errors, "");
}

TEST_F(CommandLineTest, ReportThatCannotBeWrittenIsAFailure) {
  const CommandResult result =
      runProgram({"/bin/sh", "-c", "exec \"$0\" --report \"$1\" > /dev/full",
                  (binDir() / "zelk-install").string(), dir("DEFN")},
                 {"PATH=" + binDir().string() + ":/usr/bin:/bin"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "RUN_ZELK: standard output: No space left on device - program ended\n");
}

}  // namespace
}  // namespace e2e
