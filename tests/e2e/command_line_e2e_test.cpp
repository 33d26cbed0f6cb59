// The installer's command line, run as a program without a terminal: what each option writes on
// which stream, and the exit code.
//
// The runs get no TERM and, unless a case needs the library, a copy of the installer with no
// library beside it or on PATH: --help, --version and the usage errors need neither a terminal
// nor the library.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/tmux_session.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Only the start of the help, for cases that check which text was chosen; the whole text is
// compared in a test of its own.
const std::string kHelpFirstLine = "Usage: zelk-install [--help | --version]\n";

// The maintenance report of the definition below, from its first field line: a unique string
// field and a dollar field.
const std::string kFirstFieldLine =
    "  1. NAME                                STRING: INDEXED UNIQUE    BYTES: 25 \r\n";

// The one line that a wrong command line gives, together with exit code 2. The problem "unknown
// option '-x'" becomes "zelk-install: unknown option '-x' (see zelk-install --help)".
std::string usageError(const std::string& problem) {
  return "zelk-install: " + problem + " (see zelk-install --help)\n";
}

// Where a run's standard output goes: a pipe that is read to its end, the full device, or a pipe
// whose reader has gone away before the program writes.
enum class Sink { Read, Full, Closed };

// SIGPIPE is 13 on Linux, which gives 141.
constexpr int kKilledByBrokenPipe = 128 + SIGPIPE;  // as runProgram and a shell report it

// The shell command that runs "$0" with the arguments "$@" and its standard output to the sink.
// The pipe that nobody reads is the FIFO named by $FIFO, opened for reading and writing, then for
// writing, then its reading end closed.
std::string redirected(Sink sink) {
  // A write to /dev/full fails with "No space left on device". The exec puts the program in the
  // shell's place, so the exit code is its own.
  if (sink == Sink::Full) return "exec \"$0\" \"$@\" > /dev/full";
  // Opening a FIFO for writing alone waits for a reader, so descriptor 4 opens it both ways first
  // and is closed once 5 is open. From then on the pipe has no reader, and a write raises SIGPIPE.
  // The name is removed before the program starts so that the next run can make its FIFO at the
  // same path. The program gets 5 as its standard output, and the spare copy is closed.
  return "mkfifo \"$FIFO\" && exec 4<>\"$FIFO\" 5>\"$FIFO\" 4<&- && rm \"$FIFO\" && "
         "exec \"$0\" \"$@\" >&5 5>&-";
}

// Builds a tree of small definitions, sound and broken, and runs the installer on it. GoogleTest
// makes a new fixture for each test, so SetUp writes the tree anew each time, while the cases of
// one test share it.
class CommandLineTest : public ::testing::Test {
 protected:
  // The folder names are part of the expected messages, so a change of name or content here has to
  // be carried into kCases. NONE is left out on purpose: cases use it as a directory that does not
  // exist.
  void SetUp() override {
    fs::create_directories(work_ / "HALF");
    const std::string headings = "NAME\r\nAMOUNT\r\n";
    // A definition, and the same without its description file.
    for (const char* name : {"DEFN", "NODESC"}) {
      fs::create_directories(work_ / name);
      // The stream is a temporary that is closed at the end of the statement, so the file is
      // complete before a program reads it. Binary mode and the written CR LF fix the bytes
      // exactly.
      std::ofstream(work_ / name / "HEADINGS.SAD", std::ios::binary) << headings;
      // The second number on a line is the field's length and the fourth its serial, as the export
      // in kDefinitionJson shows: 25 and 1 for NAME, 8 and 2 for AMOUNT.
      std::ofstream(work_ / name / "KEY.SAD", std::ios::binary)
          << " 1             25            1             1 \r\n"
             " 3             8             2             2 \r\n";
    }
    // The description is stored quoted and padded with blanks, and --export gives it back without
    // the padding. NODESC gets no such file, so its export must fail on CITYNAME.SAD alone.
    std::ofstream(work_ / "DEFN" / "CITYNAME.SAD", std::ios::binary)
        << "\"PRICE LIST                         \"\r\n";
    // Only the headings, so both the key file and the description file are missing. --check
    // reports the two, while --report and --export stop at the key file.
    std::ofstream(work_ / "HALF" / "HEADINGS.SAD", std::ios::binary) << headings;
    // Two definitions whose names differ only in case, and one whose write was cut off.
    for (const char* name : {"RACE", "race"}) {
      // These are two directories only where file names are case-sensitive. The cases ask for
      // "Race", which equals neither name and matches both when case is ignored.
      fs::create_directories(work_ / name);
      std::ofstream(work_ / name / "HEADINGS.SAD", std::ios::binary) << headings;
    }
    fs::create_directories(work_ / "CUT");
    // The partial file stands without a finished HEADINGS.SAD, which gives the message about a
    // cut-off write instead of the one about a file that cannot be opened.
    std::ofstream(work_ / "CUT" / ".HEADINGS.SAD.zelk-partial", std::ios::binary) << "NAM";
    // One name more than a definition can have, and the key groups for all of them.
    fs::create_directories(work_ / "MANY");
    // Both streams stay open through the loop and are flushed and closed when SetUp returns,
    // before the body of the test runs.
    std::ofstream many(work_ / "MANY" / "HEADINGS.SAD", std::ios::binary);
    std::ofstream manyKey(work_ / "MANY" / "KEY.SAD", std::ios::binary);
    // 201 is the first count over the limit of 200. The key file has a line for each name, so the
    // number of fields is what is wrong with the definition.
    for (int i = 1; i <= 201; ++i) {
      many << "F" << i << "\r\n";
      manyKey << " 1             1             0             " << i << " \r\n";
    }
    // A definition as JSON that --create takes, and one it refuses twice.
    std::ofstream(work_ / "good.json", std::ios::binary)
        << R"({"description": "X", "fields": [{"name": "A", "class": "dollar"}]})"
           "\n";
    // The two faults are the "~" in the description, whose value starts at column 17, and the
    // length 9 of a dollar field, at column 77. Both lines are expected, so the check must go on
    // after the first problem.
    std::ofstream(work_ / "bad.json", std::ios::binary)
        << R"({"description": "X~", "fields": [{"name": "A", "class": "dollar", "length": 9}]})"
           "\n";
  }

  // The installer with these arguments and its standard output to the sink. With the library: the
  // built one, which finds the library beside itself; without: a copy of it in a folder of its
  // own, with no library on PATH.
  CommandResult run(const std::vector<std::string>& arguments, bool withLibrary,
                    Sink sink = Sink::Read) const {
    // The program is started by its full path, so where it lies decides which library it finds
    // beside itself.
    fs::path program = binDir() / "zelk-install";
    if (!withLibrary) {
      const fs::path alone = work_ / "alone" / "zelk-install";
      // The copy is made once for each fixture and used again by later runs of the same test.
      if (!fs::exists(alone)) {
        fs::create_directories(alone.parent_path());
        fs::copy_file(program, alone);
      }
      program = alone;
    }
    std::vector<std::string> argv = {program.string()};
    // With sh -c the first argument after the script becomes $0 and the rest become "$@", so the
    // program goes in right behind the script and the installer's own arguments follow.
    if (sink != Sink::Read) argv = {"/bin/sh", "-c", redirected(sink), program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // This list names no TERM, and its PATH has just the system folders. FIFO is used by the
    // closed sink and is harmless to the other runs.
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
  // False also makes a claim: the case must work, or fail as it says, on a copy that has no
  // library to load.
  bool withLibrary;
  // 0 for success, 1 for a failed run, 2 for a wrong command line, or kKilledByBrokenPipe when the
  // signal ends the program.
  int exitCode;
  // Standard output: exactly this text, or (when `outputStarts`) a text that starts with it.
  std::string output;
  bool outputStarts;
  // Compared in full in each case, so an empty string demands silence on standard error.
  std::string errors;
  Sink sink = Sink::Read;  // other sinks: no output is read
};

// Four empty lines and a row of 79 asterisks, all with CR LF ends; the report is for a printer.
const std::string kReportStart = "\r\n\r\n\r\n\r\n" + std::string(79, '*') + "\r\n";
const std::string kNotFound = "Error in loading RTM: RUN_ZELK.EXE - Cannot find file in PATH.\n";

// The line for help and version output. A report or a check that meets the same full device says
// "standard output" in place of "write error".
const std::string kWriteError = "zelk-install: write error: No space left on device\n";

// The definition below as --export writes it.
const std::string kDefinitionJson =
    "{\n"
    "  \"description\": \"PRICE LIST\",\n"
    "  \"fields\": [\n"
    "    {\"name\": \"NAME\", \"class\": \"string\", \"length\": 25, \"index\": \"unique\", "
    "\"serial\": 1},\n"
    "    {\"name\": \"AMOUNT\", \"class\": \"dollar\", \"length\": 8, \"serial\": 2}\n"
    "  ]\n"
    "}\n";

// Usage errors run without the library, so they must be found before it is loaded. In -hx the x is
// refused although -h came first: the arguments are read to the end before help is shown. --check
// goes on after a bad directory, so the DEFN, HALF, NONE, DEFN case gives HALF's lines on standard
// output and NONE's on standard error. Its full-output case uses HALF because a sound definition
// writes nothing that could fail. After "--", "-x" is a directory name.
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
     "zelk-install: standard output: No space left on device\n",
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
     "zelk-install: @/HALF/KEY.SAD:1: cannot be read: File not found: @/HALF/KEY.SAD\n"},
    {"--report without the library", {"--report", "@/DEFN"}, false, 1, "", false, kNotFound},
    {"--check DIR of a sound definition", {"--check", "@/DEFN"}, true, 0, "", false, ""},
    {"--check DIR of a definition without its key and description files",
     {"--check", "@/HALF"},
     true,
     1,
     "@/HALF/KEY.SAD:1: cannot be read: File not found: @/HALF/KEY.SAD\n"
     "@/HALF/CITYNAME.SAD:1: cannot be read: File not found: @/HALF/CITYNAME.SAD\n",
     false,
     ""},
    {"--check of several directories, each in turn",
     {"--check", "@/DEFN", "@/HALF", "@/NONE", "@/DEFN"},
     true,
     1,
     "@/HALF/KEY.SAD:1: cannot be read: File not found: @/HALF/KEY.SAD\n"
     "@/HALF/CITYNAME.SAD:1: cannot be read: File not found: @/HALF/CITYNAME.SAD\n",
     false,
     "zelk-install: no definition in '@/NONE': HEADINGS.SAD cannot be opened\n"},
    {"--check of several sound definitions",
     {"--check", "@/DEFN", "@/DEFN"},
     true,
     0,
     "",
     false,
     ""},
    {"--check given again, and directories after --",
     {"--check", "@/NONE", "--check", "@/DEFN", "--", "-x"},
     true,
     1,
     "",
     false,
     "zelk-install: no definition in '@/NONE': HEADINGS.SAD cannot be opened\n"
     "zelk-install: no definition in '-x': HEADINGS.SAD cannot be opened\n"},
    {"an option after the directories of --check",
     {"--check", "@/DEFN", "@/DEFN", "--bogus"},
     false,
     2,
     "",
     false,
     usageError("unknown option '--bogus'")},
    {"an abbreviation of two options",
     {"--che", "@/DEFN"},
     false,
     2,
     "",
     false,
     usageError("option '--che' is ambiguous: --check, --check-json")},
    {"--check of a directory without a definition",
     {"--check", "@/NONE"},
     true,
     1,
     "",
     false,
     "zelk-install: no definition in '@/NONE': HEADINGS.SAD cannot be opened\n"},
    {"--check DIR into a full output",
     {"--check", "@/HALF"},
     true,
     1,
     "",
     false,
     "zelk-install: standard output: No space left on device\n",
     Sink::Full},
    {"--export DIR", {"--export", "@/DEFN"}, true, 0, kDefinitionJson, false, ""},
    {"--export=DIR", {"--export=@/DEFN"}, true, 0, kDefinitionJson, false, ""},
    {"--export DIR into a pipe nobody reads",
     {"--export", "@/DEFN"},
     true,
     kKilledByBrokenPipe,
     "",
     false,
     "",
     Sink::Closed},
    {"--export of more than 200 fields",
     {"--export", "@/MANY"},
     true,
     1,
     "",
     false,
     "zelk-install: no definition in '@/MANY': HEADINGS.SAD has more than 200 fields\n"},
    {"--export of a definition without its key file",
     {"--export", "@/HALF"},
     true,
     1,
     "",
     false,
     "zelk-install: @/HALF/KEY.SAD:1: cannot be read: File not found: @/HALF/KEY.SAD\n"},
    {"--export of a definition without its description file",
     {"--export", "@/NODESC"},
     true,
     1,
     "",
     false,
     "zelk-install: @/NODESC/CITYNAME.SAD:1: cannot be read: File not found: "
     "@/NODESC/CITYNAME.SAD\n"},
    {"--check without its directory",
     {"--check"},
     false,
     2,
     "",
     false,
     usageError("option '--check' needs a directory")},
    {"--check and --export together",
     {"--check", "@/DEFN", "--export", "@/DEFN"},
     false,
     2,
     "",
     false,
     usageError("options '--check' and '--export' cannot be given together")},
    {"--create without --from",
     {"--create", "NEW"},
     false,
     2,
     "",
     false,
     usageError("option '--create' needs '--from FILE'")},
    {"--from without its file",
     {"--create", "NEW", "--from"},
     false,
     2,
     "",
     false,
     usageError("option '--from' needs a file")},
    {"--from without --create",
     {"--report", "@/DEFN", "--from", "-"},
     false,
     2,
     "",
     false,
     usageError("option '--from' goes with '--create'")},
    {"--reserve 0",
     {"--create", "NEW", "--from", "-", "--reserve", "0"},
     false,
     2,
     "",
     false,
     usageError("option '--reserve' takes a whole number of records from 1 to 32000, not '0'")},
    {"--reserve 32001",
     {"--create", "NEW", "--from", "-", "--reserve=32001"},
     false,
     2,
     "",
     false,
     usageError("option '--reserve' takes a whole number of records from 1 to 32000, not '32001'")},
    {"--reserve 1.5",
     {"--create", "NEW", "--from", "-", "--reserve", "1.5"},
     false,
     2,
     "",
     false,
     usageError("option '--reserve' takes a whole number of records from 1 to 32000, not '1.5'")},
    {"--check-json of a definition that --create takes",
     {"--check-json", "@/good.json"},
     false,
     0,
     "",
     false,
     ""},
    {"--check-json of a definition that --create refuses",
     {"--check-json", "@/bad.json"},
     false,
     1,
     "",
     false,
     "zelk-install: @/bad.json:1:17: the description holds \"~\", which cannot be typed\n"
     "zelk-install: @/bad.json:1:77: a dollar field is 8 bytes long, not 9\n"},
    {"--check-json of a file that cannot be read",
     {"--check-json", "@/none.json"},
     false,
     1,
     "",
     false,
     "zelk-install: @/none.json: cannot be read: No such file or directory\n"},
    {"--check-json without its file",
     {"--check-json"},
     false,
     2,
     "",
     false,
     usageError("option '--check-json' needs a file")},
    {"--check-json and --check together",
     {"--check-json", "@/good.json", "--check", "@/DEFN"},
     false,
     2,
     "",
     false,
     usageError("options '--check-json' and '--check' cannot be given together")},
    {"--create without the library",
     {"--create", "NEW", "--from", "-"},
     false,
     1,
     "",
     false,
     kNotFound},
};

// Replaces every "@" by the directory: "@/DEFN" with "/tmp/a" becomes "/tmp/a/DEFN".
std::string expanded(std::string text, const std::string& directory) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, directory);
    // The search goes on behind the inserted text. An "@" in the directory's own path would
    // otherwise be replaced again, without end.
    at += directory.size();
  }
  return text;
}

// Runs the whole table in one test. The runs share one tree, so a case added here must leave the
// fixture's definitions as it found them, and the trace names the case that failed.
TEST_F(CommandLineTest, OptionsExitCodesAndStreams) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
      arguments.push_back(expanded(argument, dir("")));
    const CommandResult result = run(arguments, c.withLibrary, c.sink);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // Expected text is expanded in the same way as the arguments, because the messages repeat a
    // path as it was given.
    const std::string output = expanded(c.output, dir(""));
    if (c.outputStarts) {
      // substr cuts the output to the expected length; an output that is shorter stays as it is
      // and fails the comparison.
      EXPECT_EQ(result.output.substr(0, output.size()), output);
    } else {
      EXPECT_EQ(result.output, output);
    }
    EXPECT_EQ(result.errors, expanded(c.errors, dir("")));
  }
}

// Checks the layout apart from the wording: the place of each option in the list and the width of
// the lines.
TEST_F(CommandLineTest, HelpNamesEveryOptionWithinEightyColumns) {
  const std::string help = run({"--help"}, false).output;
  // The blank or line end behind each entry closes it, so "--check-json FILE" cannot pass for a
  // longer entry that merely begins the same way.
  for (const char* option :
       {"--report DIR ", "--check DIR... ", "--export DIR ", "--create DIR --from FILE\n",
        "--reserve N ", "--check-json FILE\n", "-h, --help ", "-V, --version "}) {
    // Options start a line after two blanks. The usage lines at the top have a deeper indent or
    // start with "Usage", so a mention there does not count.
    EXPECT_NE(help.find("\n  " + std::string(option)), std::string::npos) << option;
  }
  std::size_t start = 0;
  // Walks from line end to line end. The length end - start leaves the line end out, so 79
  // characters is the longest line allowed.
  for (std::size_t end = help.find('\n'); end != std::string::npos;
       start = end + 1, end = help.find('\n', start)) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  // The loop measures only lines that are closed by a line end, so a last line without one would
  // go unmeasured.
  EXPECT_EQ(help.back(), '\n');
}

// The usage and the list of options are made from the table of modes: the whole text, as it reads.
TEST_F(CommandLineTest, HelpIsTheUsageAndTheListOfOptionsByteForByte) {
  // A change to an option or to the wording of the help has to be made here as well. The help
  // comes from the copy without the library.
  const std::string expected =
      "Usage: zelk-install [--help | --version]\n"
      "       zelk-install --report DIR | --check DIR... | --export DIR\n"
      "       zelk-install --create DIR --from FILE [--reserve N]\n"
      "       zelk-install --check-json FILE\n"
      "\n"
      "The datafile installation program of the DATA ZELK record-keeping database.\n"
      "Without options it runs full-screen in the terminal (80 columns by 25 rows at\n"
      "the least): define the field layout of a new datafile or edit a stored one,\n"
      "print its maintenance report, and write its definition files into a new\n"
      "directory.\n"
      "\n"
      "Options:\n"
      "  --report DIR   write the maintenance report of the definition stored in DIR\n"
      "                 to standard output, byte for byte as Print hands it to the\n"
      "                 print spooler (CR LF line ends, a form feed after each page)\n"
      "  --check DIR... read the definition stored in each DIR as the program opens it\n"
      "                 and write a line \"DIR/FILE:LINE: problem\" for each problem\n"
      "                 found, the directories in the order given\n"
      "  --export DIR   write the definition stored in DIR, with its description, as\n"
      "                 JSON to standard output\n"
      "  --create DIR --from FILE\n"
      "                 make the new directory DIR and write into it the definition\n"
      "                 files of the JSON in FILE (- for standard input), as Write\n"
      "                 writes them\n"
      "  --reserve N    with --create: also pad the record files with N empty\n"
      "                 records (1 to 32000), as Write's reservation does\n"
      "  --check-json FILE\n"
      "                 check the JSON in FILE (- for standard input) as --create\n"
      "                 checks it, and make nothing: a line \"FILE:LINE:COLUMN:\n"
      "                 problem\" for each problem found\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the program's name and version and exit\n"
      "\n"
      "Exit status: 0 on a normal end, when --check finds no problem, or when\n"
      "--check-json accepts its JSON; 1 when the run-time library RUN_ZELK.EXE cannot\n"
      "be loaded, when a definition in DIR cannot be read or the output cannot be\n"
      "written, when --check finds a problem in any DIR, when --create refuses its\n"
      "JSON or DIR or cannot write the files (it then leaves nothing), when\n"
      "--check-json refuses its JSON, or when the run was abandoned after a device\n"
      "error and the launcher START cannot be started; 2 for a wrong option or\n"
      "argument.\n";
  const CommandResult result = run({"--help"}, false);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.errors, "");
}

// The start of the report is checked by the cases with kReportStart; here everything from the
// first field line to the end is compared.
TEST_F(CommandLineTest, ReportIsTheWholeReportOfTheDefinition) {
  const CommandResult result = run({"--report", dir("DEFN")}, true);
  // Stops on a failed run and shows its errors, since the search below would then say little.
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::size_t first = result.output.find(kFirstFieldLine);
  ASSERT_NE(first, std::string::npos);
  // A row of 79 bars follows each field, and a form feed closes the page. The comparison runs to
  // the end of the output, so text behind the form feed would fail.
  EXPECT_EQ(result.output.substr(first + kFirstFieldLine.size()),
            std::string(79, '|') + "\r\n" +
                "  2. AMOUNT                              NUMERIC: DOLLAR FMT       BYTES: 8 \r\n" +
                std::string(79, '|') + "\r\n\f");
}

// A reader that takes the first line and goes, as in a script; the parent of a program may also
// have SIGPIPE ignored, which the report does not heed.
TEST_F(CommandLineTest, ReportIntoAReaderThatGoesEndsQuietly) {
  // A pipeline's exit code is that of its last command, here head, so 0 says nothing about the
  // installer. Its silence is what counts: both programs share the standard error that is compared
  // below.
  const CommandResult head = runProgram({"/bin/sh", "-c", "\"$0\" --report \"$1\" | head -n 1",
                                         (binDir() / "zelk-install").string(), dir("DEFN")},
                                        {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(head.exitCode, 0);
  // The report begins with an empty line, so that is what head takes.
  EXPECT_EQ(head.output, "\r\n");
  EXPECT_EQ(head.errors, "");

  // An ignored signal stays ignored across exec, so the installer starts with SIGPIPE ignored. It
  // must still die by the signal: with the setting left as inherited, the write would return an
  // error, and the run would end with a message.
  const CommandResult ignoring =
      runProgram({"/bin/sh", "-c", "trap '' PIPE; " + redirected(Sink::Closed),
                  (binDir() / "zelk-install").string(), "--report", dir("DEFN")},
                 {"PATH=/usr/bin:/bin", "FIFO=" + (work_ / "fifo").string()});
  EXPECT_EQ(ignoring.exitCode, kKilledByBrokenPipe);
  EXPECT_EQ(ignoring.errors, "");
}

// Does the redirection in a script of its own, with the installer's folder on PATH, unlike the
// runs through the fixture.
TEST_F(CommandLineTest, ReportThatCannotBeWrittenIsAFailure) {
  const CommandResult result =
      runProgram({"/bin/sh", "-c", "exec \"$0\" --report \"$1\" > /dev/full",
                  (binDir() / "zelk-install").string(), dir("DEFN")},
                 {"PATH=" + binDir().string() + ":/usr/bin:/bin"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "zelk-install: standard output: No space left on device\n");
}

// No line of any mode puts a control character on the terminal: names from the command line and
// from files, failures that name a path, usage errors. Only the line end is below 32; and since
// the only bytes above 127 given here are the codes 128 to 159 (155 is CSI), as one byte and in
// UTF-8, no line holds a byte above 127.
TEST_F(CommandLineTest, NoLineHoldsAControlCharacter) {
  // The directory name holds an Escape and a tab, which a message that quotes the path must not
  // pass on.
  const std::string bad = dir("B\x1b[2JAD\tDIR");
  fs::create_directories(bad);
  // Both headings hold a control byte as well, so names read from a file are covered along with
  // names from the command line.
  std::ofstream(fs::path(bad) / "HEADINGS.SAD", std::ios::binary) << "NA\x1bME\r\nLAST\x07\r\n";
  const std::string json =
      R"({"description": "X\u0007", "fields": [{"name": "A\u001b[H"}, {"name": "C\u009b1"},)"
      R"( {"name": "c\u009b1"}]})";
  // The same control bytes reach the program by several ways: directories, option names, option
  // values and the JSON. Code 155 is given once as the single byte 9B and once as its UTF-8 form
  // C2 9B.
  const std::vector<std::vector<std::string>> runs = {
      {"--check", bad},
      {"--export", bad},
      {"--report", bad},
      {"--check", dir("NO\x07NE")},
      {"--report", dir("NO\x07NE")},
      {"--create", "N\tEW", "--from", "F\x01"},
      {"--create", "N\x1b", "--from", "-"},
      {"--create", dir("NO\x07NE") + "/NEW", "--from", "-"},
      {"-\x01"},
      {"--bo\x1bgus"},
      {"--check", bad, "X\x07"},
      {"--create", "NEW", "--from", "-", "--reserve=\x01"},
      {"--check", dir("C1\x9bJ"), dir("C1\xc2\x9bJ")},
      {"--create", "N\xc2\x9b", "--from", "-"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    // The JSON is offered on standard input to each run and matters to those with "--from -".
    const CommandResult result = runInstallerIn(work_.path(), arguments, json);
    SCOPED_TRACE(arguments.front() + " " + (arguments.size() > 1 ? arguments[1] : ""));
    EXPECT_NE(result.exitCode, 0);
    // A silent run would pass the loops below without a single byte being checked.
    EXPECT_NE(result.output + result.errors, "");
    for (const std::string* text : {&result.output, &result.errors}) {
      for (const char c : *text) {
        // The cast is needed where char is signed: the byte 9B would be negative there and be
        // taken for a code below 32.
        EXPECT_FALSE(static_cast<unsigned char>(c) < 32 && c != '\n') << *text;
        EXPECT_NE(c, '\x7f') << *text;
        EXPECT_LT(static_cast<unsigned char>(c), 0x80) << *text;
      }
    }
  }
  // Fixes what takes the place of a control character: one question mark for the byte 01.
  EXPECT_EQ(runInstallerIn(work_.path(), {"-\x01"}).errors, usageError("unknown option '-?'"));
}

// ---- --create: what it refuses, and what it leaves when it fails.

// A definition of `count` fields, one a line from line 4 on: "{", the description, "fields".
std::string definitionOf(int count, const std::function<std::string(int)>& field) {
  // The three opening lines put field k on line k + 3, which placeIn and the expected "204:1" for
  // field 201 rely on. Adding a line here would move every expected place.
  std::string text = "{\n\"description\": \"X\",\n\"fields\": [\n";
  // Fields count from 1. A comma follows each but the last, as JSON allows none there.
  for (int k = 1; k <= count; ++k) text += field(k) + (k < count ? ",\n" : "\n");
  return text + "]}\n";
}

// A field on a single line, so that its column can be found by searching this same text. The
// default index leaves the field out of the limit on indexed fields.
std::string stringField(int k, int length, const std::string& index = "none") {
  return "{\"name\": \"F" + std::to_string(k) +
         "\", \"class\": \"string\", \"length\": " + std::to_string(length) + ", \"index\": \"" +
         index + "\"}";
}

// The place of a text in the field's line of definitionOf.
std::string placeIn(int k, const std::string& line, const std::string& text) {
  return std::to_string(k + 3) + ":" + std::to_string(line.find(text) + 1);
}

// A JSON text with the errors it must give. When there are several lines, the later ones carry
// their own "zelk-install: -:", because the tests add it once, at the front.
struct RefusedCase {
  const char* what;
  std::string json;
  std::string errors;  // "zelk-install: -:" is put in front
  // Most cases fail on their JSON, and NEW is then a free name that must not be made.
  std::string directory = "NEW";
};

// Shared by the tests of --create and --check-json, so a case added here has to hold for both.
std::vector<RefusedCase> refusedCases() {
  // The text is 32 characters long, which makes the columns countable: in a field named A of class
  // string, the value of "length" stands at 33 + 14 + 19 + 10 = 76.
  const std::string one = R"({"description": "X", "fields": [)";  // a field from column 33
  // A place points at the value that is wrong, but at the name of an unknown member and at the
  // opening brace of a field that lacks its serial. The fields are read in order, and a text with
  // several problems gives a line for each, as the four bad names do.
  std::vector<RefusedCase> cases = {
      {"text that is not JSON", R"({"description": "X",)",
       "1:21: the text is not JSON: syntax error while parsing object key - unexpected end of "
       "input; expected string literal"},
      {"a member of the wrong type", one + R"({"name": "A", "class": "string", "length": "35"}]})",
       "1:76: \"length\" must be a whole number, not a string"},
      {"unknown members",
       R"({"description": "X", "colour": 1, "fields": [{"name": "A", "class": "dollar", "size": 2}]})",
       "1:22: unknown member \"colour\"\nzelk-install: -:1:79: unknown member \"size\""},
      {"a number outside 16 bits", one + R"({"name": "A", "class": "dollar", "serial": 40000}]})",
       "1:76: \"serial\" 40000 is outside the 16-bit range of the key file (-32768 to 32767)"},
      {"a fixed length given another",
       one + R"({"name": "A", "class": "numeric", "decimals": null, "length": 9}]})",
       "1:95: a numeric field is 8 bytes long, not 9"},
      {"a string length of 0", one + R"({"name": "A", "class": "string", "length": 0}]})",
       "1:76: a string field's length is 1 to 250, not 0"},
      {"a string length of 251", one + R"({"name": "A", "class": "string", "length": 251}]})",
       "1:76: a string field's length is 1 to 250, not 251"},
      {"names the text entry cannot give",
       one + R"({"name": "", "class": "dollar"}, {"name": "ABCDEFGHIJKLMNOPQRSTUVWXYZ", )"
             R"("class": "dollar"}, {"name": "A\"B", "class": "dollar"}, {"name": "A~", )"
             R"("class": "dollar"}]})",
       "1:42: the name is empty\n"
       "zelk-install: -:1:75: the name is 26 characters long, more than 25\n"
       "zelk-install: -:1:134: the name holds a double quote\n"
       "zelk-install: -:1:171: the name holds \"~\", which cannot be typed"},
      {"names equal as the dialog compares them",
       one + R"({"name": "Price", "class": "dollar"}, {"name": "PRICE", "class": "dollar"}]})",
       "1:80: the name \"PRICE\" clashes with field 1's name \"Price\""},
      {"serials on some fields only",
       one + R"({"name": "A", "class": "dollar", "serial": 1}, {"name": "B", "class": "dollar"}]})",
       "1:80: missing member \"serial\": field 1 has one, so every field must"},
      {"a date field without the date format", one + R"({"name": "A", "class": "date"}]})",
       "1:56: a date field needs \"dateFormat\" in the definition"},
  };
  // A definition that is accepted, so that the directory alone is refused in the cases that use
  // it.
  const std::string sound = one + R"({"name": "A", "class": "dollar"}]})";
  cases.push_back({"a directory that exists", sound, "1:1: the directory 'TAKEN' exists", "TAKEN"});
  // The parent NEW must not be made on the way to NEW/SUB; the test looks for NEW after each case.
  cases.push_back({"a directory whose parent does not exist", sound,
                   "1:1: the directory 'NEW/SUB' cannot be made: File not found: NEW", "NEW/SUB"});
  cases.push_back({"the parent directory", sound,
                   "1:1: the directory '..' is not a new directory: \".\" and \"..\" name existing "
                   "ones",
                   ".."});
  // 256 characters is also more than the 255 bytes that common Linux file systems take for a name,
  // yet the expected line is the one about the limit of 8.
  const std::string tooLong(256, 'L');
  cases.push_back({"a directory name longer than Write takes", sound,
                   "1:1: the directory '" + tooLong +
                       "' has a name of 256 characters, more than the 8 of Write's name entry",
                   tooLong});

  // Fields of 1 byte keep the record at 201 bytes, far below its own limit, so the count is the
  // only thing refused.
  const std::string many = definitionOf(201, [](int k) { return stringField(k, 1); });
  cases.push_back({"more than 200 fields", many,
                   "204:1: more than 200 fields: a definition holds at most 200"});
  // 40 fields of 250 bytes make 10000, which fits; the 41st brings the record to 10250 and is the
  // one named.
  const std::string wide = definitionOf(41, [](int k) { return stringField(k, 250); });
  cases.push_back({"a record over 10240 bytes", wide,
                   placeIn(41, stringField(41, 250), "250") +
                       ": the record passes 10240 bytes with this field (10250 bytes)"});
  const std::string indexed = definitionOf(6, [](int k) { return stringField(k, 2, "cross"); });
  cases.push_back({"a sixth indexed field", indexed,
                   placeIn(6, stringField(6, 2, "cross"), "\"cross\"") +
                       ": a sixth indexed field: at most 5 string fields can be indexed"});
  return cases;
}

// The cases run one after another in the same directory, so a NEW left behind by one would also
// spoil the cases after it.
TEST_F(CommandLineTest, CreateRefusesWithALineForEachProblemAndMakesNothing) {
  // The one case that names an existing directory needs it to be there, and empty, so that any
  // file put into it shows.
  fs::create_directories(work_ / "TAKEN");
  for (const RefusedCase& c : refusedCases()) {
    SCOPED_TRACE(c.what);
    const CommandResult result =
        runInstallerIn(work_.path(), {"--create", c.directory, "--from", "-"}, c.json);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    // The "-" is the name given for standard input, where a file's name would otherwise stand.
    EXPECT_EQ(result.errors, "zelk-install: -:" + c.errors + "\n");
    EXPECT_FALSE(fs::exists(work_ / "NEW"));
    EXPECT_TRUE(fs::is_empty(work_ / "TAKEN"));
  }
}

// --check-json makes the checks of --create on the same text and refuses it with the same lines,
// but for those of the directory, which it does not make.
TEST_F(CommandLineTest, CheckJsonRefusesWhatCreateRefusesAndMakesNothing) {
  for (const RefusedCase& c : refusedCases()) {
    SCOPED_TRACE(c.what);
    const CommandResult result = runInstallerIn(work_.path(), {"--check-json", "-"}, c.json);
    // Directory cases are known by the start of their message. A new one in refusedCases has to
    // begin in the same way, or this test will expect a refusal that --check-json does not give.
    const bool directory = c.errors.starts_with("1:1: the directory");
    // The JSON of the directory cases is sound, so with no directory to judge the run succeeds and
    // is silent.
    EXPECT_EQ(result.exitCode, directory ? 0 : 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, directory ? "" : "zelk-install: -:" + c.errors + "\n");
    EXPECT_FALSE(fs::exists(work_ / "NEW"));
  }
}

// The example of the manual page, from a file, checked and written back as --export writes it:
// every member of every field, serials from 1.
TEST_F(CommandLineTest, CreateThenCheckAndExportGiveTheDefinitionBack) {
  // Gives no serials, and no lengths but that of the string field; the files and the export below
  // show what the program fills in.
  const std::string example = R"({
  "description": "CUSTOMER FILE",
  "dateFormat": "MM/DD/YY",
  "fields": [
    {"name": "ORG. NAME", "class": "string", "length": 35, "index": "unique"},
    {"name": "QUANTITY", "class": "numeric", "decimals": 2},
    {"name": "PRICE", "class": "dollar"},
    {"name": "DELIVERED", "class": "date"}
  ]
})";
  std::ofstream(work_ / "example.json", std::ios::binary) << example;
  // The installer runs inside the fixture's directory, so both relative names are looked up there.
  const CommandResult created =
      runInstallerIn(work_.path(), {"--create", "CUSTOMRS", "--from", "example.json"});
  ASSERT_EQ(created.exitCode, 0) << created.errors;
  EXPECT_EQ(created.output + created.errors, "");
  // The serials 1 to 4 at the line ends follow the order of the fields. The lengths 8, 8 and 10
  // are those fixed for numeric, dollar and date fields.
  EXPECT_EQ(readFile(work_ / "CUSTOMRS" / "KEY.SAD"),
            " 1             35            1             1 \r\n"
            " 2             8             2             2 \r\n"
            " 3             8             2             3 \r\n"
            " 0             10            1             4 \r\n");
  const CommandResult checked = runInstallerIn(work_.path(), {"--check", "CUSTOMRS"});
  EXPECT_EQ(checked.exitCode, 0);
  EXPECT_EQ(checked.output + checked.errors, "");
  const CommandResult exported = runInstallerIn(work_.path(), {"--export", "CUSTOMRS"});
  EXPECT_EQ(exported.exitCode, 0);
  // The export is fuller than the example, with a length and a serial for every field. A member
  // that does not apply to a class, such as "decimals" for a dollar field, is left out.
  EXPECT_EQ(exported.output,
            "{\n"
            "  \"description\": \"CUSTOMER FILE\",\n"
            "  \"dateFormat\": \"MM/DD/YY\",\n"
            "  \"fields\": [\n"
            "    {\"name\": \"ORG. NAME\", \"class\": \"string\", \"length\": 35, \"index\": "
            "\"unique\", \"serial\": 1},\n"
            "    {\"name\": \"QUANTITY\", \"class\": \"numeric\", \"decimals\": 2, \"length\": 8, "
            "\"serial\": 2},\n"
            "    {\"name\": \"PRICE\", \"class\": \"dollar\", \"length\": 8, \"serial\": 3},\n"
            "    {\"name\": \"DELIVERED\", \"class\": \"date\", \"length\": 10, \"serial\": 4}\n"
            "  ]\n"
            "}\n");
}

// The sample definition that ships with the program: created as it stands, sound, and exported
// byte for byte as it is written.
TEST_F(CommandLineTest, TheSampleDefinitionIsCreatedAndExportedAsItStands) {
  // ZELK_SOURCE_DIR must be defined by the build as a string literal, since it is joined to the
  // literal behind it.
  const fs::path sample = ZELK_SOURCE_DIR "/packaging/customers.json";
  const CommandResult created =
      runInstallerIn(work_.path(), {"--create", "CUSTOMRS", "--from", sample.string()});
  ASSERT_EQ(created.exitCode, 0) << created.errors;
  EXPECT_EQ(created.output + created.errors, "");
  const CommandResult checked = runInstallerIn(work_.path(), {"--check", "CUSTOMRS"});
  EXPECT_EQ(checked.exitCode, 0);
  EXPECT_EQ(checked.output + checked.errors, "");
  const CommandResult exported = runInstallerIn(work_.path(), {"--export", "CUSTOMRS"});
  EXPECT_EQ(exported.exitCode, 0);
  // The sample must therefore stay in the exact layout of --export, with its spacing, member
  // order, lengths and serials. An edit that is valid JSON but laid out differently fails here.
  EXPECT_EQ(exported.output, readFile(sample));
}

// A record file that passes the file-size limit: the write fails, and what the run made goes.
TEST_F(CommandLineTest, CreateThatCannotWriteItsFilesLeavesNothing) {
  // One field of 250 bytes, so 100 reserved records need at least 25000 bytes.
  const std::string definition =
      R"({"description": "X", "fields": [{"name": "A", "class": "string", "length": 250}]})";
  // POSIX counts ulimit -f in blocks of 512 bytes, so 8 allows files of 4096 bytes: enough for the
  // small definition files, too little for the padded record file. The limit is set in the shell
  // and passes to the installer through exec. $0 is used after the cd, so it has to be a full
  // path.
  const CommandResult result =
      runProgram({"/bin/sh", "-c",
                  "cd \"$1\" && ulimit -f 8 && exec \"$0\" --create NEW --from - --reserve 100",
                  (binDir() / "zelk-install").string(), work_.path().string()},
                 {"PATH=/usr/bin:/bin"}, definition);
  EXPECT_EQ(result.exitCode, 1);
  // Passing the limit raises SIGXFSZ, which kills a program by default. This line can appear only
  // if the installer outlives the signal and sees the write fail.
  EXPECT_EQ(result.errors,
            "zelk-install: cannot create 'NEW': Cannot write NEW/YOURDATA.RAD: File too large\n");
  // The directory was made before the write failed, so its absence shows that the run removed it
  // along with the files already written.
  EXPECT_FALSE(fs::exists(work_ / "NEW"));
}

}  // namespace
}  // namespace e2e
