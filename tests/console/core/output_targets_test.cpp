// Output items on the printer and in a text file, the print job and the step boundaries.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/headless_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {
namespace {

// Sends one fixed sequence of items to the printer and to a file channel and compares both
// results, byte for byte, with the same expected text, so the two targets must lay items out
// alike. Printed text reaches the headless printer only when the job is ended, and file text is
// read back after its channel is closed. The later tests inject device failures into guarded steps
// and check that a repeated step leaves its text once and that a job refused by the printer is not
// lost.
class OutputTargets : public HeadlessTest {
 protected:
  std::string path(const std::string& name) const { return directory_.string() + "/" + name; }
  static std::string contents(const std::string& file) {
    // Binary mode keeps "\r\n" as it was written, so the line ends are compared too.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Every kind of item, as a report line would use them.
  void writeItems(OutputTarget target) {
    console_.write(target, "AB");
    // Zones start every 14 columns: "AB" ends in column 2, so 12 blanks lead to column 15; "-7 "
    // ends in column 17, so 11 blanks lead to column 29.
    console_.nextZone(target);
    console_.writeNumber(target, -7);
    console_.nextZone(target);
    console_.writeNumber(target, 12);
    console_.endLine(target);
    console_.writeLine(target, "LINE");
    console_.write(target, std::string(50, 'n'));
    // The 50 characters leave the column at 51, already past 42, so the tab ends the line first
    // and then writes 41 blanks.
    console_.tabTo(target, 42);
    console_.writeFormatted(target, "###_. ", 7);
    console_.tabTo(target, 60);
    console_.write(target, "\f");
    console_.endLine(target);
    // No fit rule and no line width: nothing moves to another line.
    console_.write(target, std::string(69, 'x'));
    // 69 and 20 characters leave the column at 90. Zones go on past column 80 here, so the next
    // one starts at 99, after 9 blanks.
    console_.write(target, std::string(20, 'y'));
    console_.nextZone(target);
    console_.write(target, "|");
    console_.endLine(target);
  }
  const std::string expected_ = "AB" + blanks(12) + "-7 " + blanks(11) + " 12 \r\n" + "LINE\r\n" +
                                std::string(50, 'n') + "\r\n" + blanks(41) + "  7. " + blanks(13) +
                                "\f\r\n" + std::string(69, 'x') + std::string(20, 'y') + blanks(9) +
                                "|\r\n";

  test::TempDir directory_{"console-output"};
};

TEST_F(OutputTargets, ItemsOnThePrinter) {
  writeItems(kPrinter);
  EXPECT_EQ(headless_->printed(), "");  // held until the job ends
  console_.endPrintJob();
  EXPECT_EQ(headless_->printed(), expected_);
  EXPECT_EQ(headless_->printJobs(), 1);
  // Printing must leave the screen alone.
  EXPECT_EQ(row(1), blanks(80));
}

TEST_F(OutputTargets, ItemsInATextFile) {
  console_.openFile(path("REPORT.TXT"), FileMode::TextOutput, 3);
  writeItems(channelTarget(3));
  console_.closeFile(3);
  EXPECT_EQ(contents(path("REPORT.TXT")), expected_);
  EXPECT_EQ(headless_->printJobs(), 0);
}

TEST_F(OutputTargets, ChannelNumbersOutsideOneToFifteenFail) {
  // 0 and 16 are the nearest numbers on either side of the valid range.
  for (int channel : {0, 16, -3}) {
    EXPECT_THROW(console_.write(channelTarget(channel), "x"), DeviceFailure) << channel;
    EXPECT_THROW(console_.openFile(path("A.TXT"), FileMode::TextOutput, channel), DeviceFailure)
        << channel;
    EXPECT_THROW(console_.closeFile(channel), DeviceFailure) << channel;
  }
}

TEST_F(OutputTargets, EachJobCountsItsOwnColumns) {
  console_.write(kPrinter, "1234");
  console_.endPrintJob();
  // The new job starts at column 1, so five blanks come before the X. Had the column carried over
  // from "1234", there would be only one.
  console_.tabTo(kPrinter, 6);
  console_.write(kPrinter, "X");
  console_.endPrintJob();
  EXPECT_EQ(headless_->printed(), "1234     X");
  EXPECT_EQ(headless_->printJobs(), 2);
}

TEST_F(OutputTargets, EndingNoJobHandsOverNothing) {
  console_.endPrintJob();
  EXPECT_EQ(headless_->printJobs(), 0);
  EXPECT_EQ(headless_->uses(Device::PrinterEndJob), 0);
}

TEST_F(OutputTargets, AJobThatCannotBeHandedOverIsKeptWhole) {
  const TrapScope retry(console_, [] {});  // every failed step is performed again
  for (int line = 1; line <= 3; ++line) {
    // Each line is a guarded step of its own, so all three are finished before the job is handed
    // over.
    guardedStep(console_, [&] { console_.writeLine(kPrinter, "LINE " + std::to_string(line)); });
  }
  // The first two hand-overs fail and the third succeeds, which makes three uses of the device but
  // one job.
  headless_->failAt(Device::PrinterEndJob, 1, 2);
  guardedStep(console_, [&] { console_.endPrintJob(); });
  EXPECT_EQ(headless_->printed(), "LINE 1\r\nLINE 2\r\nLINE 3\r\n");
  EXPECT_EQ(headless_->printJobs(), 1);
  EXPECT_EQ(headless_->uses(Device::PrinterEndJob), 3);
}

TEST_F(OutputTargets, AFailedPrintingStepPerformedAgainPrintsOnce) {
  const TrapScope retry(console_, [] {});  // every failed step is performed again
  console_.writeLine(kPrinter, "TITLE");
  // Counted from here, "A" is the first write, the tab the second and the number the third. The
  // failure therefore comes when part of the step is already out, and both that text and the
  // column must go back before the repeat.
  headless_->failAt(Device::PrinterWrite, 3);
  guardedStep(console_, [&] {
    console_.write(kPrinter, "A");
    console_.tabTo(kPrinter, 10);
    console_.writeNumber(kPrinter, 5);  // fails the first time
    console_.endLine(kPrinter);
  });
  console_.endPrintJob();
  EXPECT_EQ(headless_->printed(), "TITLE\r\nA" + blanks(8) + " 5 \r\n");
}

TEST_F(OutputTargets, AFailedFileStepPerformedAgainWritesOnce) {
  const TrapScope retry(console_, [] {});  // every failed step is performed again
  console_.openFile(path("KEY.SAD"), FileMode::TextOutput, 3);
  console_.writeLine(channelTarget(3), "FIRST");
  const int before = headless_->uses(Device::WriteText);
  // The number is the first write from here and the zone change the second, so the first " 1 "
  // must not stay in the file when the step runs again.
  headless_->failAt(Device::WriteText, 2);
  int attempts = 0;
  guardedStep(console_, [&] {
    ++attempts;
    console_.writeNumber(channelTarget(3), 1);
    console_.nextZone(channelTarget(3));  // fails the first time
    console_.writeNumber(channelTarget(3), 2);
    console_.endLine(channelTarget(3));
  });
  console_.closeFile(3);
  EXPECT_EQ(attempts, 2);
  EXPECT_GT(headless_->uses(Device::WriteText), before);
  EXPECT_EQ(contents(path("KEY.SAD")), "FIRST\r\n 1 " + blanks(11) + " 2 \r\n");
}

}  // namespace
}  // namespace zelk::test
