/*
 * Drives the dialogs' screen and flow routines on a scripted headless console and reads the
 * outcome back from its cells, cursor, clock and key queue. The screen tests paint a known pattern
 * or a plain background first, so a cell touched outside the expected window or line shows up as a
 * difference. The pause tests set the clock before the call and compare it with the clock and the
 * elapsed time afterwards. Leaving the program arrives as a thrown ProgramEnded, which a helper
 * catches and turns into a value to check.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "dialogs/dialogs.hpp"
#include "dialogs/screen_areas_internal.hpp"
#include "dialogs_fixture.hpp"
#include "support/case_names.hpp"
#include "support/forwarding_console.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {
namespace {

// ---- Area routines

struct AreaCase {
  const char* name;
  // A plain function pointer: routines taking only the Ui fit directly, and ClearRow, which also
  // needs a row, goes in through a lambda without captures.
  void (*routine)(Ui&);
  int top, bottom;  // the screen rows of the window; columns are always 2-79
  // With shift 2 in rows 2-20, row 2 shows old row 4 and row 18 shows old row 20, while rows 19
  // and 20 would need rows 21 and 22 and come out blank. A shift of 100 puts the source below the
  // window for each row, which is how a plain clear is described.
  int shift;        // window row r shows what row r + shift held; outside the window: a blank
};

class AreaRoutineTest : public DialogsParamTest<AreaCase> {};

TEST_P(AreaRoutineTest, ChangesOnlyItsWindow) {
  const AreaCase& area = GetParam();
  fillPattern();
  // These colours differ from both the pattern's 14 on 1 and the clearing 0 on 0, so the character
  // written at the end shows whether the routine put them back.
  con().setColour(11, 0);
  con().locate(5, 33);

  area.routine(ui());

  for (int row = 1; row <= kRows; ++row) {
    // Starting from the untouched pattern row keeps columns 1 and 80 in the comparison, even for
    // rows inside the window.
    std::string expected = patternRow(row);
    if (row >= area.top && row <= area.bottom) {
      const int source = row + area.shift;
      const bool moved = source >= area.top && source <= area.bottom;
      for (int column = 2; column <= 79; ++column) {
        expected[column - 1] = moved ? patternChar(source, column) : ' ';
        const int expectedAttr = moved ? attr(14, 1) : attr(0, 0);
        ASSERT_EQ(attrAt(row, column), expectedAttr)
            << area.name << " row " << row << " column " << column;
      }
    } else {
      EXPECT_TRUE(attrsAre(row, 2, 79, attr(14, 1))) << area.name;
    }
    EXPECT_EQ(rowText(row), expected) << area.name << " row " << row;
    EXPECT_EQ(attrAt(row, 1), attr(14, 1)) << area.name << " row " << row;
    EXPECT_EQ(attrAt(row, 80), attr(14, 1)) << area.name << " row " << row;
  }

  // Neither the cursor nor the colours moved.
  EXPECT_EQ(con().cursorRow(), 5);
  EXPECT_EQ(con().cursorColumn(), 33);
  // The current colours are read through a character written with them. This has to follow the row
  // checks, because it overwrites a cell of row 5.
  con().write("x");
  EXPECT_EQ(attrAt(5, 33), attr(11, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Areas, AreaRoutineTest,
    ::testing::Values(AreaCase{"ClearInterior", ClearInterior, 2, 24, 100},
                      AreaCase{"ClearWorkArea", ClearWorkArea, 2, 20, 100},
                      AreaCase{"ClearMessageArea", ClearMessageArea, 22, 24, 100},
                      AreaCase{"ScrollWorkAreaUp", ScrollWorkAreaUp, 2, 20, 2},
                      AreaCase{"ScrollWorkAreaDown", ScrollWorkAreaDown, 2, 20, -2},
                      AreaCase{"ClearRowTwo", [](Ui& ui) { ClearRow(ui, 2); }, 2, 2, 100},
                      AreaCase{"ClearRowTwentyFour", [](Ui& ui) { ClearRow(ui, 24); }, 24, 24,
                               100}),
    CaseName{});

// The shapes as the video service sets them, from a hidden cursor and back.
TEST_F(DialogsTest, CursorShapesThroughTheVideoService) {
  EXPECT_TRUE(con().cursorShape().hidden);
  SetCursorShape(ui(), Cursor::Underline);
  EXPECT_EQ(con().cursorShape(), (CursorShape{6, 7, false}));
  SetCursorShape(ui(), Cursor::Block);
  EXPECT_EQ(con().cursorShape(), (CursorShape{0, 7, false}));
  SetCursorShape(ui(), Cursor::Hidden);
  EXPECT_TRUE(con().cursorShape().hidden);
}

TEST_F(DialogsTest, AreaRoutinesBlankInTheClearingColour) {
  fillPattern();
  // Changed after the Ui was set up, so the routine must take the colour from the Ui at the time
  // of the call.
  ui().clearingColour = attr(4, 2);
  ClearMessageArea(ui());
  // The two outer characters are the pattern's own in columns 1 and 80 of row 23; the 78 blanks
  // between them are the window.
  EXPECT_EQ(rowText(23), "W" + std::string(78, ' ') + "8");
  EXPECT_TRUE(attrsAre(23, 2, 79, attr(4, 2)));
}

// ---- CentreTexts

struct CentreCase {
  const char* name;
  int row;
  std::string first, second;
  // Counted from 1, as (80 - length) / 2 + 1. The 38 characters of "FIELDS USED: 11  FIELDS
  // AVAILABLE: 189" give 42 / 2 + 1 = 22. Two texts of 40 are joined by two blanks to 82
  // characters, for which the formula would give 0, so the column is held at 1.
  int column;
  std::string line;
};

class CentreTextsTest : public DialogsParamTest<CentreCase> {};

TEST_P(CentreTextsTest, JoinsAndCentres) {
  const CentreCase& sample = GetParam();
  con().setColour(7, 0);
  // The background is cleared in 7 on 0 before the colour changes to 11 on 0, so the attributes
  // tell written cells from untouched ones, blanks included.
  con().clearScreen();
  con().setColour(11, 0);

  const CentredLine result = CentreTexts(ui(), sample.row, sample.first, sample.second);

  EXPECT_EQ(result.column, sample.column);
  EXPECT_EQ(result.line, sample.line);
  // Row 0 asks for the measurement alone: line and column are returned, but nothing is written and
  // the cursor stays at the top left.
  if (sample.row == 0) {
    for (int row = 1; row <= kRows; ++row) EXPECT_EQ(rowText(row), std::string(80, ' '));
    EXPECT_EQ(con().cursorRow(), 1);
    EXPECT_EQ(con().cursorColumn(), 1);
    return;
  }
  std::string expected(80, ' ');
  expected.replace(sample.column - 1, sample.line.size(), sample.line);
  EXPECT_EQ(rowText(sample.row), expected);
  const int last = sample.column + static_cast<int>(sample.line.size()) - 1;
  EXPECT_TRUE(attrsAre(sample.row, sample.column, last, attr(11, 0)));
  // The longest line runs from column 2 to 79, so there is still a cell to check on either side
  // and the cursor can rest in column 80 without wrapping.
  EXPECT_TRUE(attrsAre(sample.row, 1, sample.column - 1, attr(7, 0)));
  EXPECT_TRUE(attrsAre(sample.row, last + 1, 80, attr(7, 0)));
  // No line end: the cursor stands just behind the line.
  EXPECT_EQ(con().cursorRow(), sample.row);
  EXPECT_EQ(con().cursorColumn(), last + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CentreTextsTest,
    ::testing::Values(
        // 15 + 1 + 21 is odd, so two blanks.
        CentreCase{"OddLengthTwoBlanks", 7, "FIELDS USED: 11", "FIELDS AVAILABLE: 189", 22,
                   "FIELDS USED: 11  FIELDS AVAILABLE: 189"},
        // The trailing blank of the first text goes; 20 + 1 + 7 is even.
        CentreCase{"TrailingBlankDropped", 23, "LOADING DATAFILE IN: ", "MAILDIR", 27,
                   "LOADING DATAFILE IN: MAILDIR"},
        CentreCase{"TrailingBlanksOfBoth", 23, "RECORDS:   ", "100   ", 35, "RECORDS: 100"},
        CentreCase{"RowZeroOnlyMeasures", 0, "FIELDS USED: 11", "FIELDS AVAILABLE: 189", 22,
                   "FIELDS USED: 11  FIELDS AVAILABLE: 189"},
        // The longest line between the side borders.
        CentreCase{"LongestBetweenTheBorders", 12, std::string(39, 'A'), std::string(38, 'B'), 2,
                   std::string(39, 'A') + " " + std::string(38, 'B')},
        // Longer than a row: the column stays at 1.
        CentreCase{"LongerThanARow", 0, std::string(40, 'A'), std::string(40, 'B'), 1,
                   std::string(40, 'A') + "  " + std::string(40, 'B')}),
    CaseName{});

// ---- WaitForKey

TEST_F(DialogsTest, WaitForKeyReturnsKeysOneCallEach) {
  fillPattern();
  con().locate(9, 17);
  h().typeKeys(extendedKey(scan::kLeft) + "x" + "\r");

  EXPECT_EQ(WaitForKey(ui()), extendedKey(scan::kLeft));
  EXPECT_EQ(WaitForKey(ui()), "x");
  EXPECT_EQ(WaitForKey(ui()), "\r");
  // The script ends on the fourth call, which proves that the extended key was taken whole by one
  // call and left nothing behind.
  EXPECT_THROW(WaitForKey(ui()), ScriptEnded);

  EXPECT_EQ(h().beeps(), 0);
  EXPECT_EQ(con().cursorRow(), 9);
  EXPECT_EQ(con().cursorColumn(), 17);
  for (int row = 1; row <= kRows; ++row) EXPECT_EQ(rowText(row), patternRow(row));
}

TEST_F(DialogsTest, WaitForKeyTakesAKeyTypedDuringAPause) {
  h().setTime(9, 30, 10);
  h().typeKeys("3");
  MessagePause(ui());
  // The pause must leave the key in the queue; a pause that swallowed it would lose the answer of
  // a user who types ahead.
  EXPECT_EQ(h().queuedKeys(), 1);
  EXPECT_EQ(WaitForKey(ui()), "3");
}

// ---- MessagePause

class MessagePauseTest : public DialogsParamTest<int> {};

TEST_P(MessagePauseTest, LastsThreeToFourSecondsAndLeavesKeysQueued) {
  const int second = GetParam();
  h().setTime(11, 59, second);
  h().typeKeys("ab" + extendedKey(scan::kDown));
  const long long before = h().elapsedMilliseconds();

  MessagePause(ui());

  const long long waited = h().elapsedMilliseconds() - before;
  EXPECT_GE(waited, 3000) << "from second " << second;
  EXPECT_LE(waited, 5000) << "from second " << second;
  const std::string now = con().timeOfDay();
  const int seconds = std::stoi(now.substr(6, 2));
  // Adding 60 before the remainder carries the difference over a minute change: from second 57 the
  // pause ends at second 1, and (1 - 57 + 60) % 60 is 4.
  EXPECT_EQ((seconds - second + 60) % 60, 4) << now;
  // Four seconds from 55 end at 11:59:59, from 56 at 12:00:00, so these two start values sit on
  // either side of the minute change.
  EXPECT_EQ(now.substr(0, 5), second >= 56 ? "12:00" : "11:59");
  // Three keys, not characters: the extended Down key counts as one.
  EXPECT_EQ(h().queuedKeys(), 3);
  EXPECT_EQ(WaitForKey(ui()), "a");
}

INSTANTIATE_TEST_SUITE_P(StartSeconds, MessagePauseTest, ::testing::Values(0, 30, 55, 56, 57, 59),
                         [](const ::testing::TestParamInfo<int>& tested) {
                           return testName("second " + std::to_string(tested.param));
                         });

// A console whose first wait for the clock finds it some seconds on, as when the screen took that
// long to reach a slow terminal.
class SlowShowingConsole : public ForwardingConsole {
 public:
  // Both references must outlive this console. It forwards to the inner console, but needs the
  // headless one as well to move the clock.
  SlowShowingConsole(Console& inner, Headless& headless, int lateSeconds)
      : ForwardingConsole(inner), headless_(headless), lateSeconds_(lateSeconds) {}
  void awaitClockSeconds(int seconds) override {
    // Only the first wait finds the clock moved on; later ones pass straight through, so the delay
    // happens once per console.
    if (!late_) {
      late_ = true;
      const std::string now = ForwardingConsole::timeOfDay();
      // Seconds since midnight, so that the delay carries into minutes and hours: 11:59:58 is
      // 43198, and 9 seconds more give 43207, which is set as 12:00:07.
      const int at = std::stoi(now.substr(0, 2)) * 3600 + std::stoi(now.substr(3, 2)) * 60 +
                     std::stoi(now.substr(6, 2)) + lateSeconds_;
      headless_.setTime(at / 3600 % 24, at / 60 % 60, at % 60);
    }
    ForwardingConsole::awaitClockSeconds(seconds);
  }

 private:
  Headless& headless_;
  int lateSeconds_;
  bool late_ = false;
};

class LateMessagePauseTest : public DialogsParamTest<int> {};

TEST_P(LateMessagePauseTest, EndsOnceItsSecondsHavePassedAndNeverWaitsForTheNextMinute) {
  const int late = GetParam();
  // Two seconds before the minute change, so the pause is due to end at second 2 of the next
  // minute, and a late clock may already be past that.
  h().setTime(11, 59, 58);
  SlowShowingConsole slow(con(), h(), late);
  // The fixture's own Ui would bypass the delay; the pause has to wait through the slow console.
  Ui slowUi(slow);
  const long long before = h().elapsedMilliseconds();

  MessagePause(slowUi);

  // The seconds the screen took are not waited again, and no more than the pause's own.
  EXPECT_LT(h().elapsedMilliseconds() - before, 4000) << late << " s late";
  const std::string now = con().timeOfDay();
  const int passed = (std::stoi(now.substr(6, 2)) - 58 + 60) % 60;
  EXPECT_GE(passed, 4) << now;
  // Up to 4 seconds late, both bounds meet at 4. At 20 seconds late the clock already stands at
  // 12:00:18; waiting for second 2 to come round again would also read as 4 here, and it is the
  // limit on elapsed time that catches it.
  EXPECT_LE(passed, std::max(late, 4)) << now;
}

INSTANTIATE_TEST_SUITE_P(SecondsLate, LateMessagePauseTest, ::testing::Values(1, 3, 4, 5, 9, 20),
                         [](const ::testing::TestParamInfo<int>& tested) {
                           return testName(std::to_string(tested.param) + " seconds late");
                         });

// ---- ExitToLauncher

// Runs ExitToLauncher and returns how the program ended.
ProgramEnded exitToLauncher(Ui& ui) {
  try {
    ExitToLauncher(ui);
  } catch (const ProgramEnded& ended) {
    return ended;
  }
  ADD_FAILURE() << "ExitToLauncher came back";
  // Reached only after the failure is recorded; the exit code -1 cannot pass for the normal end
  // with 0 that the callers expect.
  return ProgramEnded{-1, "", ""};
}

// Files opened by the tests land in a directory of their own.
class ExitToLauncherTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    work_.emplace("dialogs-exit");
  }
  void TearDown() override {
    work_.reset();
    DialogsTest::TearDown();
  }
  // Optional so that the directory is made after the base class is set up and given up before the
  // base class is torn down.
  std::optional<WorkDir> work_;
};

TEST_F(ExitToLauncherTest, ClosesTheFilesAndChainsToStart) {
  // An open channel with text written to it gives the exit a file to close before it chains.
  con().openFile("NOTES.TXT", FileMode::TextOutput, 3);
  con().write(channelTarget(3), "KEPT");
  const ProgramEnded ended = exitToLauncher(ui());
  EXPECT_EQ(ended.chainedTo, "START");
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_EQ(h().uses(Device::Close), 1);
  EXPECT_EQ(h().uses(Device::Chain), 1);
}

// ExitToLauncherTest takes no parameter, so the failing device comes in through gtest's parameter
// interface as a second base.
class ExitFallbackTest : public ExitToLauncherTest, public ::testing::WithParamInterface<Device> {};

TEST_P(ExitFallbackTest, ClearsTheScreenAndEndsNormally) {
  const Device failing = GetParam();
  con().openFile("NOTES.TXT", FileMode::TextOutput, 3);
  fillPattern();
  // Colours unlike the 7 on 0 expected at the end, so the blank screen must come from the exit's
  // own clearing and colour change.
  con().setColour(12, 4);
  // A phase that would perform every failed step again must not be asked.
  int askedBefore = 0;
  const TrapScope before(con(), [&] { ++askedBefore; });
  h().failAt(failing, 1, 1000);

  const ProgramEnded ended = exitToLauncher(ui());

  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_EQ(ended.chainedTo, "");
  EXPECT_EQ(askedBefore, 0);
  // A single use means the failed step was not tried again.
  EXPECT_EQ(h().uses(failing), 1);
  // Closing comes before chaining, so a failed close must end the program without START being
  // asked for.
  if (failing == Device::Close) {
    EXPECT_EQ(h().uses(Device::Chain), 0);
  }
  for (int row = 1; row <= kRows; ++row) {
    EXPECT_EQ(rowText(row), std::string(80, ' ')) << "row " << row;
    EXPECT_TRUE(attrsAre(row, 1, 80, attr(7, 0)));
  }
}

INSTANTIATE_TEST_SUITE_P(Failing, ExitFallbackTest, ::testing::Values(Device::Chain, Device::Close),
                         [](const ::testing::TestParamInfo<Device>& tested) {
                           return std::string(tested.param == Device::Chain ? "Chain" : "Close");
                         });

}  // namespace
}  // namespace zelk::test
