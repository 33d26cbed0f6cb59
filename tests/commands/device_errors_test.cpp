// The device error dialog: its question and choices on row 23, RETRY and ABORT, and the trap
// handler built on it.
#include <optional>
#include <string>

#include "commands/commands_internal.hpp"
#include "dialogs/dialogs_fixture.hpp"

namespace zelk::test {
namespace {

struct DialogCase {
  DeviceKind device;
  std::string line;  // row 23 from `column` on
  int column;
  int retryColumn;
};

class DeviceDialogTest : public DialogsParamTest<DialogCase> {
 protected:
  // Asks the dialog with the keys typed; true when it returned (RETRY).
  bool ask(const std::string& keys) {
    h().typeKeys(keys);
    try {
      askRetryOrAbort(ui(), GetParam().device);
      return true;
    } catch (const ProgramEnded& end) {
      ended = end;
    }
    return false;
  }
  std::optional<ProgramEnded> ended;
};

TEST_P(DeviceDialogTest, ShowsTheQuestionAndBothChoicesOnRow23) {
  const DialogCase& c = GetParam();
  fillPattern();
  std::string shown;
  h().onKey([&](const std::string&) { shown = rowText(23); });

  ASSERT_TRUE(ask("1"));

  std::string expected = patternRow(23);
  expected.replace(1, 78, std::string(78, ' '));
  expected.replace(static_cast<std::size_t>(c.column - 1), c.line.size(), c.line);
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(attrsAre(23, c.column, c.retryColumn - 1, attr(7, 0)));
  EXPECT_TRUE(attrsAre(23, c.retryColumn, c.retryColumn + 6, attr(0, 7)));  // "1=RETRY"
  const int end = c.column + static_cast<int>(c.line.size());
  EXPECT_TRUE(attrsAre(23, c.retryColumn + 7, end - 1, attr(7, 0)));
  // The work area and the divider stay as they were; no bell.
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(rowText(row), patternRow(row)) << "row " << row;
  EXPECT_EQ(h().beeps(), 0);
}

TEST_P(DeviceDialogTest, RetryByItsDigitOrByReturnOnTheHighlight) {
  EXPECT_TRUE(ask("1"));
  EXPECT_TRUE(ask("\r"));
  EXPECT_FALSE(ended.has_value());
  EXPECT_EQ(h().queuedKeys(), 0);
}

TEST_P(DeviceDialogTest, AbortStartsTheLauncher) {
  EXPECT_FALSE(ask("2"));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->chainedTo, "START");
}

TEST_P(DeviceDialogTest, AbortByReturnAfterMovingTheHighlight) {
  EXPECT_FALSE(ask(extendedKey(scan::kRight) + "\r"));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->chainedTo, "START");
}

TEST_P(DeviceDialogTest, AbortWithoutALauncherEndsWithExitCodeOne) {
  h().failAt(Device::Chain);
  EXPECT_FALSE(ask("2"));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->chainedTo, "");
  EXPECT_EQ(ended->exitCode, 1);
}

TEST_P(DeviceDialogTest, OnlyThePrinterDialogShowsTheSpoolersMessage) {
  // A handover that failed with the spooler's message, as the failed step of the printer phase.
  h().setSpoolerMessage("lp: No default destination");
  h().failAt(Device::PrinterEndJob);
  con().write(kPrinter, "job");
  EXPECT_THROW(con().endPrintJob(), DeviceFailure);
  ASSERT_EQ(con().spoolerMessage(), "lp: No default destination");
  std::string row24;
  h().onKey([&](const std::string&) { row24 = rowText(24); });

  ASSERT_TRUE(ask("1"));

  // 26 characters from column 28 for the printer; nothing for the disk.
  const std::string expected = GetParam().device == DeviceKind::Printer
                                   ? std::string(26, ' ') + "lp: No default destination"
                                   : "";
  EXPECT_EQ(con().trimRight(row24.substr(1, 78)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceDialogTest,
    ::testing::Values(
        // 11 + 1 + 7 + 2 + 15 = 36 characters: one blank behind the question, from column 23.
        DialogCase{DeviceKind::Disk, "DISK ERROR: 1=RETRY  2=ABORT PROGRAM", 23, 35},
        // 14 + 1 + 24 is odd: two blanks behind the question, 40 characters from column 21.
        DialogCase{DeviceKind::Printer, "PRINTER ERROR:  1=RETRY  2=ABORT PROGRAM", 21, 37}),
    [](const auto& param) {
      return std::string(param.param.device == DeviceKind::Disk ? "Disk" : "Printer");
    });

// ---- The handler in a guarded step.

class RetryHandlerTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    diskErrors_.emplace(con(), retryOrAbortHandler(ui(), DeviceKind::Disk));
  }
  void TearDown() override {
    diskErrors_.reset();
    DialogsTest::TearDown();
  }
  // One step that opens a file that is not there: it fails every time it is tried.
  void failingStep() {
    guardedStep(con(), [&] {
      ++attempts;
      con().openFile("/nonexistent-zelk-dir/KEY.SAD", FileMode::TextInput, 1);
    });
  }
  int attempts = 0;
  std::optional<TrapScope> diskErrors_;
};

TEST_F(RetryHandlerTest, RetryPerformsTheStepAgainUntilItSucceeds) {
  h().failAt(Device::OpenWrite, 1, 2);
  h().typeKeys("1\r");
  const std::string name = ::testing::TempDir() + "zelk-retry-handler.txt";
  guardedStep(con(), [&] { con().openFile(name, FileMode::TextOutput, 3); });
  // Two failures, each answered in the dialog, then the open.
  EXPECT_EQ(h().uses(Device::OpenWrite), 3);
  EXPECT_EQ(h().queuedKeys(), 0);
  EXPECT_EQ(textAt(23, 23, 11), "DISK ERROR:");
  con().closeAll();  // the unclosed text file is discarded
}

TEST_F(RetryHandlerTest, AbortEndsTheRunFromTheFailedStep) {
  h().typeKeys("12");
  try {
    failingStep();
    FAIL() << "the step returned";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.chainedTo, "START");
  }
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace zelk::test
