// The start-up sequence and the main menu, on the headless console.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "console/headless/headless.hpp"
#include "shell/shell.hpp"
#include "support/case_names.hpp"
#include "support/pause_watcher.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

// Drives the whole installer from a script of typed keys and judges it by what it leaves behind:
// screen text, colours, beeps, clock readings and the record of how the program ended. Keys and
// forced failures are set on the rig before run(), which turns the exception that stops the
// installer into scriptEnded or ended. A test asserts the expected one of the two first, since the
// other checks mean little after a run that stopped elsewhere. The last test leaves the installer
// out and hands exceptions straight to EndEscapedRun.
std::string rep(int code, int count) {
  return std::string(count, static_cast<char>(code));
}

class InstallerTest : public ::testing::Test {
 protected:
  // Runs the installer until the typed keys run out or the program ends.
  void run() {
    // Should RunInstaller simply return, both results stay unset and the test's first ASSERT
    // fails. Other exception types pass through to gtest, which reports them as a failure.
    try {
      RunInstaller(rig->console());
    } catch (const ScriptEnded&) {
      scriptEnded = true;
    } catch (const ProgramEnded& end) {
      // Copied, because the exception object is gone once the handler ends and the tests read it
      // later.
      ended = end;
    }
  }
  std::string row(int r) const { return test::rowText(rig->console().grid(), r); }
  int attr(int r, int c) const { return test::attrAt(rig->console().grid(), r, c); }

  std::unique_ptr<Headless> rig = makeHeadless();
  bool scriptEnded = false;
  std::optional<ProgramEnded> ended;
};

TEST_F(InstallerTest, TitleScreenAndMainMenu) {
  // Stays -1 if no key is ever reported, which fails the lower bound at the end.
  long long pauseEnd = -1;
  rig->onKey([&](const std::string&) { pauseEnd = rig->elapsedMilliseconds(); });
  rig->typeKeys(extendedKey(scan::kRight));
  run();
  ASSERT_TRUE(scriptEnded) << rig->dump();

  // 1 + 29 + 20 + 29 + 1 = 80 columns, which puts "[" in column 31 and "]" in column 50.
  const std::string top =
      rep(201, 1) + rep(205, 29) + "[ D A T A  Z E L K ]" + rep(205, 29) + rep(187, 1);
  // The 33-character name leaves 45 columns between the corners, so the right run is one longer
  // than the left. "[" falls in column 24 and "]" in 56.
  const std::string bottom =
      rep(200, 1) + rep(205, 22) + "[ DATAFILE INSTALLATION PROGRAM ]" + rep(205, 23) + rep(188, 1);
  const std::string side = rep(186, 1) + std::string(78, ' ') + rep(186, 1);
  EXPECT_EQ(row(1), top) << rig->dump();
  EXPECT_EQ(row(25), bottom);
  EXPECT_EQ(row(21), rep(204, 1) + rep(205, 78) + rep(185, 1));
  for (int r : {2, 10, 20, 22, 24}) EXPECT_EQ(row(r), side) << "row " << r;
  // 62 characters from column 10 on; the choices therefore start in columns 20, 41 and 66, the
  // cells probed for colour below.
  EXPECT_EQ(row(23), rep(186, 1) + std::string(8, ' ') +
                         "YOU MAY:  1=DEFINE A NEW FILE  2=EDIT AN EXISTING FILE  3=EXIT" +
                         std::string(8, ' ') + rep(186, 1));

  // Colours: frame 3 on 0, title 12, program name 11; Right moved the highlight to choice 2.
  EXPECT_EQ(attr(1, 1), 0x03);
  EXPECT_EQ(attr(1, 31), 0x03);  // "["
  for (int c = 32; c <= 49; ++c) EXPECT_EQ(attr(1, c), 0x0C) << c;
  EXPECT_EQ(attr(1, 50), 0x03);  // "]"
  for (int c = 25; c <= 55; ++c) EXPECT_EQ(attr(25, c), 0x0B) << c;
  EXPECT_EQ(attr(25, 80), 0x03);
  EXPECT_EQ(attr(23, 20), 0x07);  // "1=DEFINE A NEW FILE" back in TextColour
  // The background is the high hex digit and the text colour the low one, so the highlight is 0x07
  // with its digits swapped.
  EXPECT_EQ(attr(23, 41), 0x70);  // "2=EDIT AN EXISTING FILE" highlighted
  EXPECT_EQ(attr(23, 66), 0x07);  // "3=EXIT"

  // The welcome pause lasts three to four seconds of the clock before the menu takes a key.
  EXPECT_GE(pauseEnd, 3000);
  EXPECT_LE(pauseEnd, 4500);
}

TEST_F(InstallerTest, ExitTypedAheadDuringThePauseStartsTheLauncher) {
  rig->typeKeys("3");
  run();
  ASSERT_TRUE(ended.has_value()) << rig->dump();
  EXPECT_EQ(ended->chainedTo, "START");
  EXPECT_EQ(ended->exitCode, 0);
}

TEST_F(InstallerTest, ExitFallsBackToAClearedScreenWhenStartCannotRun) {
  // Has to precede run(), since the installer tries to chain within that one call.
  rig->failAt(Device::Chain);
  rig->typeKeys("3");
  run();
  ASSERT_TRUE(ended.has_value()) << rig->dump();
  EXPECT_EQ(ended->chainedTo, "");
  EXPECT_EQ(ended->exitCode, 0);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << "row " << r;
  EXPECT_EQ(attr(1, 1), 0x07);
  EXPECT_EQ(rig->console().cursorRow(), 1);
  EXPECT_EQ(rig->console().cursorColumn(), 1);
}

TEST_F(InstallerTest, EditChoiceWithABadPathOffersTheMenuAgain) {
  // The 2 acts without Enter; the carriage return ends the path. No key is left after it, so
  // ending on ScriptEnded shows the program was asking for input again.
  rig->typeKeys("2NO SUCH DIRECTORY\r");
  run();
  ASSERT_TRUE(scriptEnded) << rig->dump();
  // substr counts from 0 and screen columns from 1: offset 9 is column 10.
  EXPECT_EQ(row(23).substr(9, 8), "YOU MAY:");
  EXPECT_EQ(attr(23, 20), 0x70);
  EXPECT_EQ(rig->beeps(), 1);  // the invalid-path message
}

// The definition's directory is typed by its name in the current directory, whose own name,
// below TMPDIR, may be longer than the entry field.
TEST_F(InstallerTest, EditChoiceLoadsTheDefinitionIntoTheEditor) {
  const test::WorkDir work("zelk-installer");
  const std::filesystem::path directory = work / "DEFN";
  std::filesystem::create_directory(directory);
  std::ofstream(directory / "HEADINGS.SAD", std::ios::binary) << "NAME\r\nAMOUNT\r\n";
  std::ofstream(directory / "KEY.SAD", std::ios::binary)
      << " 1             30            0             1 \r\n"
         " 3             8             2             2 \r\n";
  rig->typeKeys("2DEFN\r");
  run();
  ASSERT_TRUE(scriptEnded) << rig->dump();
  EXPECT_EQ(row(3).substr(0, 18), rep(186, 1) + " # 1      NAME   ");
  EXPECT_EQ(row(5).substr(39, 19), "NUMERIC: DOLLAR FMT");
  EXPECT_EQ(row(23).substr(14, 51), "Add  Delete  Insert  Move  Print  Write  Quit  Help");
}

TEST_F(InstallerTest, DefineChoiceStartsANewDefinitionInsideTheFrame) {
  // The first 1 picks the menu choice; the second is the next key read after it.
  rig->typeKeys("11");
  run();
  ASSERT_TRUE(scriptEnded) << rig->dump();
  EXPECT_EQ(row(3).substr(0, 24), rep(186, 1) + " # 1      ORG. NAME    ");
  EXPECT_EQ(row(23).substr(14, 51), "Add  Delete  Insert  Move  Print  Write  Quit  Help");
  EXPECT_EQ(row(21), rep(204, 1) + rep(205, 78) + rep(185, 1));
}

// What escapes the run ends it through the console's failure path, which restores the terminal
// before its line.
TEST_F(InstallerTest, WhatEscapesTheRunEndsItWithALineThatNamesIt) {
  // Callables rather than exception objects, so that each throw happens inside the try below and
  // keeps its real type.
  const struct {
    std::function<void()> raise;
    std::string line;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "RUN_ZELK: Out of memory - program ended"},
      {[] { throw DeviceFailure("Disk full"); }, "RUN_ZELK: Disk full - program ended"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so an earlier ending cannot pass for this one.
    std::optional<ProgramEnded> end;
    try {
      c.raise();
    } catch (const std::exception& escaped) {
      try {
        EndEscapedRun(rig->console(), escaped);
      } catch (const ProgramEnded& e) {
        end = e;
      }
    }
    ASSERT_TRUE(end.has_value()) << c.line;
    EXPECT_EQ(end->exitCode, 1);
    EXPECT_EQ(end->failure, c.line);
  }
}

// ---- Where the hidden cursor rests: braille displays and screen readers follow the terminal's
// cursor, hidden or not. While no entry is active it stands on what is chosen, or on the message
// that stands: at each key, each message pause and each file opening of a run.

// The console of the run, noting where the hidden cursor stands at every pause and opening.
class RestWatcher : public test::PauseWatcher {
 public:
  RestWatcher(Headless& rig, std::vector<std::string>& rests)
      : PauseWatcher(rig.console(), [&rig] { return rig.beeps(); }), rests_(rests) {}
  std::string timeOfDay() override {
    const std::size_t before = pauses.size();
    std::string time = PauseWatcher::timeOfDay();
    if (pauses.size() != before) note("pause");
    return time;
  }
  void openFile(const std::string& name, FileMode mode, int channel, int length) override {
    note("open " + name.substr(name.find_last_of('\\') + 1));
    PauseWatcher::openFile(name, mode, channel, length);
  }
  // What happens, with where the cursor stands then; nothing while an entry shows the cursor.
  void note(const std::string& what) {
    if (!cursorShape().hidden) return;
    rests_.push_back(what + " at " + std::to_string(cursorRow()) + "," +
                     std::to_string(cursorColumn()));
  }

 private:
  std::vector<std::string>& rests_;
};

struct RestCase {
  const char* name;
  std::string keys;
  std::vector<std::string> rests;
};

class CursorRestTest : public InstallerTest, public ::testing::WithParamInterface<RestCase> {};

TEST_P(CursorRestTest, TheHiddenCursorRestsOnWhatIsChosenOrOnTheMessage) {
  const test::WorkDir work("zelk-rest");
  std::ofstream("HEADINGS.SAD", std::ios::binary) << "NAME\r\nCITY\r\n";
  std::ofstream("KEY.SAD", std::ios::binary) << " 1             30            0             1 \r\n"
                                                " 1             20            0             2 \r\n";
  std::vector<std::string> rests;
  RestWatcher watcher(*rig, rests);
  rig->onKey([&](const std::string& key) {
    if (key == extendedKey(scan::kRight)) {
      watcher.note("key Right");
    } else if (key == extendedKey(scan::kLeft)) {
      watcher.note("key Left");
    } else if (key == extendedKey(scan::kDown)) {
      watcher.note("key Down");
    } else {
      watcher.note("key " + key);
    }
  });
  rig->typeKeys(GetParam().keys);
  try {
    RunInstaller(watcher);
  } catch (const ScriptEnded&) {
  } catch (const ProgramEnded&) {
  }
  EXPECT_EQ(rests, GetParam().rests) << rig->dump();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CursorRestTest,
    ::testing::Values(
        // The menus' highlighted choices, the flasher's field name, the pauses' messages (an
        // illegal directory name) and the messages that stand while the files are written and
        // padded.
        RestCase{"DefineWriteAndPad",
                 extendedKey(scan::kRight) + extendedKey(scan::kLeft) + "11" +
                     extendedKey(scan::kDown) + "W1A:B\rNEW\rD\r12\r",
                 {"pause at 23,19", "key Right at 23,20", "key Left at 23,41", "key 1 at 23,20",
                  "key 1 at 23,62", "key Down at 3,12", "key W at 5,12", "key 1 at 23,50",
                  "pause at 23,16", "open CITYNAME.SAD at 23,17", "open HEADINGS.SAD at 23,17",
                  "open KEY.SAD at 23,17", "key 1 at 23,48", "open CTRLFILE.RAD at 13,27",
                  "open YOURDATA.RAD at 13,28"}},
        // The message of a path that does not open (its leading blank skipped), and the one that
        // stands while the definition loads.
        RestCase{"OpenAStoredDefinition",
                 "2NONE\r2.\r" + extendedKey(scan::kDown),
                 {"pause at 23,19", "key 2 at 23,20", "open HEADINGS.SAD at 23,28",
                  "pause at 23,20", "key 2 at 23,20", "open HEADINGS.SAD at 23,30",
                  "open KEY.SAD at 23,30", "open KEY.SAD at 23,30", "key Down at 3,12"}}),
    test::CaseName{});

}  // namespace
}  // namespace zelk
