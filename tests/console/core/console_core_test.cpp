// The console over a backend that records what it is asked: what is shown and when, and the
// printer checks.
#include "console/core/console_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "console/channels/channels.hpp"
#include "support/temp_dir.hpp"

namespace zelk::detail {
namespace {

// Runs a console over a backend that draws nothing and instead notes each request in a Record, so
// the tests can check which cells are sent, when, and what the printer, paste and device steps do.
// The fixture, the backend and the step hook share one Record: tests put input and failures into
// it and read frames, waits, bells and jobs back out. Drawing calls are followed by a call that
// shows the screen, such as idle, and the newest frame is then compared with the expected rows.
// Rows and columns here count from 1.
struct Shown {
  std::vector<std::pair<int, int>> spans;  // per row, first and last column (from 1); 0,0 when none
  int row, column;
  CursorShape shape;
  Grid grid;
};

// Owned by the fixture and held by reference in the backend and the step hook, so a test can
// change inputs, lost or printerMissing halfway and the next call sees it.
struct Record {
  std::vector<Shown> frames;
  std::vector<TerminalInput> inputs;  // what takeInput hands out, oldest first
  bool lost = false;
  int idles = 0;
  std::vector<int> clockWaits;  // the seconds each clock wait was for
  int bells = 0;
  int printerChecks = 0;
  std::string printerMissing;  // when set, the check fails with this line
  std::vector<std::pair<Device, std::size_t>> steps;
  std::vector<std::string> jobs;
};

// Thrown where a real backend would end the run, so that a test can catch the ending.
struct LostTerminalEnd {};

class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(Record& record) : record_(record) {}
  // Keeps a copy of the grid, so earlier frames can still be checked after later drawing. Spans
  // arrive counted from 0 and are stored from 1: a span 9 to 10 becomes 10 to 11, which leaves 0,0
  // free to mean an unchanged row.
  void present(const Frame& frame) override {
    Shown shown{{}, frame.cursorRow, frame.cursorColumn, frame.shape, frame.grid};
    for (int r = 0; r < kRows; ++r) {
      const DirtySpan& span = frame.dirty[r];
      shown.spans.push_back(span.empty() ? std::pair{0, 0}
                                         : std::pair{span.first + 1, span.last + 1});
    }
    record_.frames.push_back(shown);
  }
  std::optional<TerminalInput> takeInput() override {
    if (record_.inputs.empty()) return std::nullopt;
    TerminalInput input = record_.inputs.front();
    record_.inputs.erase(record_.inputs.begin());
    return input;
  }
  // Both waits only take a note and return at once, so no test blocks or depends on real time.
  void waitForInput() override { ++record_.idles; }
  void waitForClockSeconds(int seconds) override { record_.clockWaits.push_back(seconds); }
  bool terminalLost() const override { return record_.lost; }
  bool hasKeyboard() const override { return true; }
  [[noreturn]] void endForLostTerminal() override { throw LostTerminalEnd{}; }
  void bell() override { ++record_.bells; }
  std::string timeOfDay() override { return "09:30:00"; }
  void checkPrinter() override {
    // Counted before the failure is thrown, so a check that fails counts as well.
    ++record_.printerChecks;
    if (!record_.printerMissing.empty()) throw ProgramFailure("no spooler", record_.printerMissing);
  }
  void submitPrintJob(const std::string& bytes) override { record_.jobs.push_back(bytes); }
  void chain(const std::string&) override { throw DeviceFailure("cannot start"); }
  // Must not return, so it throws a plain int.
  [[noreturn]] void exitProgram(int, const std::string&) override { throw 0; }

 private:
  Record& record_;
};

// Each device step as it begins, with how many frames had been shown by then.
class RecordingSteps final : public StepHook {
 public:
  explicit RecordingSteps(Record& record) : record_(record) {}
  void beforeStep(Device device) override {
    // The frame count at this moment is what proves order: a frame shown after the step began
    // would not be in it.
    record_.steps.push_back({device, record_.frames.size()});
  }

 private:
  Record& record_;
};

class ConsoleCore : public ::testing::Test {
 protected:
  ConsoleCore()
      : console_(makeCoreConsole(std::make_unique<RecordingBackend>(record_),
                                 std::make_unique<Channels>(steps_), steps_)) {}
  // Shows the first frame and forgets it, so that a test sees only what it changes.
  void showFirstFrame() {
    console_->idle();
    record_.frames.clear();
  }

  // The rows with changed columns in the last frame: row, first column, last column.
  std::vector<std::vector<int>> changedRows() const {
    // Reads the newest frame, so at least one must have been recorded since the list was last
    // cleared.
    std::vector<std::vector<int>> rows;
    const Shown& frame = record_.frames.back();
    for (int r = 0; r < kRows; ++r) {
      if (frame.spans[r].first != 0)
        rows.push_back({r + 1, frame.spans[r].first, frame.spans[r].second});
    }
    return rows;
  }

  // Declaration order matters: steps_ and the backend refer to record_, so it comes first, and
  // console_ comes last so that it is destroyed before what it uses.
  Record record_;
  RecordingSteps steps_{record_};
  std::unique_ptr<Console> console_;
};

TEST_F(ConsoleCore, IdleShowsOnlyWhatChanged) {
  // The first frame shows every cell.
  console_->idle();
  ASSERT_EQ(record_.frames.size(), 1u);
  EXPECT_EQ(changedRows().size(), 25u);
  EXPECT_EQ(changedRows()[24], (std::vector<int>{25, 1, 80}));
  EXPECT_TRUE(record_.frames.back().shape.hidden);
  console_->idle();
  EXPECT_EQ(record_.frames.size(), 1u);
  // The second idle sends no frame but still waits, so idles counts both calls.
  EXPECT_EQ(record_.idles, 2);

  console_->locate(3, 10);
  console_->write("AB");
  console_->locate(7, 79);
  console_->write("C");
  console_->idle();
  ASSERT_EQ(record_.frames.size(), 2u);
  // AB from column 10 fills 10 and 11. C at 79 leaves the cursor at 80, as the next checks show.
  EXPECT_EQ(changedRows(), (std::vector<std::vector<int>>{{3, 10, 11}, {7, 79, 79}}));
  EXPECT_EQ(record_.frames.back().row, 7);
  EXPECT_EQ(record_.frames.back().column, 80);
  EXPECT_EQ(record_.frames.back().grid.at(3, 10).ch, 'A');

  console_->idle();
  EXPECT_EQ(record_.frames.size(), 2u);
  EXPECT_EQ(record_.idles, 4);
}

TEST_F(ConsoleCore, MovingAHighlightSendsOnlyItsCells) {
  showFirstFrame();
  console_->locate(22, 10);
  console_->write("1=YES");
  console_->locate(22, 20);
  console_->write("2=NO");
  console_->idle();
  // The highlight moves from the first choice to the second: same characters, new colours.
  console_->locate(22, 10);
  console_->write("1=YES");  // unchanged cells are not sent again
  console_->setColour(0, 7);
  console_->locate(22, 20);
  console_->write("2=NO");
  console_->idle();
  ASSERT_EQ(record_.frames.size(), 2u);
  // Four characters from column 20 end at 23. The rewritten first choice adds no span because its
  // characters and colours are the same.
  EXPECT_EQ(changedRows(), (std::vector<std::vector<int>>{{22, 20, 23}}));
}

TEST_F(ConsoleCore, CursorMovesAndShapesAreShownToo) {
  showFirstFrame();
  console_->locate(5, 5);
  console_->idle();
  ASSERT_EQ(record_.frames.size(), 1u);
  // A frame can carry a cursor move alone, with every span empty.
  EXPECT_TRUE(changedRows().empty());
  EXPECT_EQ(record_.frames.back().row, 5);

  int bh = 0, dh = 0, dl = 0, ch = 6, cl = 7, al = 0, ah = 1;
  console_->videoBiosCall(bh, dh, dl, ch, cl, al, ah);
  console_->idle();
  ASSERT_EQ(record_.frames.size(), 2u);
  EXPECT_EQ(record_.frames.back().shape, (CursorShape{6, 7, false}));

  console_->locate(5, 5);  // where it already is
  console_->videoBiosCall(bh, dh, dl, ch, cl, al, ah);
  console_->idle();
  EXPECT_EQ(record_.frames.size(), 2u);
}

TEST_F(ConsoleCore, ScrollingMarksTheWindow) {
  showFirstFrame();
  console_->locate(2, 2);
  console_->write("X");
  console_->idle();
  // Scrolls a window down one line. The corners count from 0, so rows 1 to 3 and columns 1 to 6
  // are rows 2 to 4 and columns 2 to 7 on the screen.
  int bh = 0, dh = 3, dl = 6, ch = 1, cl = 1, al = 1, ah = 7;
  console_->videoBiosCall(bh, dh, dl, ch, cl, al, ah);
  console_->idle();
  // Row 2 loses the X (now blank in attribute 0); row 3 gets it.
  EXPECT_EQ(changedRows(), (std::vector<std::vector<int>>{{2, 2, 7}, {3, 2, 2}}));
}

TEST_F(ConsoleCore, ThePrinterIsCheckedOncePerJob) {
  console_->write(kPrinter, "A");
  console_->writeLine(kPrinter, "B");
  EXPECT_EQ(record_.printerChecks, 1);
  console_->endPrintJob();
  console_->write(kPrinter, "C");
  console_->endPrintJob();
  EXPECT_EQ(record_.printerChecks, 2);
  // Both writes before endPrintJob land in one job; only writeLine adds the line end.
  EXPECT_EQ(record_.jobs, (std::vector<std::string>{"AB\r\n", "C"}));
}

TEST_F(ConsoleCore, APrinterCheckThatFailsGivesTheSpoolerMessageUntilTheNextTry) {
  record_.printerMissing = "lp not found";
  EXPECT_THROW(console_->write(kPrinter, "A"), DeviceFailure);
  EXPECT_EQ(console_->spoolerMessage(), "lp not found");
  record_.printerMissing.clear();
  console_->write(kPrinter, "A");  // the step again
  EXPECT_EQ(console_->spoolerMessage(), "");
  console_->endPrintJob();
  EXPECT_EQ(record_.printerChecks, 2);
  // The refused A left nothing behind in the job, or the retry would have made it AA.
  EXPECT_EQ(record_.jobs, (std::vector<std::string>{"A"}));
}

TEST_F(ConsoleCore, TheClockWaitShowsTheScreenFirstAndWaitsWhateverIsQueued) {
  showFirstFrame();
  record_.inputs.push_back({"x", false});
  console_->locate(4, 4);
  console_->write("Z");
  console_->awaitClockSeconds(17);
  ASSERT_EQ(record_.frames.size(), 1u);
  EXPECT_EQ(changedRows(), (std::vector<std::vector<int>>{{4, 4, 4}}));
  EXPECT_EQ(record_.clockWaits, std::vector<int>{17});
  EXPECT_EQ(console_->pollKey(), "x");  // the key stays queued for the next dialog
}

TEST_F(ConsoleCore, APasteIsTypedOnlyWhileATextFieldReadsKeys) {
  // The literal is split after \x7f because a C directly behind it would be read as another hex
  // digit. The true marks the input as a paste.
  record_.inputs = {{"AB\r\n\x1b[C\x7f"
                     "C",
                     true},
                    {"1", false}};
  console_->setPasteTyping(true);
  std::string typed;
  for (std::string key = console_->pollKey(); !key.empty(); key = console_->pollKey()) {
    typed += key + "|";
  }
  // The line end, escape and delete characters are dropped, so the pasted cursor sequence arrives
  // as the plain characters [ and C, not as one key.
  EXPECT_EQ(typed, "A|B|[|C|C|1|");
  EXPECT_EQ(record_.bells, 0);

  record_.inputs = {{"2", false}, {"3\r", true}, {"4", false}};
  console_->setPasteTyping(false);
  EXPECT_EQ(console_->pollKey(), "2");
  EXPECT_EQ(console_->pollKey(), "4");  // the paste went with one bell
  EXPECT_EQ(record_.bells, 1);
  EXPECT_EQ(console_->pollKey(), "");
}

TEST_F(ConsoleCore, ALostTerminalEndsTheRunFromAnyWait) {
  record_.lost = true;
  EXPECT_THROW(console_->idle(), LostTerminalEnd);
  EXPECT_THROW(console_->awaitClockSeconds(0), LostTerminalEnd);
  EXPECT_THROW(console_->pollKey(), LostTerminalEnd);
}

// A message written just before a device step that may wait on a slow disk or spooler is on the
// terminal when the step begins: a slow disk or spooler never hides what the program is doing.
// Reading and writing a file already open, and closing one that was read, show nothing: what
// they change goes out with the next wait, so that a page drawn from a file reaches the
// terminal in one update. Nothing is sent when nothing changed.
TEST_F(ConsoleCore, TheScreenIsShownBeforeEachStepThatMayWait) {
  const test::TempDir temp("zelk-show");
  const std::string directory = temp.string();
  const std::string text = directory + "/HEADINGS.SAD";
  const std::string records = directory + "/YOURDATA.RAD";
  struct Case {
    const char* what;
    Device device;
    bool shows;  // the screen goes out before the step begins; otherwise at the next wait
    std::function<void()> step;
  };
  const Case cases[] = {
      {"open for writing", Device::OpenWrite, true,
       [&] { console_->openFile(text, FileMode::TextOutput, 3); }},
      {"write a text item", Device::WriteText, false,
       [&] { console_->writeLine(channelTarget(3), "NAME"); }},
      {"close a file written", Device::Close, true, [&] { console_->closeFile(3); }},
      {"open for reading", Device::OpenRead, true,
       [&] { console_->openFile(text, FileMode::TextInput, 1); }},
      {"read", Device::Read, false, [&] { console_->readLine(1); }},
      {"close a file read", Device::Close, false, [&] { console_->closeFile(1); }},
      {"open records", Device::OpenRecords, true,
       [&] { console_->openFile(records, FileMode::Records, 5, 4); }},
      {"put a record", Device::PutRecord, false,
       [&] {
         console_->defineRecord(5, {4});
         console_->putRecord(5, 1);
       }},
      {"close all", Device::Close, true, [&] { console_->closeAll(); }},
      {"make a directory", Device::MakeDirectory, true,
       [&] { console_->makeDirectory(directory + "/NEW"); }},
      {"print", Device::PrinterWrite, true, [&] { console_->writeLine(kPrinter, "REPORT"); }},
      {"hand the job to the spooler", Device::PrinterEndJob, true,
       [&] { console_->endPrintJob(); }},
  };
  showFirstFrame();
  int column = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console_->locate(10, column);
    console_->write("*");
    record_.steps.clear();
    const std::size_t framesBefore = record_.frames.size();
    c.step();
    auto step = std::find_if(record_.steps.begin(), record_.steps.end(),
                             [&](const auto& s) { return s.first == c.device; });
    ASSERT_NE(step, record_.steps.end());
    if (c.shows) {
      ASSERT_EQ(step->second, framesBefore + 1) << "one frame, shown before the step began";
    } else {
      ASSERT_EQ(record_.frames.size(), framesBefore) << "a frame shown during the step";
      console_->idle();
      ASSERT_EQ(record_.frames.size(), framesBefore + 1) << "the change shown at the next wait";
    }
    EXPECT_EQ(record_.frames[framesBefore].grid.at(10, column).ch, '*');
    ++column;
  }
  const std::size_t frames = record_.frames.size();
  console_->openFile(text, FileMode::TextInput, 1);
  console_->closeFile(1);
  EXPECT_EQ(record_.frames.size(), frames);
}

TEST_F(ConsoleCore, KeysClockAndChainComeFromTheBackend) {
  EXPECT_EQ(console_->pollKey(), "");
  EXPECT_EQ(console_->timeOfDay(), "09:30:00");
  EXPECT_THROW(console_->chain("START"), DeviceFailure);
}

}  // namespace
}  // namespace zelk::detail
