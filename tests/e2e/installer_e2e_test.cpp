// The built installer in a real terminal: tmux runs it in an 80 x 25 pane, with zelk-install and
// RUN_ZELK.EXE found through PATH, and the tests read the pane back cell by cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/installer_checks.hpp"
#include "e2e/tmux_session.hpp"
#include "support/case_names.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The frame's characters as the terminal shows them (code page 437 201, 205, 187, 186, 204, 185,
// 200, 188).
const std::string kTopLeft = "\u2554";
// Each of these strings fills one cell on the screen but takes several bytes in UTF-8, so size()
// of a row built from them is not its width in columns.
const std::string kHorizontal = "\u2550";
const std::string kTopRight = "\u2557";
const std::string kVertical = "\u2551";
const std::string kLeftTee = "\u2560";
const std::string kRightTee = "\u2563";
const std::string kBottomLeft = "\u255A";
const std::string kBottomRight = "\u255D";

// Numbers in the 16-colour PC palette. 9, 11 and 12 are blue, cyan and red with 8 added for
// brightness, which is why the run without colours expects bold in place of the light ones.
constexpr int kCyan = 3, kWhite = 7, kBlack = 0, kLightBlue = 9, kLightCyan = 11, kLightRed = 12;

const std::string kWelcome = "THE ZELK BIDS YOU WELCOME TO VERSION:  4.0";

// Needed because std::string(count, char) can repeat only a single byte, not a multi-byte frame
// character. A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// A row inside the frame: the side borders with this text from this column, blanks elsewhere.
std::string framedRow(const std::string& text = "", int column = 2) {
  // Columns count from 1 and the left border takes column 1, so the text may start at column 2 at
  // the earliest.
  std::string row = kVertical + std::string(column - 2, ' ') + text;
  // The columns used so far, left border included. The welcome line is 42 characters long and
  // starts at column 19: 18 + 42 = 60, so 19 blanks follow and the right border lands on column
  // 80. The text must end by column 79, or the blank count below turns negative.
  int used = column - 1 + static_cast<int>(text.size());  // texts inside are ASCII
  return row + std::string(79 - used, ' ') + kVertical;
}

// The build's own folder comes first, so the installer and library just built win over files of
// the same names in the system folders.
std::string defaultPath() {
  return binDir().string() + ":/usr/bin:/bin";
}

// Failure text for tests that read a finished pane: the exit status and cursor from the pane's
// state, with the whole screen below.
std::string statusOf(const Screen& screen, const PaneState& state) {
  std::ostringstream out;
  out << "exit status " << state.exitStatus << ", cursor " << state.cursorRow << ","
      << state.cursorColumn << "\n"
      << screen.dump();
  return out.str();
}

// Checks the colours of the cells of a run. Blank cells show only their background, so their
// foreground and blinking are not checked.
void expectColours(const Screen& screen, int row, int first, int last, int fg, int bg, bool blink,
                   const std::string& what) {
  // Both ends of the run are included, so a single border cell is passed as the same column twice.
  for (int column = first; column <= last; ++column) {
    const Cell& cell = screen.at(row, column);
    // Names the cell in a failure, since the expectations below print only colour numbers.
    SCOPED_TRACE(what + " at row " + std::to_string(row) + ", column " + std::to_string(column));
    EXPECT_EQ(cell.pcBackground(), bg);
    if (cell.text != " ") {
      EXPECT_EQ(cell.pcForeground(), fg);
      EXPECT_EQ(cell.blink, blink);
    }
  }
}

class InstallerE2eTest : public ::testing::Test {
 protected:
  std::unique_ptr<TmuxSession> start(const std::string& command,
                                     const std::string& path = defaultPath(),
                                     const fs::path& outputLog = {}, bool holdAfterExit = false) {
    SessionOptions options;
    options.command = command;
    options.directory = work_.path();
    options.path = path;
    options.outputLog = outputLog;
    options.holdAfterExit = holdAfterExit;
    options.titlePause = titlePause_;
    return std::make_unique<TmuxSession>(options);
  }

  // The same in a pane held after the command ends, for reading the screen that it left.
  std::unique_ptr<TmuxSession> startHeld(const std::string& command,
                                         const std::string& path = defaultPath()) {
    return start(command, path, {}, true);
  }

  // The title screen is up once the welcome line is: it is drawn last.
  Screen waitForTitle(TmuxSession& session) { return session.waitForText(23, 19, kWelcome); }

  // The chooser starts on choice 1, hence the default. The wait matches text and colours together,
  // so it does not return on a menu whose highlight is still elsewhere.
  Screen waitForMenu(TmuxSession& session, int highlighted = 1) {
    return waitForMainMenu(session, highlighted);
  }

  // No launcher anywhere the installer could start it from.
  void assertNoLauncher() {
    // The work folder is on this list because it is the current directory of the sessions, and the
    // other three are the folders of defaultPath().
    for (const fs::path& directory :
         {work_.path(), binDir(), fs::path("/usr/bin"), fs::path("/bin")}) {
      ASSERT_FALSE(fs::exists(directory / "START")) << directory;
    }
  }

  // A copy of the installer alone, without its library beside it.
  fs::path lonelyInstaller() {
    // A subfolder of the work folder, so the copy is not in the session's current directory
    // either. Callers start it by its full path.
    fs::path directory = work_ / "app";
    fs::create_directories(directory);
    fs::copy_file(binDir() / "zelk-install", directory / "zelk-install",
                  fs::copy_options::overwrite_existing);
    return directory / "zelk-install";
  }

  TempDir work_;
  // The title screen pauses as it does for a user: set by the tests that look at the title
  // screen or type during its pause.
  bool titlePause_ = false;
};

TEST_F(InstallerE2eTest, TitleScreenCellForCell) {
  titlePause_ = true;
  auto session = start("exec zelk-install");
  std::vector<std::string> expected(kRows + 1);
  expected[1] = kTopLeft + repeat(kHorizontal, 29) + "[" + " D A T A  Z E L K " + "]" +
                repeat(kHorizontal, 29) + kTopRight;
  for (int row = 2; row <= 24; ++row) expected[row] = framedRow();
  expected[21] = kLeftTee + repeat(kHorizontal, 78) + kRightTee;
  expected[23] = framedRow(kWelcome, 19);
  expected[25] = kBottomLeft + repeat(kHorizontal, 22) + "[" + " DATAFILE INSTALLATION PROGRAM " +
                 "]" + repeat(kHorizontal, 23) + kBottomRight;

  Screen screen = session->waitForScreen(
      [&](const Screen& s) {
        for (int row = 1; row <= kRows; ++row) {
          if (s.row(row) != expected[row]) return false;
        }
        return true;
      },
      "the whole title screen");
  for (int row = 1; row <= kRows; ++row) EXPECT_EQ(screen.row(row), expected[row]) << row;

  expectColours(screen, 1, 1, 31, kCyan, kBlack, false, "top border");
  expectColours(screen, 1, 32, 49, kLightRed, kBlack, false, "title");
  expectColours(screen, 1, 50, 80, kCyan, kBlack, false, "top border");
  for (int row = 2; row <= 24; ++row) {
    expectColours(screen, row, 1, 1, kCyan, kBlack, false, "left border");
    expectColours(screen, row, 80, 80, kCyan, kBlack, false, "right border");
  }
  expectColours(screen, 21, 1, 80, kCyan, kBlack, false, "divider");
  expectColours(screen, 23, 19, 60, kLightBlue, kBlack, true, "welcome line");
  expectColours(screen, 25, 1, 24, kCyan, kBlack, false, "bottom border");
  expectColours(screen, 25, 25, 55, kLightCyan, kBlack, false, "program name");
  expectColours(screen, 25, 56, 80, kCyan, kBlack, false, "bottom border");
  // The interior is blank on black.
  for (int row = 2; row <= 24; ++row) {
    if (row == 21) continue;
    if (row == 23) {
      expectColours(screen, row, 2, 18, kWhite, kBlack, false, "interior");
      expectColours(screen, row, 61, 79, kWhite, kBlack, false, "interior");
    } else {
      expectColours(screen, row, 2, 79, kWhite, kBlack, false, "interior");
    }
  }
  EXPECT_FALSE(session->state().cursorVisible);
}

TEST_F(InstallerE2eTest, NoColourWithAValueGivesTheRenderingWithoutColours) {
  // "0" and a lone blank are here because a value that reads as off or as nothing still counts as
  // set. The single quotes in the command keep the blank as the variable's value.
  for (const char* value : {"1", "0", " "}) {
    SCOPED_TRACE(std::string("NO_COLOR='") + value + "'");
    auto session = start(std::string("exec env NO_COLOR='") + value + "' zelk-install");
    Screen screen = waitForMenu(*session);
    // No colour is sent at all: bright colours are bold, the highlight is reverse video.
    for (int row : {1, 21, 23, 25}) {
      for (int column = 1; column <= kColumns; ++column) {
        const Cell& cell = screen.at(row, column);
        // An ASSERT, so the first coloured cell ends the test instead of reporting up to 320 cells
        // for the four rows.
        ASSERT_TRUE(cell.fg == -1 && cell.bg == -1)
            << "row " << row << ", column " << column << ": " << cell.fg << " on " << cell.bg;
      }
    }
    // Column 33 is the first letter of the title; column 32 is the blank before it.
    EXPECT_TRUE(screen.at(1, 33).bold) << "the title, light red";
    EXPECT_TRUE(screen.at(25, 26).bold) << "the program name, light cyan";
    EXPECT_FALSE(screen.at(1, 1).bold) << "the frame, cyan";
    EXPECT_FALSE(screen.at(23, 10).bold) << "the question, white";
    EXPECT_TRUE(screen.at(23, 20).reverse) << "the highlighted choice, black on white";
    EXPECT_FALSE(screen.at(23, 41).reverse);
    session->typeText("3");
    EXPECT_EQ(session->waitForExit().exitStatus, 0);
  }
}

// The counterpart of the test above: the variable exists but is empty, and the colours must be the
// same as without it.
TEST_F(InstallerE2eTest, NoColourSetEmptyKeepsTheColours) {
  auto session = start("exec env NO_COLOR= zelk-install");
  Screen screen = waitForMenu(*session);
  expectColours(screen, 1, 1, 31, kCyan, kBlack, false, "top border");
  expectColours(screen, 1, 32, 49, kLightRed, kBlack, false, "title");
  expectColours(screen, 25, 25, 55, kLightCyan, kBlack, false, "program name");
  expectColours(screen, 23, 20, 38, kBlack, kWhite, false, "highlighted choice 1");
  EXPECT_FALSE(screen.at(23, 20).reverse) << "the highlight is a colour, not reverse video";
  session->typeText("3");
  EXPECT_EQ(session->waitForExit().exitStatus, 0);
}

TEST_F(InstallerE2eTest, MainMenuFollowsThePauseAndArrowsMoveTheHighlight) {
  auto session = start("exec zelk-install");
  Screen screen = waitForMenu(*session);
  // The menu replaces the welcome line; the rest of the message area and the frame stay.
  EXPECT_EQ(screen.row(22), framedRow());
  // Compares the complete row, so any remnant of the welcome line beside the menu would show as a
  // difference.
  EXPECT_EQ(screen.row(23), framedRow(kMenuLine, kMenuColumn));
  EXPECT_EQ(screen.row(24), framedRow());
  EXPECT_EQ(screen.row(21), kLeftTee + repeat(kHorizontal, 78) + kRightTee);
  expectColours(screen, 23, 10, 17, kWhite, kBlack, false, "question");
  expectColours(screen, 23, 20, 38, kBlack, kWhite, false, "highlighted choice 1");
  expectColours(screen, 23, 41, 63, kWhite, kBlack, false, "choice 2");
  expectColours(screen, 23, 66, 71, kWhite, kBlack, false, "choice 3");

  struct Step {
    const char* key;
    int highlighted;
  };
  // Three steps each way, so both wraps are covered: Right from choice 3 goes to 1, and Left from
  // choice 1 goes to 3.
  const Step steps[] = {{"Right", 2}, {"Right", 3}, {"Right", 1},
                        {"Left", 3},  {"Left", 2},  {"Left", 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.key) + " to choice " + std::to_string(step.highlighted));
    session->sendKeys({step.key});
    // Waiting after each key ties the result to that key; sending all six at once would show only
    // the final position, which is choice 1 again.
    screen = waitForMenu(*session, step.highlighted);
    EXPECT_EQ(screen.row(23), framedRow(kMenuLine, kMenuColumn));
  }
  EXPECT_FALSE(session->state().dead);
}

// A choice made by digit or by Return leaves the chooser: the menu comes back from its start
// (choice 1 highlighted) until the path of that choice exists, and then that path's first
// question shows.
struct ChoiceCase {
  const char* name;
  std::vector<std::string> moveKeys;  // to put the highlight elsewhere first
  // Must not be 1: the test takes a highlight on choice 1 as the sign that the menu has started
  // afresh, and that would already be true before the choice was made.
  int highlightedBefore;
  std::string chooseKey;  // a tmux key name, or a digit typed literally
  bool literal;
  int chosen;
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter by name
// instead of as raw bytes.
void PrintTo(const ChoiceCase& choiceCase, std::ostream* out) {
  *out << choiceCase.name;
}

class MainMenuChoiceTest : public InstallerE2eTest,
                           public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(MainMenuChoiceTest, LeavesTheChooser) {
  const ChoiceCase& param = GetParam();
  auto session = start("exec zelk-install");
  waitForMenu(*session);
  session->sendKeys(param.moveKeys);
  // Confirms that the highlight has moved before the choice is sent. For the digit cases this
  // shows that the digit decides and not the highlight: "2" is typed while choice 3 is
  // highlighted.
  waitForMenu(*session, param.highlightedBefore);
  if (param.literal) {
    session->typeText(param.chooseKey);
  } else {
    session->sendKeys({param.chooseKey});
  }
  const std::string korapost = "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?  1=YES  2=NO";
  const std::string editPrompt = "ENTER PATHNAME OF FILE TO EDIT:";
  session->waitForScreen(
      [&](const Screen& s) {
        // Either outcome is accepted. The menu as it stood before the choice cannot match, because
        // its highlight was on 2 or 3.
        if (highlightedChoice(s) == 1) return true;
        if (param.chosen == 1) return s.text(23, 9, static_cast<int>(korapost.size())) == korapost;
        return s.text(23, 4, static_cast<int>(editPrompt.size())) == editPrompt;
      },
      "the main menu again, or the first question of choice " + std::to_string(param.chosen));
  EXPECT_FALSE(session->state().dead);
}

INSTANTIATE_TEST_SUITE_P(
    DigitsAndReturn, MainMenuChoiceTest,
    ::testing::Values(ChoiceCase{"DigitOneWhileTwoIsHighlighted", {"Right"}, 2, "1", true, 1},
                      ChoiceCase{"DigitTwoWhileThreeIsHighlighted", {"Left"}, 3, "2", true, 2},
                      ChoiceCase{"ReturnOnChoiceTwo", {"Right"}, 2, "Enter", false, 2}),
    zelk::test::CaseName{});

TEST_F(InstallerE2eTest, ThreeTypedDuringThePauseLeavesWhenTheMenuComes) {
  assertNoLauncher();
  titlePause_ = true;
  auto session = startHeld("exec zelk-install");
  waitForTitle(*session);
  session->typeText("3");
  PaneState state = session->waitForExit();
  Screen screen = session->capture();
  EXPECT_EQ(state.exitStatus, 0) << statusOf(screen, state);
  for (int row = 1; row <= kRows; ++row) EXPECT_TRUE(screen.rowIsBlank(row)) << screen.dump();
}

TEST_F(InstallerE2eTest, ArrowKeysTypedAheadAreActedOnInOrder) {
  titlePause_ = true;
  auto session = start("exec zelk-install");
  waitForTitle(*session);
  // 1 -> 2 -> 3 -> 2: a lost key or two swapped keys end elsewhere.
  session->sendKeys({"Right", "Right", "Left"});
  waitForMenu(*session, 2);
  session->typeText("3");
  EXPECT_EQ(session->waitForExit().exitStatus, 0);
}

TEST_F(InstallerE2eTest, RefusedKeysBeepAndTheMenuStays) {
  fs::path log = work_ / "output.bin";
  // The log records what the program sends to the terminal; a bell leaves no trace in the cells,
  // so it can only be counted there.
  auto session = start("exec zelk-install", defaultPath(), log);
  waitForMenu(*session);
  struct Refused {
    const char* key;
    bool literal;
  };
  // "0" and "4" are the digits just outside the valid 1 to 3. Named keys go through sendKeys,
  // characters through typeText.
  const Refused keys[] = {{"Escape", false}, {"Up", false}, {"Down", false},
                          {"4", true},       {"0", true},   {"a", true}};
  for (const Refused& refused : keys) {
    SCOPED_TRACE(refused.key);
    // Taken before the key is sent, so that the wait below sees only a new bell.
    int bells = countBells(log);
    if (refused.literal) {
      session->typeText(refused.key);
    } else {
      session->sendKeys({refused.key});
    }
    session->waitForScreen([&](const Screen&) { return countBells(log) > bells; },
                           std::string("the bell after ") + refused.key);
    Screen screen = waitForMenu(*session, 1);
    EXPECT_EQ(screen.row(23), framedRow(kMenuLine, kMenuColumn));
    // The wait ends at the first new bell; this check, made after the menu has been seen again,
    // catches a key that beeps twice.
    EXPECT_EQ(countBells(log), bells + 1);
  }
  // The chooser still takes a valid choice.
  session->typeText("3");
  EXPECT_EQ(session->waitForExit().exitStatus, 0);
}

TEST_F(InstallerE2eTest, WithoutStartTheNormalScreenEndsClearedAtTheTopLeft) {
  assertNoLauncher();
  // The line printed first puts text on the normal screen, so the blank rows at the end show that
  // it was cleared and not merely left untouched.
  auto session = startHeld("printf 'BEFORE THE INSTALLER\\n'; exec zelk-install");
  waitForMenu(*session);
  session->typeText("3");
  PaneState state = session->waitForExit();
  Screen screen = session->capture();
  EXPECT_EQ(state.exitStatus, 0) << statusOf(screen, state);
  EXPECT_FALSE(state.alternateScreen);
  EXPECT_EQ(state.cursorRow, 1);
  EXPECT_EQ(state.cursorColumn, 1);
  for (int row = 1; row <= kRows; ++row) {
    EXPECT_TRUE(screen.rowIsBlank(row)) << screen.dump();
    expectColours(screen, row, 1, 80, kWhite, kBlack, false, "cleared screen");
  }
}

// tmux shows a dead pane's cursor as hidden, so the terminal is looked at while the program
// that follows the installer still runs: it waits for a line, which it can only read from a
// terminal in line mode again.
bool hasLineAtColumnOne(const Screen& screen, const std::string& start) {
  // Only a match at column 1 counts, so output that starts wherever the cursor was left, as on a
  // terminal not restored, is not accepted.
  for (int row = 1; row <= kRows; ++row) {
    if (screen.text(row, 1, static_cast<int>(start.size())) == start) return true;
  }
  return false;
}

TEST_F(InstallerE2eTest, StartRunsInTheInstallersPlaceOnARestoredTerminal) {
  fs::path launcherDir = work_ / "launcher";
  fs::create_directories(launcherDir);
  fs::path marker = work_ / "start-ran.txt";
  writeScript(launcherDir / "START",
              "#!/bin/sh\n"
              "stty -a > '" +
                  marker.string() +
                  "'\n"
                  "echo 'START RAN'\n"
                  "read line\n"
                  "exit 7\n");
  // The launcher's folder is put in front of the usual PATH, which still has to lead to the
  // installer and its library.
  auto session = start("exec zelk-install", launcherDir.string() + ":" + defaultPath());
  waitForMenu(*session);
  session->typeText("3");
  // The script writes the marker file before it echoes this line, so once the line shows, the
  // modes can be read from the file. It then blocks in read, which keeps the pane alive for the
  // checks below.
  Screen screen = session->waitForScreen(
      [](const Screen& s) { return hasLineAtColumnOne(s, "START RAN "); }, "START's line");
  PaneState running = session->state();
  EXPECT_FALSE(running.dead);
  EXPECT_FALSE(running.alternateScreen) << screen.dump();
  EXPECT_TRUE(running.cursorVisible) << screen.dump();
  ASSERT_TRUE(fs::exists(marker));
  expectSaneTerminalModes(readFile(marker));

  // Ends the script's read, after which it exits with 7, a status that differs from the 0 and 1
  // expected of the installer elsewhere in these tests.
  session->sendKeys({"Enter"});
  PaneState state = session->waitForExit();
  // START's exit status is the run's: it took the installer's place.
  EXPECT_EQ(state.exitStatus, 7) << statusOf(session->capture(), state);
}

// ---- Binding to the run-time library.

TEST_F(InstallerE2eTest, MissingLibraryWithoutAConsoleIsAnErrorLine) {
  fs::path installer = lonelyInstaller();
  // Standard input comes from /dev/null, so there is no terminal to ask for a directory and the
  // program has to give up. The pane is held so that the error line can still be read.
  auto session = startHeld("exec '" + installer.string() + "' < /dev/null", "/usr/bin:/bin");
  PaneState state = session->waitForExit();
  Screen screen = session->capture();
  EXPECT_EQ(state.exitStatus, 1) << statusOf(screen, state);
  const std::string error = "Error in loading RTM: RUN_ZELK.EXE - Cannot find file in PATH.";
  // The message is 62 characters long, so 18 blanks fill the row to column 80.
  EXPECT_EQ(screen.row(1), error + std::string(kColumns - error.size(), ' '));
  for (int row = 2; row <= kRows; ++row) EXPECT_TRUE(screen.rowIsBlank(row)) << screen.dump();
  // The cursor at the start of row 2 shows that the message ended with a newline.
  EXPECT_EQ(state.cursorRow, 2);
  EXPECT_EQ(state.cursorColumn, 1);
}

TEST_F(InstallerE2eTest, MissingLibraryInATerminalAsksForItsDirectoryUntilFound) {
  fs::path installer = lonelyInstaller();
  titlePause_ = true;
  auto session = start("exec '" + installer.string() + "'", "/usr/bin:/bin");
  const std::string prompt = "Input run-time module path: ";
  session->waitForText(1, 1, prompt);
  session->typeText("/nonexistent/zelk");
  session->sendKeys({"Enter"});
  // Asked again on the next line.
  Screen screen = session->waitForText(2, 1, prompt);
  EXPECT_EQ(screen.text(1, 1, 45), prompt + "/nonexistent/zelk");

  // A folder of the current directory, by its relative name: the build's own folder may be
  // longer than the prompt takes.
  fs::create_directories(work_ / "lib");
  fs::copy_file(binDir() / "RUN_ZELK.EXE", work_ / "lib" / "RUN_ZELK.EXE");
  session->typeText("lib");
  session->sendKeys({"Enter"});
  waitForTitle(*session);
  waitForMenu(*session);
  session->typeText("3");
  EXPECT_EQ(session->waitForExit().exitStatus, 0);
}

TEST_F(InstallerE2eTest, LibraryInTheCurrentDirectoryIsFoundFirst) {
  fs::path installer = lonelyInstaller();
  // The work folder is the session's current directory, while the installer runs from its app
  // subfolder and PATH names just the two system folders. The menu must then come without a path
  // being asked for.
  fs::copy_file(binDir() / "RUN_ZELK.EXE", work_ / "RUN_ZELK.EXE");
  auto session = start("exec '" + installer.string() + "'", "/usr/bin:/bin");
  waitForMenu(*session);
  session->typeText("3");
  EXPECT_EQ(session->waitForExit().exitStatus, 0);
}

}  // namespace
}  // namespace e2e
