// The installer started under conditions that it must refuse or come through: standard streams
// that are no terminal or closed, limits of descriptors and address space, a terminal type too
// long to repeat, and a launcher that is there but cannot run. The full-screen runs are in a tmux
// pane whose every byte is logged; the command-line runs have no terminal.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/installer_checks.hpp"
#include "e2e/tmux_session.hpp"
#include "support/case_names.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kTooManyFiles = "RUN_ZELK: the console cannot start: too many open files.";

// What the installer's TERM is, and the line that names it when it is not known: a type of
// 10,000 characters is named by its first 64 and "...".
const std::string kLongTypeCommand = "TERM=$(printf '%10000s' '' | tr ' ' x) zelk-install";
const std::string kLongTypeLine =
    "RUN_ZELK: the terminal type " + std::string(64, 'x') + "... is not known.";

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A definition of two fields in the directory DEF below `directory`, or, without its key file,
// one whose opening fails after its headings have been read.
void writeDefinition(const fs::path& directory, bool withKeyFile) {
  fs::create_directories(directory / "DEF");
  writeBytes(directory / "DEF" / "HEADINGS.SAD", "NAME\r\nBORN\r\n");
  if (!withKeyFile) return;
  writeBytes(directory / "DEF" / "KEY.SAD",
             " 1             25            0             1 \r\n"
             " 0             10            1             2 \r\n");
}

class StartE2eTest : public ::testing::Test {
 protected:
  // holdAfterExit: the pane is held after the command ends, for reading the screen that it left.
  void start(const std::string& command, const std::string& path, bool holdAfterExit = false) {
    SessionOptions options;
    options.command = command;
    options.directory = work_.path();
    options.path = path;
    options.outputLog = log_;
    options.holdAfterExit = holdAfterExit;
    session_ = std::make_unique<TmuxSession>(options);
  }

  std::string defaultPath() const { return binDir().string() + ":/usr/bin:/bin"; }

  Screen waitForMenu() { return waitForMainMenu(*session_, 1); }

  TempDir work_;
  fs::path log_ = work_ / "terminal-output.bin";
  std::unique_ptr<TmuxSession> session_;
};

// ---- Refused at start: one line on standard error, exit status 1, the terminal untouched.

struct RefusalCase {
  const char* name;
  std::string run;   // starts the installer; the test sends its standard error to a file
  std::string line;  // what standard error holds, without its line end
  bool sanitized;    // also in a build with the sanitizers, whose own needs may differ
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.run;
}

class RefusedStartTest : public StartE2eTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedStartTest, OneLineExitStatusOneAndTheTerminalUntouched) {
  const RefusalCase& refusal = GetParam();
  if (kSanitized && !refusal.sanitized) GTEST_SKIP() << "the sanitizers need more room";
  start("stty -g > before; " + refusal.run + " 2> errors; echo $? > status; stty -g > after",
        defaultPath());
  session_->waitForExit();
  EXPECT_EQ(readFile(work_ / "status"), "1\n");
  EXPECT_EQ(readFile(work_ / "errors"), refusal.line + "\n");
  EXPECT_EQ(readFile(work_ / "after"), readFile(work_ / "before"));
  EXPECT_EQ(readFile(log_), "") << "nothing is sent to the terminal";
  if (fs::exists(work_ / "out.txt")) {
    EXPECT_EQ(readFile(work_ / "out.txt"), "") << "nothing is written to standard output";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, RefusedStartTest,
    ::testing::Values(
        RefusalCase{"standard output to a file", "zelk-install > out.txt",
                    "RUN_ZELK: the console needs a terminal on its standard output.", true},
        RefusalCase{"standard output closed", "zelk-install >&-",
                    "RUN_ZELK: the console needs a terminal on its standard output.", true},
        RefusalCase{"standard input closed", "zelk-install <&-",
                    "RUN_ZELK: the console needs a terminal on its standard input.", true},
        RefusalCase{"4 descriptors", "(ulimit -n 4; exec zelk-install)",
                    "Error in loading RTM: RUN_ZELK.EXE - Too many open files.", true},
        RefusalCase{"5 descriptors", "(ulimit -n 5; exec zelk-install)", kTooManyFiles, true},
        RefusalCase{"6 descriptors", "(ulimit -n 6; exec zelk-install)", kTooManyFiles, true},
        RefusalCase{"7 descriptors", "(ulimit -n 7; exec zelk-install)", kTooManyFiles, true},
        RefusalCase{"8 descriptors", "(ulimit -n 8; exec zelk-install)", kTooManyFiles, true},
        RefusalCase{"10 MB of address space", "(ulimit -v 10240; exec zelk-install)",
                    "RUN_ZELK: the console cannot start: out of memory.", false},
        RefusalCase{"a terminal type of 10000 characters", kLongTypeCommand, kLongTypeLine, true}),
    zelk::test::CaseName{});

// ---- A launcher START that is there but cannot be started: the run ends with the screen
// ---- cleared, with exit status 1 after ABORT and 0 after a normal end.

struct LauncherCase {
  const char* name;
  bool script;  // a script whose interpreter is missing; otherwise the first 200 bytes of an ELF
  bool abort;   // the run is abandoned with ABORT; otherwise it ends through the main menu's 3
  int exitStatus;
};

void PrintTo(const LauncherCase& launcher, std::ostream* out) {
  *out << launcher.name;
}

class UnrunnableLauncherTest : public StartE2eTest,
                               public ::testing::WithParamInterface<LauncherCase> {};

TEST_P(UnrunnableLauncherTest, EndsWithTheScreenClearedAndItsExitStatus) {
  const LauncherCase& launcher = GetParam();
  const fs::path launcherDir = work_ / "launcher";
  fs::create_directories(launcherDir);
  if (launcher.script) {
    writeScript(launcherDir / "START", "#!/nonexistent/interpreter\nexit 0\n");
  } else {
    writeScript(launcherDir / "START", readFile("/bin/true").substr(0, 200));
  }
  // The key file is missing: the opening ends in the disk error dialog.
  writeDefinition(work_.path(), false);

  start("exec zelk-install", launcherDir.string() + ":" + defaultPath(), /*holdAfterExit=*/true);
  waitForMenu();
  if (launcher.abort) {
    session_->typeText("2");
    session_->waitForText(23, 4, "ENTER PATHNAME OF FILE TO EDIT:");
    session_->typeText("DEF");
    session_->sendKeys({"Enter"});
    session_->waitForScreen([](const Screen& s) { return s.contains("DISK ERROR:"); },
                            "the disk error dialog");
    session_->typeText("2");
  } else {
    session_->typeText("3");
  }
  const PaneState state = session_->waitForExit();
  const Screen screen = session_->capture();
  EXPECT_EQ(state.exitStatus, launcher.exitStatus) << screen.dump();
  for (int row = 1; row <= kRows; ++row) {
    EXPECT_TRUE(screen.rowIsBlank(row)) << "row " << row << "\n" << screen.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, UnrunnableLauncherTest,
    ::testing::Values(LauncherCase{"script without its interpreter after ABORT", true, true, 1},
                      LauncherCase{"truncated ELF after ABORT", false, true, 1},
                      LauncherCase{"script without its interpreter after a normal end", true, false,
                                   0},
                      LauncherCase{"truncated ELF after a normal end", false, false, 0}),
    zelk::test::CaseName{});

// ---- Closed standard descriptors.

// Each of the three standard descriptors that the program found closed holds /dev/null, never a
// file or pipe of the program's own; with only standard error closed the run goes on as usual.
TEST_F(StartE2eTest, WithStandardErrorClosedTheRunGoesOnAndNoDescriptorOfItsOwnTakesItsNumber) {
  start("exec zelk-install 2>&-", defaultPath());
  waitForMenu();
  const std::string fds = "/proc/" + std::to_string(session_->state().pid) + "/fd/";
  const std::string terminal = fs::read_symlink(fds + "0").string();
  EXPECT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal;
  EXPECT_EQ(fs::read_symlink(fds + "1").string(), terminal);
  EXPECT_EQ(fs::read_symlink(fds + "2").string(), "/dev/null");
  session_->typeText("3");
  EXPECT_EQ(session_->waitForExit().exitStatus, 0);
}

struct ClosedCase {
  const char* name;
  std::string closing;  // the shell's redirections that close descriptors
  std::string arguments;
};

void PrintTo(const ClosedCase& closed, std::ostream* out) {
  *out << closed.arguments << " " << closed.closing;
}

class ClosedDescriptorCommandTest : public ::testing::TestWithParam<ClosedCase> {};

// The command line's modes give what they give with every descriptor open, byte for byte.
TEST_P(ClosedDescriptorCommandTest, GivesWhatItGivesWithEveryDescriptorOpen) {
  const ClosedCase& closed = GetParam();
  TempDir work;
  writeDefinition(work.path(), true);
  const std::vector<std::string> environment = {"PATH=" + binDir().string() + ":/usr/bin:/bin",
                                                "LANG=C.UTF-8"};
  const std::string command =
      "cd '" + work.path().string() + "' && exec zelk-install " + closed.arguments;
  const CommandResult open = runProgram({"/bin/sh", "-c", command}, environment);
  const CommandResult shut =
      runProgram({"/bin/sh", "-c", command + " " + closed.closing}, environment);
  EXPECT_EQ(shut.exitCode, open.exitCode);
  EXPECT_EQ(shut.output, open.output);
  EXPECT_FALSE(open.output.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ClosedDescriptorCommandTest,
    ::testing::Values(ClosedCase{"report with standard input closed", "<&-", "--report DEF"},
                      ClosedCase{"report with standard error closed", "2>&-", "--report DEF"},
                      ClosedCase{"report with both closed", "<&- 2>&-", "--report DEF"},
                      ClosedCase{"help with standard input closed", "<&-", "--help"},
                      ClosedCase{"version with both closed", "<&- 2>&-", "--version"}),
    zelk::test::CaseName{});

}  // namespace
}  // namespace e2e
