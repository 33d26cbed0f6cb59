// The console's side of real terminals, with the built installer in a tmux pane: keys that come
// in one burst, pasted text, terminal types that cannot show the screen, a window too small, the
// cursor's styles, signals, and a stop and fg under a job-control shell; and, on a
// pseudo-terminal of the test's own, a terminal that goes away without a hang-up signal and one
// that stops reading.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/installer_checks.hpp"
#include "e2e/tmux_session.hpp"
#include "support/case_names.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kSizeNotice = "The window must be at least 80 columns by 25 rows.";
const std::string kVertical = "\u2551";  // code page 437 186, the entry field's sides

// The last cursor style (DECSCUSR, ESC [ n SP q) among the bytes, whole; empty when there is
// none.
std::string lastCursorStyle(const std::string& bytes) {
  for (std::size_t end = bytes.rfind(" q"); end != std::string::npos && end > 0;
       end = bytes.rfind(" q", end - 1)) {
    const std::size_t start = bytes.rfind("\x1b[", end);
    if (start != std::string::npos && bytes.find_first_not_of("0123456789", start + 2) == end) {
      return bytes.substr(start, end + 2 - start);
    }
  }
  return {};
}

// Whether the bytes turn bracketed paste on and leave it so.
bool leaveBracketedPasteOn(const std::string& bytes) {
  const std::size_t on = bytes.rfind("\x1b[?2004h");
  const std::size_t off = bytes.rfind("\x1b[?2004l");
  return on != std::string::npos && (off == std::string::npos || off < on);
}

class TerminalE2eTest : public ::testing::Test {
 protected:
  // Runs the command in a pane of this terminal type (empty: the harness's choice), in a fresh
  // directory with the built installer on PATH and these more variables, every byte sent to the
  // terminal logged; holdAfterExit: the pane held after the command ends, for reading what it
  // sent last.
  void start(const std::string& command = "exec zelk-install", const std::string& terminal = "",
             const std::vector<std::pair<std::string, std::string>>& environment = {},
             bool holdAfterExit = false) {
    SessionOptions options;
    options.command = command;
    options.directory = work_.path();
    options.path = binDir().string() + ":/usr/bin:/bin";
    options.outputLog = log_;
    options.terminal = terminal;
    options.environment = environment;
    options.holdAfterExit = holdAfterExit;
    session_ = std::make_unique<TmuxSession>(options);
  }

  Screen waitForMenu(int highlighted = 1) { return waitForMainMenu(*session_, highlighted); }

  // The entry field of main menu choice 2 behind its prompt, showing exactly this text.
  Screen waitForPathField(const std::string& typed) { return waitForPathEntry(*session_, typed); }

  // Waits until what the terminal was sent satisfies the condition; tmux passes it on to the log
  // a little after the screen shows it.
  void waitForLog(const std::function<bool(const std::string&)>& condition,
                  const std::string& what) {
    session_->waitForScreen([&](const Screen&) { return condition(readFile(log_)); }, what);
  }

  void waitForBells(int count, const std::string& what) {
    waitForLog(
        [&](const std::string& bytes) {
          return std::count(bytes.begin(), bytes.end(), '\a') >= count;
        },
        std::to_string(count) + " bells in all, the last after " + what);
  }

  void waitForCursorStyle(const std::string& style, const std::string& what) {
    waitForLog([&](const std::string& bytes) { return lastCursorStyle(bytes) == style; }, what);
  }

  TempDir work_;
  fs::path log_ = work_ / "terminal-output.bin";
  std::unique_ptr<TmuxSession> session_;
};

// ---- Bursts of keys and pasted text.

// Escape and a key in one write is that key with Alt, as emulators send it: one bell and nothing
// else. A lone Escape is still Escape.
TEST_F(TerminalE2eTest, EscapeFollowedAtOnceByAKeyIsAltWithItAndOnlyRings) {
  start();
  waitForMenu();
  // Alt+3 and Alt+2 at the main menu: no choice is made.
  session_->sendBytes(std::string{'\x1b', '3'});
  waitForBells(1, "Alt+3 at the main menu");
  session_->sendBytes(std::string{'\x1b', '2'});
  waitForBells(2, "Alt+2 at the main menu");
  session_->typeText("2");
  waitForPathField("");
  // In the entry Alt+Q leaves the text as it is and RS is typed behind it; Escape alone still
  // empties the field, with the bell.
  session_->typeText("ABC");
  waitForPathField("ABC");
  session_->sendBytes("\x1bQRS");
  waitForPathField("ABCRS");
  waitForBells(3, "Alt+Q in the entry");
  session_->sendKeys({"Escape"});
  waitForPathField("");
  waitForBells(4, "Escape in the entry");
  EXPECT_EQ(countBells(log_), 4);
  EXPECT_FALSE(session_->state().dead);
}

// A long paste into the 25-character name of a new definition's first field: the field takes the
// first 25 characters a name may hold; all that it refuses (quotes, tildes, what lies past the
// field's end) rings the bell once.
TEST_F(TerminalE2eTest, ALongPasteRingsTheBellOnce) {
  start();
  waitForMenu();
  session_->typeText("1");
  session_->waitForText(23, 9, "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?");
  session_->typeText("2");
  const std::string prompt = "ENTER NAME OF FIELD:  ";
  session_->waitForText(23, 16, prompt + kVertical);
  std::string pasted;
  for (int line = 1; pasted.size() < 5000; ++line) {
    pasted += "Line " + std::to_string(line) + ": \"quoted\" ~tilde~\tand a tab\n";
  }
  pasted.resize(5000);
  std::string typed;
  for (char c : pasted) {
    if (c >= ' ' && c <= '}' && c != '"' && typed.size() < 25) typed += c;
  }
  session_->paste(pasted);
  session_->waitForText(23, 16, prompt + kVertical + typed + kVertical);
  // A quote typed after the paste rings a bell of its own, after every bell of the paste.
  session_->typeText("\"");
  waitForBells(2, "the quote typed after the paste");
  const int pasteBells = countBells(log_) - 1;
  std::cout << "[ figure ] bells for a paste of " << pasted.size()
            << " characters into a 25-character field: " << pasteBells << "\n";
  EXPECT_EQ(pasteBells, 1);
}

TEST_F(TerminalE2eTest, PasteIntoAnEntryFieldIsTypedWithoutItsLineEndsAndControlCodes) {
  start();
  waitForMenu();
  session_->typeText("2");
  waitForPathField("");
  session_->paste("AB\nC\tD\n");
  waitForPathField("ABCD");
  // The pasted line ends did not end the entry: it still takes keys.
  session_->typeText("E");
  waitForPathField("ABCDE");
  EXPECT_EQ(countBells(log_), 0);
}

// ---- Terminal types that cannot show the screen, and a window that is too small.

struct RefusedCase {
  const char* name;
  const char* type;  // the pane's TERM
};

void PrintTo(const RefusedCase& refusedCase, std::ostream* out) {
  *out << refusedCase.type;
}

class RefusedTerminalTest : public TerminalE2eTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTerminalTest, IsNamedInOneLineAndLeftUntouched) {
  const std::string type = GetParam().type;
  start("stty -g > before; zelk-install 2> errors; echo $? > status; stty -g > after", type);
  session_->waitForExit();
  EXPECT_EQ(readFile(work_ / "status"), "1\n");
  const std::string errors = readFile(work_ / "errors");
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(errors.back(), '\n') << errors;
  EXPECT_NE(errors.find(type), std::string::npos) << errors;
  EXPECT_EQ(readFile(work_ / "after"), readFile(work_ / "before"));
  EXPECT_EQ(readFile(log_), "") << "nothing is sent to the terminal";
}

INSTANTIATE_TEST_SUITE_P(TerminalTypes, RefusedTerminalTest,
                         ::testing::Values(RefusedCase{"WithoutCursorAddressing", "dumb"},
                                           RefusedCase{"Unknown", "zelk-no-such-terminal"}),
                         zelk::test::CaseName{});

TEST_F(TerminalE2eTest, KeysTypedWhileTheWindowIsTooSmallAreDiscardedWithABell) {
  start();
  waitForMenu();
  session_->resizeWindow(60, 20);
  session_->waitForScreen([](const Screen& s) { return s.contains(kSizeNotice); },
                          "the notice of the small window");
  session_->typeText("3");
  waitForBells(1, "the 3 typed at the notice");
  Screen screen = session_->capture();
  EXPECT_TRUE(screen.contains(kSizeNotice)) << screen.dump();
  EXPECT_FALSE(session_->state().dead);

  session_->resizeWindow(80, 25);
  screen = waitForMenu();
  EXPECT_TRUE(screen.contains("[ D A T A  Z E L K ]")) << screen.dump();
  // The 3 is gone for good: the next keys act.
  session_->sendKeys({"Right"});
  waitForMenu(2);
  session_->typeText("3");
  EXPECT_EQ(session_->waitForExit().exitStatus, 0);
  EXPECT_EQ(countBells(log_), 1);
}

// ---- The cursor's styles, in tmux-256color's sequences: Ss sets the DECSCUSR style n as
// ---- ESC [ n SP q (3 a blinking underline, 1 a blinking block), style 0 gives back the
// ---- terminal's own (Se would be a steady block, ESC [ 2 SP q).

TEST_F(TerminalE2eTest, CursorIsAnUnderlineInOverwriteModeABlockInInsertModeAndItsOwnAtExit) {
  start("exec zelk-install", "tmux-256color", {}, /*holdAfterExit=*/true);
  waitForMenu();
  session_->typeText("2");
  waitForPathField("");
  waitForCursorStyle("\x1b[3 q", "the underline of overwrite mode");
  EXPECT_TRUE(session_->state().cursorVisible);
  session_->sendKeys({"IC"});
  waitForCursorStyle("\x1b[1 q", "the block of insert mode");
  // A character typed at the end of the text ends insert mode.
  session_->typeText("x");
  waitForPathField("x");
  waitForCursorStyle("\x1b[3 q", "the underline after insert mode ended");

  // No such directory: a message, its pause, and the main menu with the cursor hidden.
  session_->sendKeys({"Enter"});
  waitForMenu();
  EXPECT_FALSE(session_->state().cursorVisible);
  session_->typeText("3");
  session_->waitForExit();
  waitForCursorStyle("\x1b[0 q", "the terminal's own style at exit");
}

// A braille display or a screen reader follows the terminal's cursor, hidden or not: outside an
// entry it rests on the highlighted choice, on the name of the field under the flasher, on the
// prompt that stands and on the notice of a window too small. Each of them stays until a key or
// a resize, so that a slow machine cannot miss one.
TEST_F(TerminalE2eTest, TheHiddenCursorRestsOnWhatIsChosen) {
  start();
  auto cursorAt = [&](int row, int column, const std::string& what) {
    session_->waitForScreen(
        [&](const Screen&) {
          const PaneState state = session_->state();
          return !state.cursorVisible && state.cursorRow == row && state.cursorColumn == column;
        },
        "the hidden cursor at " + std::to_string(row) + "," + std::to_string(column) + ", on " +
            what);
  };
  waitForMenu();
  cursorAt(23, 20, "the main menu's first choice");
  session_->sendKeys({"Right"});
  waitForMenu(2);
  cursorAt(23, 41, "its second choice");
  session_->typeText("1");
  session_->waitForText(23, 9, "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?");
  cursorAt(23, 62, "1=YES");
  session_->typeText("1");
  session_->waitForText(23, 15, "Add  Delete  Insert  Move  Print  Write  Quit  Help");
  cursorAt(3, 12, "the name of the field under the flasher");
  session_->sendKeys({"Down"});
  cursorAt(5, 12, "the name of the next field");
  session_->typeText("H");
  session_->waitForText(23, 26, "PRESS ANY KEY FOR MORE HELP:");
  cursorAt(23, 26, "the help's prompt");

  session_->resizeWindow(60, 20);
  const Screen notice = session_->waitForScreen(
      [](const Screen& s) { return s.contains(kSizeNotice); }, "the notice of the small window");
  for (int row = 1; row <= 20; ++row) {
    const std::size_t at = notice.row(row).find(kSizeNotice);
    if (at != std::string::npos) cursorAt(row, static_cast<int>(at) + 1, "the notice");
  }
  session_->resizeWindow(80, 25);
  cursorAt(23, 26, "the help's prompt again");
}

// ---- Signals, at the main menu or in an entry field, on tmux-256color with its cursor styles.
// ---- The shell outlives the installer and records the terminal it got back; the installer's
// ---- exit status tells how it ended (128 + the signal that ended it).

struct SignalCase {
  const char* name;
  int signal;
  bool ends;     // its default action ends the process; otherwise the installer ignores it
  bool inEntry;  // sent while the entry of main menu choice 2 shows the cursor as an underline
};

void PrintTo(const SignalCase& signalCase, std::ostream* out) {
  *out << signalCase.name;
}

class SignalTest : public TerminalE2eTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, LeavesTheTerminalAsItWasFound) {
  const SignalCase& param = GetParam();
  const std::string shellLine = "THE SHELL AGAIN";
  start(
      "ulimit -c 0; stty -g > before; zelk-install; echo $? > status; stty -g > after; "
      "stty -a > modes; echo '" +
          shellLine + "'; read line",
      "tmux-256color");
  waitForMenu();
  if (param.inEntry) {
    session_->typeText("2");
    waitForCursorStyle("\x1b[3 q", "the underline of the entry");
  }
  const std::vector<pid_t> children = childProcesses(session_->state().pid);
  ASSERT_EQ(children.size(), 1u) << "the shell runs the installer alone";
  ASSERT_EQ(readFile("/proc/" + std::to_string(children[0]) + "/comm"), "zelk-install\n");
  ASSERT_EQ(kill(children[0], param.signal), 0);
  if (!param.ends) {
    ASSERT_FALSE(param.inEntry);
    session_->sendKeys({"Right"});
    waitForMenu(2);
    session_->typeText("3");
  }
  Screen screen = session_->waitForScreen([&](const Screen& s) { return s.contains(shellLine); },
                                          "the shell's line after the installer");
  waitForLog([&](const std::string& bytes) { return bytes.find(shellLine) != std::string::npos; },
             "the shell's line in the log");

  EXPECT_EQ(readFile(work_ / "status"), std::to_string(param.ends ? 128 + param.signal : 0) + "\n");
  const PaneState running = session_->state();
  EXPECT_FALSE(running.dead);
  EXPECT_FALSE(running.alternateScreen) << screen.dump();
  EXPECT_TRUE(running.cursorVisible) << screen.dump();
  EXPECT_EQ(readFile(work_ / "after"), readFile(work_ / "before"));
  expectSaneTerminalModes(readFile(work_ / "modes"));
  const std::string bytes = readFile(log_);
  EXPECT_NE(bytes.find("\x1b[?2004h"), std::string::npos) << "bracketed paste was turned on";
  EXPECT_FALSE(leaveBracketedPasteOn(bytes));
  // Style 0 gives back the terminal's own style; nothing at the main menu shows the cursor, so
  // there its style was never changed.
  EXPECT_EQ(lastCursorStyle(bytes), param.inEntry ? "\x1b[0 q" : "");

  session_->sendKeys({"Enter"});
  EXPECT_EQ(session_->waitForExit().exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(EndingAndIgnored, SignalTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, true, false},
                                           SignalCase{"SIGHUP", SIGHUP, true, false},
                                           SignalCase{"SIGUSR1", SIGUSR1, true, false},
                                           SignalCase{"SIGUSR2", SIGUSR2, true, false},
                                           SignalCase{"SIGALRM", SIGALRM, true, false},
                                           SignalCase{"SIGVTALRM", SIGVTALRM, true, false},
                                           SignalCase{"SIGPROF", SIGPROF, true, false},
                                           SignalCase{"SIGSYS", SIGSYS, true, false},
                                           SignalCase{"SIGTRAP", SIGTRAP, true, false},
                                           SignalCase{"SIGRTMIN", SIGRTMIN, true, false},
                                           SignalCase{"SIGTERMInAnEntryField", SIGTERM, true, true},
                                           SignalCase{"SIGPIPE", SIGPIPE, false, false},
                                           SignalCase{"SIGXFSZ", SIGXFSZ, false, false}),
                         zelk::test::CaseName{});

// ---- A stop from another shell (kill -TSTP; the installer's raw mode keeps Ctrl-Z a key) and
// ---- fg, under an interactive bash with job control. Without line editing bash sends no
// ---- terminal modes of its own, so the log shows the installer's alone.

struct StopCase {
  const char* name;
  bool inEntry;  // stopped while the entry of main menu choice 2 shows the cursor as an underline
};

void PrintTo(const StopCase& stopCase, std::ostream* out) {
  *out << stopCase.name;
}

// An interactive bash without line editing in the pane, which has started the installer: its
// process id once the main menu shows.
class UnderBashTest : public TerminalE2eTest {
 protected:
  static constexpr const char* kPrompt = "zelk-shell$ ";

  void startBash() {
    start("exec bash --norc --noprofile --noediting -i", "tmux-256color", {{"PS1", kPrompt}});
    session_->waitForScreen([&](const Screen& s) { return s.contains(kPrompt); }, "bash's prompt");
  }

  // `variables`: assignments for the installer alone, before its name on bash's line.
  pid_t runInstaller(const std::string& variables = "") {
    session_->typeText(variables.empty() ? "zelk-install" : variables + " zelk-install");
    session_->sendKeys({"Enter"});
    waitForMenu();
    const std::vector<pid_t> children = childProcesses(session_->state().pid);
    if (children.size() != 1) throw std::runtime_error("bash does not run the installer alone");
    if (readFile("/proc/" + std::to_string(children[0]) + "/comm") != "zelk-install\n") {
      throw std::runtime_error("bash's child is not the installer");
    }
    return children[0];
  }

  // The number of times bash has reported a stopped job so far.
  int stops() {
    const std::string bytes = readFile(log_);
    int count = 0;
    for (std::size_t at = bytes.find("Stopped"); at != std::string::npos;
         at = bytes.find("Stopped", at + 1)) {
      ++count;
    }
    return count;
  }

  void waitForStops(int count) {
    waitForLog([&](const std::string&) { return stops() >= count; },
               "bash's report of stop " + std::to_string(count));
  }

  void shell(const std::string& line) {
    session_->typeText(line);
    session_->sendKeys({"Enter"});
  }
};

class StopTest : public UnderBashTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  // tmux's view of the keypad: the cursor keys' mode and the keypad's, "00" when both are normal.
  std::string keypadModes() {
    return session_->tmux(
        {"display-message", "-p", "-t", "zelk", "#{keypad_cursor_flag}#{keypad_flag}"});
  }
};

TEST_P(StopTest, GivesTheTerminalBackAsAtTheEndAndTakesItAgainOnFg) {
  const bool inEntry = GetParam().inEntry;
  const std::string prompt = kPrompt;
  startBash();
  const std::string keypadAtStart = keypadModes();
  const pid_t installer = runInstaller();
  if (inEntry) {
    session_->typeText("2");
    waitForPathField("");
    waitForCursorStyle("\x1b[3 q", "the underline of the entry");
  }
  const Screen before = session_->capture();
  // The cursor keys in application mode, the keypad numeric: its keys type what the main
  // keyboard's do.
  const std::string keypadRunning = keypadModes();
  EXPECT_EQ(keypadRunning, "10\n");

  ASSERT_EQ(kill(installer, SIGTSTP), 0);
  session_->waitForScreen([](const Screen& s) { return s.contains("Stopped"); },
                          "bash's report of the stopped job");
  waitForLog([](const std::string& bytes) { return bytes.find("Stopped") != std::string::npos; },
             "bash's report in the log");
  // The shell has the terminal as the installer found it: its modes, the normal screen, the
  // cursor shown in its own style, the keypad normal and bracketed paste off.
  session_->typeText("stty -a > modes; echo READ-$((40 + 2))");
  session_->sendKeys({"Enter"});
  waitForLog([](const std::string& bytes) { return bytes.find("READ-42") != std::string::npos; },
             "the shell's answer after stty");
  expectSaneTerminalModes(readFile(work_ / "modes"));
  const PaneState stopped = session_->state();
  EXPECT_FALSE(stopped.alternateScreen);
  EXPECT_TRUE(stopped.cursorVisible);
  EXPECT_EQ(keypadModes(), keypadAtStart);
  const std::string untilStop = readFile(log_);
  EXPECT_NE(untilStop.find("\x1b[?2004h"), std::string::npos) << "bracketed paste was turned on";
  EXPECT_FALSE(leaveBracketedPasteOn(untilStop));
  EXPECT_EQ(lastCursorStyle(untilStop), inEntry ? "\x1b[0 q" : "");

  // fg: the installer takes the terminal again and draws its whole screen anew.
  session_->typeText("fg");
  session_->sendKeys({"Enter"});
  session_->waitUntil(
      [&](const Screen& s) {
        for (int row = 1; row <= kRows; ++row) {
          if (s.row(row) != before.row(row)) {
            return "row " + std::to_string(row) + " is [" + s.row(row) + "], before the stop [" +
                   before.row(row) + "]";
          }
        }
        return std::string();
      },
      "the screen as it was before the stop");
  waitForLog(
      [&](const std::string& bytes) {
        const std::string sinceStop = bytes.substr(untilStop.size());
        return leaveBracketedPasteOn(sinceStop) &&
               (!inEntry || lastCursorStyle(sinceStop) == "\x1b[3 q");
      },
      "bracketed paste and the cursor's style set again");
  EXPECT_TRUE(session_->state().alternateScreen);
  EXPECT_EQ(keypadModes(), keypadRunning);
  // The keys reach the installer one by one again.
  if (inEntry) {
    session_->typeText("ab");
    waitForPathField("ab");
    session_->sendKeys({"Enter"});  // no such directory: the main menu again
    waitForMenu();
  } else {
    session_->sendKeys({"Right"});
    waitForMenu(2);
  }

  session_->typeText("3");
  waitForLog(
      [&](const std::string& bytes) {
        return bytes.rfind(prompt) != std::string::npos &&
               bytes.rfind(prompt) > bytes.rfind("\x1b[?2004h");
      },
      "bash's prompt after the installer");
  const std::string bytes = readFile(log_);
  EXPECT_FALSE(leaveBracketedPasteOn(bytes));
  EXPECT_EQ(lastCursorStyle(bytes), inEntry ? "\x1b[0 q" : "");
}

INSTANTIATE_TEST_SUITE_P(Where, StopTest,
                         ::testing::Values(StopCase{"AtTheMainMenu", false},
                                           StopCase{"InAnEntryField", true}),
                         zelk::test::CaseName{});

// A stop that lands while a key is on its way: the installer has seen the Ctrl-Z key come and not
// yet read it (its reads are slowed) when the stop comes. The key is then bash's, as every key
// that a program had not read when it stopped: its own line, which bash runs. After fg the modes
// are the installer's again before it reads: the keys typed then act at once.
TEST_F(UnderBashTest, AStopBetweenTheWaitForAKeyAndItsReadLeavesTheKeysActingAfterFg) {
  startBash();
  const fs::path mark = work_ / "reading";
  const pid_t installer = runInstaller(std::string("LD_PRELOAD=") + SLOW_READ_LIBRARY +
                                       " ZELK_SLOW_READ_MARK=" + mark.string() +
                                       " ASAN_OPTIONS=verify_asan_link_order=0");
  session_->typeText("2");
  waitForPathField("");
  std::string typed;
  for (int trial = 1; trial <= 3; ++trial) {
    session_->sendBytes("\x1a");
    const auto giveUp = Clock::now() + kDefaultTimeout;
    while (!fs::exists(mark)) {
      ASSERT_LT(Clock::now(), giveUp) << "the installer never read the Ctrl-Z";
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(kill(installer, SIGTSTP), 0);
    waitForStops(trial);
    shell("");
    shell("fg");
    typed += static_cast<char>('a' + trial - 1);
    session_->typeText(typed.substr(typed.size() - 1));
    waitForPathField(typed);
  }
  EXPECT_FALSE(session_->state().dead);
}

// How a stopped run is told to end from bash, and whether bash continues it: kill sends SIGTERM
// and SIGHUP with a SIGCONT, SIGINT alone, so that the job goes on only with bg.
struct StoppedEndCase {
  const char* name;
  const char* line;  // typed at bash's prompt
};

void PrintTo(const StoppedEndCase& endCase, std::ostream* out) {
  *out << endCase.name;
}

class StoppedEndTest : public UnderBashTest,
                       public ::testing::WithParamInterface<StoppedEndCase> {};

// The stop gave the terminal back; the installer, continued outside the terminal's foreground,
// ends without a byte to it (one would stop it again: "Stopped (tty output)").
TEST_P(StoppedEndTest, EndsWithinASecondWithoutWritingToTheTerminal) {
  startBash();
  const pid_t installer = runInstaller();
  ASSERT_EQ(kill(installer, SIGTSTP), 0);
  waitForStops(1);
  waitForLog(
      [&](const std::string& bytes) { return bytes.rfind(kPrompt) > bytes.rfind("Stopped"); },
      "bash's prompt after the stop");
  const std::size_t untilStop = readFile(log_).size();
  const auto told = Clock::now();
  shell(GetParam().line);
  const std::string stat = "/proc/" + std::to_string(installer) + "/stat";
  // Ended once bash has reaped it, or while it is a zombie.
  const auto ended = [&] {
    const std::string state = readFile(stat);
    const std::size_t close = state.rfind(')');
    return state.empty() || (close != std::string::npos && state.compare(close + 2, 1, "Z") == 0);
  };
  while (!ended() && Clock::now() - told < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - told);
  std::cout << "[ figure ] " << GetParam().line
            << " to the end of the stopped run: " << took.count() << " ms\n";
  ASSERT_TRUE(ended()) << "still running 3 s after " << GetParam().line << "\n" << readFile(stat);
  EXPECT_LT(took.count(), 1000);
  // Whatever the installer wrote before it ended comes before what bash writes now.
  shell("echo THE-END-$((40 + 2))");
  waitForLog(
      [&](const std::string& bytes) { return bytes.find("THE-END-42") != std::string::npos; },
      "bash's answer after the end");
  const std::string after = readFile(log_).substr(untilStop);
  // bash without line editing sends plain text: an escape sequence would be the installer's.
  EXPECT_EQ(after.find('\x1b'), std::string::npos) << after;
  EXPECT_EQ(after.find("tty output"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedEndTest,
                         ::testing::Values(StoppedEndCase{"KillSendsSigterm", "kill %1"},
                                           StoppedEndCase{"KillHupSendsSighup", "kill -HUP %1"},
                                           StoppedEndCase{"KillIntThenBg", "kill -INT %1; bg"}),
                         zelk::test::CaseName{});

// ---- Pseudo-terminals of the test's own. A terminal that goes away without a hang-up signal:
// ---- the installer runs on a pseudo-terminal that it only inherited, in a session of its own
// ---- that never takes the terminal as its controlling terminal, so closing the terminal's
// ---- master side sends it no SIGHUP. It must find out from its input. A terminal that stops
// ---- reading: the master side is never read again.

// Time the process has run on a CPU, in nanoseconds; also readable while it is a zombie.
long long cpuNanoseconds(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/schedstat"));
  long long onCpu = -1;
  in >> onCpu;
  return onCpu;
}

// The installer started on the slave side of a new pseudo-terminal of 80 x 25 (or of the size
// given), which it only inherits or, when `controlling`, takes as its controlling terminal (a
// change of the window's size then signals it); with `titlePause`, its title screen pauses as for
// a user. Killed if it still runs when this goes.
class InheritedTerminal {
 public:
  explicit InheritedTerminal(const fs::path& directory, bool controlling = false,
                             bool titlePause = false, int columns = kColumns, int rows = kRows) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    const std::string program = (binDir() / "zelk-install").string();
    std::vector<std::string> environment = {"PATH=" + binDir().string() + ":/usr/bin:/bin",
                                            "HOME=" + directory.string(), "TERM=xterm-256color",
                                            "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    if (!titlePause) {
      for (const auto& [name, value] : withoutTitlePause({})) {
        environment.push_back(name + "=" + value);
      }
    }
    std::vector<char*> env;
    for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    char* const argv[] = {const_cast<char*>("zelk-install"), nullptr};

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      setsid();
      if (controlling && ioctl(slave, TIOCSCTTY, 0) != 0) _exit(127);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) signal(sig, SIG_DFL);
      if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0 ||
          chdir(directory.c_str()) != 0) {
        _exit(127);
      }
      close(slave);
      close(master_);
      execve(program.c_str(), argv, env.data());
      _exit(127);
    }
    close(slave);
  }

  ~InheritedTerminal() {
    if (master_ >= 0) close(master_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  InheritedTerminal(const InheritedTerminal&) = delete;
  InheritedTerminal& operator=(const InheritedTerminal&) = delete;

  pid_t pid() const { return pid_; }
  // All that the installer sent so far, as read.
  const std::string& received() const { return received_; }

  // Types the bytes, as the terminal sends them to the installer.
  void send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("the terminal's master side cannot be written");
    }
  }

  // Reads what the installer sends to the terminal until it has sent this text, from `from` on
  // in what it sent; where the text begins.
  std::size_t readUntil(const std::string& text, std::size_t from = 0) {
    const auto deadline = Clock::now() + kDefaultTimeout;
    while (received_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      pollfd ready{master_, POLLIN, 0};
      if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
        throw WaitTimeout("the installer did not send \"" + text + "\"");
      }
      char bytes[4096];
      const ssize_t got = read(master_, bytes, sizeof bytes);
      if (got <= 0) throw std::runtime_error("the terminal's master side cannot be read");
      received_.append(bytes, static_cast<std::size_t>(got));
    }
    return received_.find(text, from);
  }

  void closeMaster() {
    close(master_);
    master_ = -1;
  }

  void resize(int columns, int rows) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
  }

  // True while the installer waits in a write to its standard output.
  bool writing() const {
    std::istringstream call(readFile("/proc/" + std::to_string(pid_) + "/syscall"));
    long number = -1;
    std::string fd;
    call >> number >> fd;
    return (number == SYS_write || number == SYS_writev) && fd == "0x1";
  }

  // Changes the window's size until the installer's redraws fill what the terminal holds unread
  // and it waits in a write that does not end while nothing reads the terminal.
  void fillUntilAWriteWaits() {
    const auto giveUp = Clock::now() + kDefaultTimeout;
    for (int i = 0;; ++i) {
      if (Clock::now() > giveUp) throw WaitTimeout("the installer never waited in a write");
      if (writing()) {
        std::this_thread::sleep_for(milliseconds(300));
        if (writing()) return;
      }
      resize(i % 2 == 0 ? 100 : 80, i % 2 == 0 ? 30 : 25);
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  // What the installer sent that was not read yet, up to the end of the terminal once the
  // installer has closed it.
  std::string readToEnd() {
    std::string bytes;
    for (;;) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(kDefaultTimeout.count())) <= 0) break;
      char chunk[4096];
      const ssize_t got = read(master_, chunk, sizeof chunk);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  // True once the process has ended; it stays a zombie until reap.
  bool ended() {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  int reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string received_;
};

struct LostTerminalCase {
  const char* name;
  const char* lastText;  // sent when the installer has begun to wait
  bool titlePause;       // the wait is the title screen's pause
};

void PrintTo(const LostTerminalCase& lostCase, std::ostream* out) {
  *out << lostCase.name;
}

class LostTerminalTest : public ::testing::TestWithParam<LostTerminalCase> {};

TEST_P(LostTerminalTest, EndsTheRunWithinASecondWithoutSpinning) {
  TempDir work;
  InheritedTerminal terminal(work.path(), false, GetParam().titlePause);
  terminal.readUntil(GetParam().lastText);
  const long long cpuBefore = cpuNanoseconds(terminal.pid());
  const auto closed = Clock::now();
  terminal.closeMaster();
  while (!terminal.ended() && Clock::now() - closed < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - closed);
  // Restoring what can be restored takes a few milliseconds; a loop would take all the time.
  const long long cpuUsed = cpuNanoseconds(terminal.pid()) - cpuBefore;
  EXPECT_LT(cpuUsed, 100'000'000) << cpuUsed << " ns on a CPU in " << took.count() << " ms";
  ASSERT_TRUE(terminal.ended()) << "still running 2 s after its terminal went away";
  const int status = terminal.reap();

  EXPECT_LT(took.count(), 1000);
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) ||
              (WIFEXITED(status) && WEXITSTATUS(status) != 0))
      << "wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(Waits, LostTerminalTest,
                         ::testing::Values(LostTerminalCase{"InTheTitleScreensPause",
                                                            "WELCOME TO VERSION:  4.0", true},
                                           LostTerminalCase{"AtTheMainMenu", "3=EXIT", false}),
                         zelk::test::CaseName{});

// The title screen's pause on the system's own clocks, read straight from the terminal: it ends
// at the fourth second of the wall clock after the one it began in, so it lasts 3 to 4 seconds,
// and the main menu follows it at once.
TEST(TitlePauseTest, LastsThreeToFourSecondsOnTheWallClockAndTheMainMenuFollows) {
  TempDir work;
  const auto started = Clock::now();
  InheritedTerminal terminal(work.path(), false, /*titlePause=*/true);
  terminal.readUntil("WELCOME TO VERSION:  4.0");
  const auto titleShown = Clock::now();
  terminal.readUntil("3=EXIT");
  const auto menuShown = Clock::now();
  const auto sinceStart = std::chrono::duration_cast<milliseconds>(menuShown - started).count();
  const auto sinceTitle = std::chrono::duration_cast<milliseconds>(menuShown - titleShown).count();
  std::cout << "[ figure ] title screen shown for " << sinceTitle << " ms, main menu " << sinceStart
            << " ms after the start\n";
  // The pause begins after the start, however late the terminal is read.
  EXPECT_GE(sinceStart, 3000);
  // The title shows once the pause has begun: room of a second for a busy machine.
  EXPECT_LT(sinceTitle, 5000);
}

struct UnreadCase {
  const char* name;
  int signal;
};

void PrintTo(const UnreadCase& unreadCase, std::ostream* out) {
  *out << unreadCase.name;
}

class UnreadTerminalTest : public ::testing::TestWithParam<UnreadCase> {};

// The window's size changes until the installer's redraws fill what the terminal holds unread
// and it waits in a write that never ends; then the signal comes. The installer ends at once,
// and what the terminal gets once it is read again ends with the reset: the terminal's queue of
// stale output gave way to it.
TEST_P(UnreadTerminalTest, EndsTheRunWithinASecondAndLeavesTheResetQueued) {
  const int sig = GetParam().signal;
  TempDir work;
  InheritedTerminal terminal(work.path(), true);
  terminal.readUntil("3=EXIT");
  terminal.fillUntilAWriteWaits();

  const auto sent = Clock::now();
  ASSERT_EQ(kill(terminal.pid(), sig), 0);
  while (!terminal.ended() && Clock::now() - sent < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
  ASSERT_TRUE(terminal.ended()) << "still running 5 s after " << GetParam().name;
  std::cout << "[ figure ] " << GetParam().name
            << " to exit with the terminal unread: " << took.count() << " ms\n";
  EXPECT_LT(took.count(), 1000);
  const int status = terminal.reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;

  const std::string rest = terminal.readToEnd();
  // Where the last of these sequences stands in what the terminal got; -1 when it is not there.
  const auto last = [&](const char* sequence) {
    const std::size_t at = rest.rfind(sequence);
    return at == std::string::npos ? -1LL : static_cast<long long>(at);
  };
  EXPECT_GE(last("\x1b[?2004l"), 0) << "no reset in " << rest.size() << " bytes";
  EXPECT_GT(last("\x1b[?2004l"), last("\x1b[?2004h")) << "bracketed paste off";
  EXPECT_GE(last("\x1b[?1049l"), 0);
  EXPECT_GT(last("\x1b[?1049l"), last("\x1b[?1049h")) << "the normal screen back";
}

INSTANTIATE_TEST_SUITE_P(Signals, UnreadTerminalTest,
                         ::testing::Values(UnreadCase{"SIGTERM", SIGTERM},
                                           UnreadCase{"SIGINT", SIGINT},
                                           UnreadCase{"SIGHUP", SIGHUP}),
                         zelk::test::CaseName{});

// A stop that comes while a screen update waits for the terminal: curses ignored the stop while
// it updated, and the stop was lost. It takes effect when the update ends. The installer's
// process group has no shell of its own to stop it (a stop then gives the terminal back and
// takes it again at once), so the stop shows as the reset after the update, then the screen
// taken again.
TEST(StopDuringUpdateTest, TakesEffectWhenTheUpdateEnds) {
  TempDir work;
  InheritedTerminal terminal(work.path(), true);
  terminal.readUntil("3=EXIT");
  terminal.fillUntilAWriteWaits();
  const std::size_t before = terminal.received().size();
  ASSERT_EQ(kill(terminal.pid(), SIGTSTP), 0);
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(terminal.writing()) << "the update ended before the terminal read it";
  const std::size_t reset = terminal.readUntil("\x1b[?1049l", before);
  terminal.readUntil("\x1b[?1049h", reset);
  terminal.send("3");
  terminal.readToEnd();
  const int status = terminal.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// ---- The terminal's own cursor style, asked for at start on a terminal with cursor styles
// ---- (xterm-256color's description), and the test's pseudo-terminal answering as xterm does.

const std::string kStyleQuestion = "\x1bP$q q\x1b\\\x1b[c";
constexpr int kEscapeDelay = 100;  // with no ESCDELAY
const std::string kXtermAttributes = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

struct OwnStyleCase {
  const char* name;
  bool bySignal;  // ended by SIGTERM in an entry; otherwise by 3=EXIT at the main menu
};

void PrintTo(const OwnStyleCase& styleCase, std::ostream* out) {
  *out << styleCase.name;
}

class OwnStyleTest : public ::testing::TestWithParam<OwnStyleCase> {};

// The style that the terminal told (a steady bar) is the one it gets back, also from a run that
// never changed it (showing and hiding the cursor may); the answer itself is no key.
TEST_P(OwnStyleTest, TheStyleTheTerminalToldIsGivenBackAtTheEnd) {
  TempDir work;
  InheritedTerminal terminal(work.path(), true);
  const std::size_t asked = terminal.readUntil(kStyleQuestion);
  const auto askedAt = Clock::now();
  terminal.send("\x1bP1$r6 q\x1b\\" + kXtermAttributes);
  // The frame's corner, drawn once the answer has come.
  terminal.readUntil("\u2554", asked);
  std::cout << "[ figure ] from the question to the first drawing with an answer at once: "
            << std::chrono::duration_cast<milliseconds>(Clock::now() - askedAt).count() << " ms\n";
  terminal.readUntil("3=EXIT", asked);
  if (GetParam().bySignal) {
    terminal.send("2");
    terminal.readUntil("ENTER PATHNAME OF FILE TO EDIT:", asked);
    terminal.readUntil("\x1b[3 q", asked);  // the underline of the entry
    ASSERT_EQ(kill(terminal.pid(), SIGTERM), 0);
  } else {
    terminal.send("3");
  }
  const std::string rest = terminal.readToEnd();
  const int status = terminal.reap();
  EXPECT_TRUE(GetParam().bySignal ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM
                                  : WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status;
  const std::string all = terminal.received() + rest;
  EXPECT_EQ(lastCursorStyle(all), "\x1b[6 q");
  EXPECT_GT(all.rfind("\x1b[6 q"), all.rfind("\x1b[?12l")) << "after xterm's cnorm";
  EXPECT_EQ(std::count(all.begin(), all.end(), '\a'), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, OwnStyleTest,
                         ::testing::Values(OwnStyleCase{"AtTheEnd", false},
                                           OwnStyleCase{"OnASignal", true}),
                         zelk::test::CaseName{});

// No answer within the escape delay: the run goes on, and keeps the terminal's default style as
// its own; the answer that comes later is dropped as every reply, none of its bytes a key (its
// 1 would choose at the main menu).
TEST(OwnStyleLateTest, AnAnswerAfterTheEscapeDelayIsDroppedAndStyleZeroGivenBack) {
  TempDir work;
  InheritedTerminal terminal(work.path(), true);
  const std::size_t asked = terminal.readUntil(kStyleQuestion);
  const auto askedAt = Clock::now();
  terminal.readUntil("\u2554", asked);
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - askedAt);
  std::cout << "[ figure ] from the question to the first drawing without an answer: "
            << waited.count() << " ms\n";
  EXPECT_GE(waited.count(), kEscapeDelay - 5);
  terminal.readUntil("3=EXIT", asked);
  terminal.send("\x1bP1$r6 q\x1b\\" + kXtermAttributes);
  terminal.send("2");
  terminal.readUntil("ENTER PATHNAME OF FILE TO EDIT:", asked);
  terminal.readUntil("\x1b[3 q", asked);
  ASSERT_EQ(kill(terminal.pid(), SIGTERM), 0);
  const std::string all = terminal.received() + terminal.readToEnd();
  terminal.reap();
  EXPECT_EQ(lastCursorStyle(all), "\x1b[0 q");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\a'), 0);
}

// ---- A terminal that does not know its size (0 x 0, as a serial line): the run says so and
// ---- how to give it, refuses keys meanwhile, and goes on once a size comes. A size too small
// ---- is told as such, and a size lost again while the notice stands is not known again.

TEST(UnknownSizeTest, ANoticeSaysHowToGiveTheSizeAndTheRunGoesOnOnceItComes) {
  TempDir work;
  InheritedTerminal terminal(work.path(), true, false, 0, 0);
  terminal.readUntil("The window must be at least 80 columns by 25 rows.");
  const std::size_t notice =
      terminal.readUntil("Its size is not known: give it with stty rows 25 cols 80, or LINES and");
  EXPECT_EQ(terminal.received().find("It is now"), std::string::npos);
  // A key refused with the bell, the notice still standing.
  terminal.send("3");
  terminal.readUntil("\a", notice);
  EXPECT_FALSE(terminal.ended());
  const std::size_t small = terminal.received().size();
  terminal.resize(40, 10);
  const std::size_t told = terminal.readUntil("It is now 40 columns by 10 rows.", small);
  terminal.resize(0, 0);
  terminal.readUntil("Its size is not known:", told);
  const std::size_t resized = terminal.received().size();
  terminal.resize(kColumns, kRows);
  terminal.readUntil("3=EXIT", resized);
  terminal.send("3");
  terminal.readToEnd();
  const int status = terminal.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace e2e
