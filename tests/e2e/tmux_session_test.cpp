// The harness itself: the end-to-end checks of colours are only as good as the pane capture
// parser's reading of tmux's SGR sequences, the checks after a command's end as the held pane's
// keeping of its last output, and the checks of messages that stand through a pause as the
// skipped title pause's leaving every other pause alone.
#include "e2e/tmux_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "e2e/installer_checks.hpp"

namespace e2e {
namespace {

struct SgrCase {
  const char* capture;  // one row as capture-pane -e writes it
  int column;           // the cell looked at
  const char* text;
  int pcForeground;
  int pcBackground;
  bool blink;
};

TEST(ScreenParseTest, ReadsPcColoursWhicheverWayTheTerminalWasTold) {
  const SgrCase cases[] = {
      {"\x1b[36mA", 1, "A", 3, 0, false},                              // cyan
      {"\x1b[91mA", 1, "A", 12, 0, false},                             // bright red is light red
      {"\x1b[1m\x1b[31mA", 1, "A", 12, 0, false},                      // bold red is light red too
      {"\x1b[38;5;9mA", 1, "A", 12, 0, false},                         // indexed bright red
      {"\x1b[5m\x1b[94mA", 1, "A", 9, 0, true},                        // blinking light blue
      {"\x1b[30m\x1b[47mA", 1, "A", 0, 7, false},                      // black on white
      {"\x1b[7mA", 1, "A", 0, 7, false},                               // reverse of the defaults
      {"\x1b[96mAB\x1b[39mC", 3, "C", 7, 0, false},                    // back to the default colour
      {"\x1b[5;94mA\x1b[0mB", 2, "B", 7, 0, false},                    // reset ends blinking
      {"\x1b[38;5;200mA", 1, "A", -1, 0, false},                       // no PC colour in the cube
      {"\xe2\x95\x94\x1b[36m\xe2\x95\x90", 2, "\u2550", 3, 0, false},  // UTF-8 cells
  };
  for (const SgrCase& c : cases) {
    SCOPED_TRACE(c.capture);
    Screen screen = Screen::parse(c.capture);
    const Cell& cell = screen.at(1, c.column);
    EXPECT_EQ(cell.text, c.text);
    EXPECT_EQ(cell.pcForeground(), c.pcForeground);
    EXPECT_EQ(cell.pcBackground(), c.pcBackground);
    EXPECT_EQ(cell.blink, c.blink);
  }
}

TEST(ScreenParseTest, AttributesCarryAcrossRowsAndShortRowsAreBlank) {
  // tmux writes only the changes from the previous cell, across line ends too.
  Screen screen = Screen::parse("\x1b[30m\x1b[47mAB\nC\n\nxyz");
  EXPECT_EQ(screen.at(2, 1).pcBackground(), 7);
  EXPECT_EQ(screen.row(1), "AB" + std::string(78, ' '));
  EXPECT_TRUE(screen.rowIsBlank(3));
  EXPECT_EQ(screen.text(4, 1, 3), "xyz");
  EXPECT_TRUE(screen.rowIsBlank(25));
  EXPECT_EQ(screen.at(1, 80).text, " ");
}

// A held pane keeps the last output of a command that ends at once, and tells how it ended.
struct HeldCase {
  const char* command;
  int exitStatus;
  int exitSignal;
};

TEST(HeldPaneTest, KeepsTheLastOutputAndTellsHowTheCommandEnded) {
  TempDir work;
  const HeldCase cases[] = {
      {"printf 'LAST WORDS'; exit 3", 3, -1},
      {"exec sh -c \"printf 'LAST WORDS'; kill -TERM \\$\\$\"", -1, SIGTERM},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.command);
    SessionOptions options;
    options.command = c.command;
    options.directory = work.path();
    options.path = "/usr/bin:/bin";
    options.holdAfterExit = true;
    TmuxSession session(options);
    const PaneState state = session.waitForExit();
    const Screen screen = session.capture();
    EXPECT_TRUE(state.dead);
    EXPECT_EQ(state.exitStatus, c.exitStatus);
    EXPECT_EQ(state.exitSignal, c.exitSignal);
    EXPECT_EQ(screen.row(1), "LAST WORDS" + std::string(kColumns - 10, ' ')) << screen.dump();
    for (int row = 2; row <= kRows; ++row) EXPECT_TRUE(screen.rowIsBlank(row)) << screen.dump();
    EXPECT_EQ(state.cursorRow, 1);
    EXPECT_EQ(state.cursorColumn, 11);
  }
}

// Under a TMPDIR whose name is too long for the name of a socket (a build's own temporary folder
// deep in a packager's tree), a session starts all the same.
TEST(SessionSocketTest, StartsUnderATemporaryFolderTooLongForASocketsName) {
  TempDir work;
  const std::filesystem::path deep = work.path() / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TMPDIR", deep.c_str(), 1);
  SessionOptions options;
  options.command = "printf 'LAST WORDS'; exit 3";
  options.directory = work.path();
  options.path = "/usr/bin:/bin";
  options.holdAfterExit = true;
  try {
    TmuxSession session(options);
    EXPECT_EQ(session.waitForExit().exitStatus, 3);
  } catch (const std::exception& failure) {
    ADD_FAILURE() << failure.what();
  }
  if (before != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// A run that does not ask for the title screen's pause skips that pause and no other: the main
// menu comes sooner than any pause could end, and the message of a path that does not exist
// stands for its whole pause before the menu comes back.
TEST(TitlePauseSkipTest, SkipsTheTitleScreensPauseAndNoOther) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  TempDir work;
  SessionOptions options;
  options.command = "exec zelk-install";
  options.directory = work.path();
  options.path = binDir().string() + ":/usr/bin:/bin";
  TmuxSession session(options);
  waitForMainMenu(session, 1);
  // A pause lasts at least 3 s; the installer starts in a few hundredths of a second.
  EXPECT_LT(Clock::now() - session.commandStarted(), milliseconds(3000));

  session.typeText("2");
  waitForPathEntry(session, "");
  session.typeText("NONE");
  waitForPathEntry(session, "NONE");
  const auto entered = Clock::now();
  session.sendKeys({"Enter"});
  session.waitForText(23, 20, "INVALID PATHNAME OR DISK ERROR, TRY AGAIN.");
  waitForMainMenu(session, 1);
  // The pause begins after the Return, however late the screen is read.
  EXPECT_GE(Clock::now() - entered, milliseconds(3000));
}

}  // namespace
}  // namespace e2e
