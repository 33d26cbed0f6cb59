// The Write command on the headless console, each test in a fresh current directory: the screens
// at each key and each message pause, and every file it leaves, byte for byte.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "commands/commands_internal.hpp"
#include "console/headless/headless.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/fields.hpp"
#include "support/pause_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/unhandled_failure.hpp"

namespace zelk {
namespace {

using test::CaseName;
using test::presetTable;
using test::stringField;
using test::testName;

namespace fs = std::filesystem;
using test::aFailureEndsTheRun;
using test::PauseWatcher;
using test::Snapshot;

constexpr int kText = 11;  // a TextColour other than the usual 7, so that its use shows
const std::string kBlankRow(80, ' ');

std::string sp(int count) {
  return std::string(static_cast<std::size_t>(count), ' ');
}
std::string box(int code) {
  return std::string(1, static_cast<char>(code));
}

// An 80-column row of blanks with each text at its column (counted from 1).
std::string rowWith(const std::vector<std::pair<int, std::string>>& texts) {
  std::string row = kBlankRow;
  for (const auto& [column, text] : texts) {
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  }
  return row;
}

// Whether row 23 shows the menu chooser's line: the question, one or two blanks, the choices.
bool showsMenu(const Snapshot& shot, const std::string& question, const std::string& choices) {
  const std::string row = shot.row(23);
  return row.find(question + " " + choices) != std::string::npos ||
         row.find(question + "  " + choices) != std::string::npos;
}
bool showsDiskError(const Snapshot& shot) {
  return showsMenu(shot, "DISK ERROR:", "1=RETRY  2=ABORT PROGRAM");
}

// Two string fields of 5 and 3 bytes, the first indexed when asked: record length 8.
FieldTable smallTable(bool indexed) {
  FieldTable table;
  table.append(stringField("NAME", 5, indexed ? Unique : NotIndexed));
  table.append(stringField("CITY", 3));
  if (indexed) table.indexedCount = 1;
  return table;
}

// A loaded definition whose lengths add up to the given total, in fields of at most 20000 bytes.
FieldTable loadedTable(int totalLength) {
  FieldTable table;
  int serial = 0;
  while (totalLength > 0) {
    const int length = totalLength > 20000 ? 20000 : totalLength;
    table.appendLoaded(FieldEntry{"F" + std::to_string(serial + 1), String,
                                  static_cast<std::int16_t>(length), 0,
                                  static_cast<std::int16_t>(serial + 1)});
    ++serial;
    table.lastSerial = serial;
    table.bytesUsed += length;
    totalLength -= length;
  }
  return table;
}

// The preset definition's files, worked out from the file layouts.
const std::string kPresetHeadings =
    "ORG. NAME\r\nCONTACT\r\nTITLE\r\nADDRESS\r\nCITY\r\nSTATE/PROVINCE\r\nPOSTAL CODE\r\n"
    "PHONE\r\nMAIL CODE 1\r\nMAIL CODE 2\r\nMAIL CODE 3\r\n";
// One line per field: sign and digits from columns 1, 15, 29 and 43, a blank after the serial.
// clang-format off
const std::string kPresetKey =
    " 1" + sp(12) + " 35" + sp(11) + " 0" + sp(12) + " 1 \r\n" +
    " 1" + sp(12) + " 25" + sp(11) + " 0" + sp(12) + " 2 \r\n" +
    " 1" + sp(12) + " 20" + sp(11) + " 0" + sp(12) + " 3 \r\n" +
    " 1" + sp(12) + " 30" + sp(11) + " 0" + sp(12) + " 4 \r\n" +
    " 1" + sp(12) + " 20" + sp(11) + " 0" + sp(12) + " 5 \r\n" +
    " 1" + sp(12) + " 2" + sp(12) + " 0" + sp(12) + " 6 \r\n" +
    " 1" + sp(12) + " 10" + sp(11) + " 0" + sp(12) + " 7 \r\n" +
    " 1" + sp(12) + " 17" + sp(11) + " 0" + sp(12) + " 8 \r\n" +
    " 1" + sp(12) + " 35" + sp(11) + " 0" + sp(12) + " 9 \r\n" +
    " 1" + sp(12) + " 35" + sp(11) + " 0" + sp(12) + " 10 \r\n" +
    " 1" + sp(12) + " 35" + sp(11) + " 0" + sp(12) + " 11 \r\n";
// clang-format on
const std::string kMailingDescription = "\"MAILING LIST" + sp(23) + "\"\r\n";

// clang-format off
const std::string kSmallKey =
    " 1" + sp(12) + " 5" + sp(12) + " 1" + sp(12) + " 1 \r\n" +
    " 1" + sp(12) + " 3" + sp(12) + " 0" + sp(12) + " 2 \r\n";
// clang-format on

// The small indexed definition's files, with the description "CITY LIST" and 3 records.
const std::map<std::string, std::string> kSmallFiles = {
    {"CITYNAME.SAD", "\"CITY LIST" + sp(26) + "\"\r\n"},
    {"HEADINGS.SAD", "NAME\r\nCITY\r\n"},
    {"KEY.SAD", kSmallKey},
    {"CTRLFILE.RAD", std::string(6, '\0')},
    {"FILEINDX.RAD", std::string(30, '\0')},
    {"YOURDATA.RAD", std::string(24, ' ')},
};
const std::set<std::string> kDefinitionFiles = {"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"};

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry of a directory, hidden ones included; empty when it does not exist.
std::set<std::string> entriesOf(const fs::path& directory) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string describe(const std::set<std::string>& names) {
  std::string text = "{";
  for (const auto& name : names) text += " " + name;
  return text + " }";
}

// How a run of the command ended.
struct Outcome {
  std::optional<EditorStep> returned;
  std::optional<ProgramEnded> ended;
  bool scriptEnded = false;
};

class WriteCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.emplace("write-command");
    headless_ = makeHeadless();
    watcher_ =
        std::make_unique<PauseWatcher>(headless_->console(), [this] { return headless_->beeps(); });
    ui_ = std::make_unique<Ui>(*watcher_);
    ui_->textColour = kText;
    headless_->onKey([this](const std::string&) { keepScreen(); });
  }
  void TearDown() override {
    if (HasFailure() && headless_) std::cout << headless_->dump() << std::flush;
    work_.reset();
  }

  void keepScreen() { keys.push_back(Snapshot{headless_->console().grid(), headless_->beeps()}); }

  // Runs each act once, in turn, as the first key is taken while row 23 shows its question:
  // another process acting between two keys.
  using Act = std::pair<std::string, std::function<void()>>;
  void atQuestions(std::vector<Act> acts) {
    headless_->onKey([this, acts = std::move(acts),
                      next = std::size_t{0}](const std::string&) mutable {
      keepScreen();
      if (next < acts.size() && keys.back().row(23).find(acts[next].first) != std::string::npos) {
        acts[next++].second();
      }
    });
  }
  void atTheReservation(std::function<void()> act) {
    atQuestions({{"RESERVE DISK SPACE NOW?", std::move(act)}});
  }

  // Runs the Write command as the editor calls it, on the typed keys.
  Outcome run(FieldTable& table, const std::string& typed) {
    headless_->typeKeys(typed);
    Outcome outcome;
    try {
      outcome.returned = writeCommand(*ui_, table, view_, place_);
    } catch (const ProgramEnded& end) {
      outcome.ended = end;
    } catch (const ScriptEnded&) {
      outcome.scriptEnded = true;
    }
    return outcome;
  }

  static void expectStarted(const Outcome& outcome) {
    ASSERT_TRUE(outcome.ended.has_value()) << "the run did not end";
    EXPECT_EQ(outcome.ended->chainedTo, "START");
    EXPECT_EQ(outcome.ended->exitCode, 0);
  }

  // The files of a directory below the current one, exactly these and with these bytes.
  static void expectFiles(const std::string& directory,
                          const std::map<std::string, std::string>& expected) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : expected) names.insert(name);
    EXPECT_EQ(entriesOf(directory), names)
        << "in " << directory << ": " << describe(entriesOf(directory));
    for (const auto& [name, bytes] : expected) {
      const std::string found = readBytes(fs::path(directory) / name);
      EXPECT_EQ(found.size(), bytes.size()) << name;
      EXPECT_TRUE(found == bytes) << name << " differs from what was expected";
    }
  }

  std::unique_ptr<Headless> headless_;
  std::unique_ptr<PauseWatcher> watcher_;
  std::unique_ptr<Ui> ui_;
  EditorView view_;
  DefinitionPlace place_;
  std::vector<Snapshot> keys;  // the screen as each key was taken
  std::optional<test::WorkDir> work_;
};

// ---- A whole write: the definition files and the padded record files.

TEST_F(WriteCommandTest, PresetWithAHundredRecordsLeavesEveryFileByteForByte) {
  FieldTable table = presetTable();
  const Outcome outcome = run(table,
                              "1"
                              "DATA\r"
                              "MAILING LIST\r"
                              "1"
                              "100\r");
  expectStarted(outcome);
  EXPECT_EQ(place_.definitionDir, "DATA");
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"DATA"});
  expectFiles("DATA", {{"CITYNAME.SAD", kMailingDescription},
                       {"HEADINGS.SAD", kPresetHeadings},
                       {"KEY.SAD", kPresetKey},
                       {"CTRLFILE.RAD", std::string(200, '\0')},
                       {"YOURDATA.RAD", std::string(26400, ' ')}});
  EXPECT_EQ(readBytes("DATA/CITYNAME.SAD").size(), 39U);

  // The run ends with the main file's message and the wait line still showing.
  const Grid& grid = headless_->console().grid();
  EXPECT_EQ(grid.rowText(13), rowWith({{28, "PADDING THE NEW MAIN  FILE"}}));
  EXPECT_EQ(grid.rowText(23), rowWith({{33, "PLEASE WAIT...."}}));
  for (int r : {2, 7, 10, 12, 14, 16, 20, 22, 24}) EXPECT_EQ(grid.rowText(r), kBlankRow) << r;
  EXPECT_EQ(grid.at(13, 28).attr, kText);
  EXPECT_EQ(grid.at(23, 33).attr, kText);
}

TEST_F(WriteCommandTest, ScreensOfTheInstructionsThePromptAndTheReservation) {
  FieldTable table = presetTable();
  run(table,
      "1"
      "DATA\r"
      "D\r"
      "1"
      "7\r");
  ASSERT_EQ(keys.size(), 11U);

  const Snapshot& question = keys[0];
  EXPECT_TRUE(showsMenu(question, "RECORD THE DATAFILE TO DISK?", "1=YES  2=NO"))
      << question.dump();

  // At the first letter of the name: the instructions and the empty field of 8 characters.
  const Snapshot& prompt = keys[1];
  const std::pair<int, const char*> instructions[] = {
      {7, "IF YOU LOADED FROM A FLOPY REMOVE THE PROGRAM DISK,  AND PLACE THE"},
      {10, "DISK TO HOLD THE NEW DATAFILE IN THE SAME DRIVE.  A DIRECTORY WILL"},
      {13, "BE MADE TO HOLD THE NEW DATAFILE. THE USER SUPPLIES A NAME FOR IT."},
      {16, "EXAMPLES OF VALID DIRECTORY NAMES:  INVNTORY   CUSTOMRS   EMPLFILE"}};
  for (const auto& [row, text] : instructions) {
    EXPECT_EQ(prompt.row(row), rowWith({{8, text}})) << prompt.dump();
    EXPECT_EQ(prompt.attr(row, 8), kText);
    EXPECT_EQ(prompt.attr(row, 73), kText);
  }
  for (int r : {2, 6, 8, 9, 11, 12, 14, 15, 17, 20}) EXPECT_EQ(prompt.row(r), kBlankRow) << r;
  EXPECT_EQ(prompt.row(22), rowWith({{45, box(201) + std::string(8, '\xCD') + box(187)}}));
  EXPECT_EQ(prompt.row(23),
            rowWith({{24, "ENTER DIRECTORY NAME:"}, {45, box(186)}, {54, box(186)}}));
  EXPECT_EQ(prompt.attr(23, 24), kText);
  EXPECT_EQ(prompt.attr(23, 45), 12);

  // At the reservation question the work area holds its one line.
  const Snapshot& reserve = keys[8];
  EXPECT_EQ(reserve.row(13), rowWith({{18, "DISK SPACE FOR THE FILE CAN BE RESERVED NOW"}}))
      << reserve.dump();
  EXPECT_EQ(reserve.attr(13, 18), kText);
  EXPECT_EQ(reserve.row(7), kBlankRow);
  EXPECT_TRUE(showsMenu(reserve, "RESERVE DISK SPACE NOW?", "1=YES  2=NO"));

  // At the first digit: the number field of 5 characters from column 54.
  const Snapshot& number = keys[9];
  EXPECT_EQ(number.row(23),
            rowWith({{19, "ENTER NUMBER OF RECORDS FOR FILE: "}, {53, box(186)}, {59, box(186)}}))
      << number.dump();
  EXPECT_EQ(number.row(13), rowWith({{18, "DISK SPACE FOR THE FILE CAN BE RESERVED NOW"}}));
  EXPECT_EQ(number.attr(23, 19), kText);
}

struct PaddingMessageCase {
  const char* name;
  int failingPut;  // the record write that stops the padding, from 1
  int column;
  const char* text;
};

void PrintTo(const PaddingMessageCase& c, std::ostream* out) {
  *out << "record write " << c.failingPut << " fails";
}

class PaddingMessageTest : public WriteCommandTest,
                           public ::testing::WithParamInterface<PaddingMessageCase> {};

// Each file's message replaces the one before; the failed write stops the run at the dialog.
TEST_P(PaddingMessageTest, EachFileShowsItsMessageCentredOnRow13) {
  const PaddingMessageCase& c = GetParam();
  FieldTable table = smallTable(true);
  headless_->failAt(Device::PutRecord, c.failingPut);
  const Outcome outcome = run(table,
                              "1"
                              "DATA\r"
                              "D\r"
                              "1"
                              "1\r");
  ASSERT_TRUE(outcome.scriptEnded);
  const Grid& grid = headless_->console().grid();
  EXPECT_EQ(grid.rowText(13), rowWith({{c.column, c.text}}));
  EXPECT_EQ(grid.at(13, c.column).attr, kText);
  for (int r : {2, 7, 12, 14, 20}) EXPECT_EQ(grid.rowText(r), kBlankRow) << r;
  EXPECT_TRUE(showsDiskError(Snapshot{grid, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    ControlIndexMain, PaddingMessageTest,
    ::testing::Values(PaddingMessageCase{"ControlFile", 1, 27, "PADDING THE NEW CONTROL FILE"},
                      PaddingMessageCase{"IndexFile", 2, 28, "PADDING THE NEW INDEX FILE"},
                      PaddingMessageCase{"MainFile", 3, 28, "PADDING THE NEW MAIN  FILE"}),
    CaseName{});

// ---- The number of records.

struct CountCase {
  const char* name;
  const char* typed;
  bool indexed;
  int records;
};

void PrintTo(const CountCase& c, std::ostream* out) {
  *out << '"' << c.typed << '"' << (c.indexed ? " indexed" : "");
}

class AcceptedCountTest : public WriteCommandTest,
                          public ::testing::WithParamInterface<CountCase> {};

TEST_P(AcceptedCountTest, PadsEachFileToTheRoundedCount) {
  const CountCase& c = GetParam();
  FieldTable table = smallTable(c.indexed);
  expectStarted(run(table, std::string("1"
                                       "DATA\r"
                                       "D\r"
                                       "1") +
                               c.typed + "\r"));
  std::set<std::string> names = kDefinitionFiles;
  names.insert({"CTRLFILE.RAD", "YOURDATA.RAD"});
  if (c.indexed) names.insert("FILEINDX.RAD");
  EXPECT_EQ(entriesOf("DATA"), names);
  const auto n = static_cast<std::size_t>(c.records);
  EXPECT_TRUE(readBytes("DATA/CTRLFILE.RAD") == std::string(2 * n, '\0'));
  EXPECT_TRUE(readBytes("DATA/YOURDATA.RAD") == std::string(8 * n, ' '));
  if (c.indexed) {
    EXPECT_TRUE(readBytes("DATA/FILEINDX.RAD") == std::string(10 * n, '\0'));
  }
  EXPECT_EQ(fs::file_size("DATA/YOURDATA.RAD"), 8 * n);
}

INSTANTIATE_TEST_SUITE_P(Counts, AcceptedCountTest,
                         ::testing::Values(CountCase{"One", "1", true, 1},
                                           CountCase{"Hundred", "100", true, 100},
                                           CountCase{"ThirtyTwoThousand", "32000", false, 32000},
                                           CountCase{"FractionRoundsDown", "1.4", false, 1},
                                           CountCase{"FractionRoundsUp", "1.6", true, 2},
                                           CountCase{"HalfRoundsUp", "2.5", false, 3}),
                         CaseName{});

struct RefusedCountCase {
  const char* name;
  const char* typed;
};

class RefusedCountTest : public WriteCommandTest,
                         public ::testing::WithParamInterface<RefusedCountCase> {};

// The message with the bell, then the whole reservation dialog again, where NO leads out.
TEST_P(RefusedCountTest, BringsTheMessageAndTheReservationDialogAgain) {
  const std::string typed = GetParam().typed;
  FieldTable table = smallTable(true);
  expectStarted(run(table,
                    "1"
                    "DATA\r"
                    "D\r"
                    "1" +
                        typed +
                        "\r"
                        "2"));
  ASSERT_EQ(watcher_->pauses.size(), 1U);
  const Snapshot& message = watcher_->pauses[0];
  EXPECT_EQ(message.row(23), rowWith({{25, "LEGAL ENTRIES ARE: 1 - 32,000"}})) << message.dump();
  EXPECT_EQ(message.row(22), kBlankRow);
  EXPECT_EQ(message.attr(23, 25), kText);
  EXPECT_EQ(message.beeps, 1);

  const Snapshot& again = keys.back();
  EXPECT_EQ(again.row(13), rowWith({{18, "DISK SPACE FOR THE FILE CAN BE RESERVED NOW"}}))
      << again.dump();
  EXPECT_TRUE(showsMenu(again, "RESERVE DISK SPACE NOW?", "1=YES  2=NO"));
  EXPECT_EQ(entriesOf("DATA"), kDefinitionFiles);
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, RefusedCountTest,
                         ::testing::Values(RefusedCountCase{"Past32000", "32001"},
                                           RefusedCountCase{"Zero", "0"},
                                           RefusedCountCase{"Negative", "-1"},
                                           RefusedCountCase{"Empty", ""},
                                           RefusedCountCase{"RoundsToZero", "0.9"},
                                           RefusedCountCase{"FiveDigits", "99999"}),
                         CaseName{});

TEST_F(WriteCommandTest, NoAtTheReservationLeavesOnlyTheDefinitionFiles) {
  FieldTable table = smallTable(true);
  expectStarted(run(table,
                    "1"
                    "DATA\r"
                    "CITY LIST\r"
                    "2"));
  std::map<std::string, std::string> definition;
  for (const auto& name : kDefinitionFiles) definition[name] = kSmallFiles.at(name);
  expectFiles("DATA", definition);
  EXPECT_TRUE(watcher_->pauses.empty());
}

TEST_F(WriteCommandTest, NoAtTheQuestionReturnsToTheCommandBarWithNothingWritten) {
  FieldTable table = presetTable();
  ui_->con.locate(5, 10);
  ui_->con.write("FIELD LIST");
  place_.definitionDir = "OLDDEF";
  const Outcome outcome = run(table, "2");
  ASSERT_TRUE(outcome.returned.has_value());
  EXPECT_EQ(*outcome.returned, EditorStep::ShowCommandBar);
  EXPECT_TRUE(entriesOf(".").empty());
  EXPECT_EQ(place_.definitionDir, "OLDDEF");
  EXPECT_EQ(table.fieldCount(), 11);
  EXPECT_EQ(headless_->console().grid().rowText(5), rowWith({{10, "FIELD LIST"}}));
  EXPECT_EQ(headless_->uses(Device::MakeDirectory), 0);
}

// ---- The directory name.

struct NameCase {
  const char* name;
  const char* typed;
  const char* madeBefore;  // a directory made before the command runs, or empty
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << '"' << c.typed << '"';
  if (*c.madeBefore != '\0') *out << " with " << c.madeBefore << " made before";
}

class RefusedNameTest : public WriteCommandTest, public ::testing::WithParamInterface<NameCase> {};

// The message without the bell, then the prompt again under the same instructions.
TEST_P(RefusedNameTest, BringsTheMessageAndThePromptAgain) {
  const NameCase& c = GetParam();
  const std::string typed = c.typed;
  const std::string madeBefore = c.madeBefore;
  if (!madeBefore.empty()) fs::create_directory(madeBefore);
  const std::set<std::string> before = entriesOf(".");
  FieldTable table = smallTable(false);
  expectStarted(run(table, "1" + typed +
                               "\r"
                               "GOOD\r"
                               "D\r"
                               "2"));

  ASSERT_EQ(watcher_->pauses.size(), 1U);
  const Snapshot& message = watcher_->pauses[0];
  EXPECT_EQ(message.row(23), rowWith({{16, "ILLEGAL DIRECTORY NAME OR DISK ERROR,  TRY AGAIN."}}))
      << message.dump();
  EXPECT_EQ(message.row(22), kBlankRow);
  EXPECT_EQ(message.attr(23, 16), kText);
  EXPECT_EQ(message.beeps, 0);

  const Snapshot& again = keys.at(typed.size() + 2);  // the first letter of the second name
  EXPECT_EQ(again.row(23), rowWith({{24, "ENTER DIRECTORY NAME:"}, {45, box(186)}, {54, box(186)}}))
      << again.dump();
  EXPECT_EQ(again.row(7),
            rowWith({{8, "IF YOU LOADED FROM A FLOPY REMOVE THE PROGRAM DISK,  AND PLACE THE"}}));

  std::set<std::string> after = before;
  after.insert("GOOD");
  EXPECT_EQ(entriesOf("."), after) << describe(entriesOf("."));
  if (!madeBefore.empty()) {
    EXPECT_TRUE(entriesOf(madeBefore).empty()) << describe(entriesOf(madeBefore));
  }
  EXPECT_EQ(entriesOf("GOOD"), kDefinitionFiles);
  EXPECT_EQ(place_.definitionDir, "GOOD");
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Values(NameCase{"Existing", "OLD", "OLD"},
                                           NameCase{"ExistingInOtherCase", "old", "OLD"},
                                           NameCase{"Slash", "A/B", "A"},
                                           NameCase{"Backslash", "A\\B", "A"},
                                           NameCase{"DriveOnly", "C:", ""},
                                           NameCase{"DriveAndName", "C:X", ""},
                                           NameCase{"Dot", ".", ""}, NameCase{"DotDot", "..", ""}),
                         CaseName{});

// No name at the prompt leaves Write: the editor draws its list and command bar again (the
// instructions go), and nothing is made. The first Escape on a typed name only empties the field.
struct LeaveCase {
  const char* name;
  std::string typed;  // at the directory prompt
  int beeps;
};

void PrintTo(const LeaveCase& c, std::ostream* out) {
  *out << c.name;
}

class LeaveWriteTest : public WriteCommandTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeaveWriteTest, NoNameReturnsToTheEditorWithNothingMade) {
  FieldTable table = presetTable();
  place_.definitionDir = "OLDDEF";
  view_.commandBarShown = true;
  const Outcome outcome = run(table, "1" + GetParam().typed);
  ASSERT_TRUE(outcome.returned.has_value()) << "Write did not return";
  EXPECT_EQ(*outcome.returned, EditorStep::RedrawList);
  EXPECT_TRUE(view_.commandBarShown) << "the flag is the editor's to clear";
  EXPECT_EQ(headless_->queuedKeys(), 0);
  EXPECT_EQ(headless_->beeps(), GetParam().beeps);
  EXPECT_TRUE(watcher_->pauses.empty()) << "no directory message";
  EXPECT_TRUE(entriesOf(".").empty()) << describe(entriesOf("."));
  EXPECT_EQ(headless_->uses(Device::MakeDirectory), 0);
  EXPECT_EQ(place_.definitionDir, "OLDDEF");
  EXPECT_EQ(table.fieldCount(), 11);
  EXPECT_TRUE(aFailureEndsTheRun(headless_->console()));
}

INSTANTIATE_TEST_SUITE_P(Keys, LeaveWriteTest,
                         ::testing::Values(LeaveCase{"Return", "\r", 0},
                                           LeaveCase{"BlanksAndReturn", "   \r", 0},
                                           LeaveCase{"Escape", "\x1b", 0},
                                           LeaveCase{"NameEscapeEscape", "DATA\x1b\x1b", 1},
                                           LeaveCase{"NameEscapeReturn", "DATA\x1b\r", 1}),
                         CaseName{});

TEST_F(WriteCommandTest, NameTakesEightCharactersWithoutTrailingBlanks) {
  FieldTable table = smallTable(false);
  expectStarted(run(table,
                    "1"
                    "ABCDEFGHIJ\r"
                    "D\r"
                    "2"));
  EXPECT_EQ(place_.definitionDir, "ABCDEFGH");
  EXPECT_EQ(entriesOf("ABCDEFGH"), kDefinitionFiles);

  keys.clear();
  FieldTable second = smallTable(false);
  expectStarted(run(second,
                    "1"
                    "AB  \r"
                    "D\r"
                    "2"));
  EXPECT_EQ(place_.definitionDir, "AB");
  EXPECT_EQ(entriesOf("AB"), kDefinitionFiles);
}

// ---- A record length no record file can take.

class RecordLengthTest : public WriteCommandTest, public ::testing::WithParamInterface<int> {};

// The disk error dialog comes before any record file exists; RETRY brings it again.
TEST_P(RecordLengthTest, OutsideTheLimitsBringsTheDiskErrorBeforeAnyRecordFile) {
  FieldTable table = loadedTable(GetParam());
  expectStarted(run(table,
                    "1"
                    "DATA\r"
                    "D\r"
                    "1"
                    "5\r"
                    "1"
                    "1"
                    "2"));
  ASSERT_EQ(keys.size(), 14U);
  for (std::size_t k : {11U, 12U, 13U}) {
    EXPECT_TRUE(showsDiskError(keys[k])) << keys[k].dump();
  }
  EXPECT_EQ(entriesOf("DATA"), kDefinitionFiles);
  EXPECT_EQ(headless_->uses(Device::OpenRecords), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecordLengthTest, ::testing::Values(0, 32768, 50000),
                         [](const ::testing::TestParamInfo<int>& tested) {
                           return testName("bytes " + std::to_string(tested.param));
                         });

TEST_F(WriteCommandTest, TheLongestRecordIsPadded) {
  FieldTable table = loadedTable(32767);
  expectStarted(run(table,
                    "1"
                    "DATA\r"
                    "D\r"
                    "1"
                    "2\r"));
  EXPECT_TRUE(readBytes("DATA/YOURDATA.RAD") == std::string(2 * 32767, ' '));
  EXPECT_TRUE(readBytes("DATA/CTRLFILE.RAD") == std::string(4, '\0'));
}

// The directory phase's handler lives only while the directory is made: a failure after it,
// made or not, is met by no directory message.
TEST_F(WriteCommandTest, MakingTheDirectoryLeavesNoHandlerArmed) {
  place_.definitionDir = "NEWDIR";
  EXPECT_TRUE(makeDefinitionDirectory(*ui_, place_));
  EXPECT_TRUE(fs::is_directory("NEWDIR"));
  EXPECT_TRUE(aFailureEndsTheRun(headless_->console()));
  EXPECT_TRUE(watcher_->pauses.empty());
  EXPECT_FALSE(makeDefinitionDirectory(*ui_, place_));
  EXPECT_EQ(watcher_->pauses.size(), 1U);
  EXPECT_TRUE(aFailureEndsTheRun(headless_->console()));
  EXPECT_EQ(watcher_->pauses.size(), 1U);
}

// A directory that cannot be made, or whose entry cannot be put on the disk, has its own
// message; the same name typed again is made.
struct DirectoryStepCase {
  const char* name;
  Device device;
};

void PrintTo(const DirectoryStepCase& c, std::ostream* out) {
  *out << c.name;
}

class DirectoryStepTest : public WriteCommandTest,
                          public ::testing::WithParamInterface<DirectoryStepCase> {};

TEST_P(DirectoryStepTest, FailedStepBringsThePromptAndTheSameNameIsMadeNext) {
  FieldTable table = smallTable(true);
  headless_->failAt(GetParam().device);
  expectStarted(run(table,
                    "1"
                    "DATA\r"
                    "DATA\r"
                    "CITY LIST\r"
                    "1"
                    "3\r"));
  ASSERT_EQ(watcher_->pauses.size(), 1U);
  EXPECT_EQ(watcher_->pauses[0].row(23),
            rowWith({{16, "ILLEGAL DIRECTORY NAME OR DISK ERROR,  TRY AGAIN."}}));
  for (const Snapshot& key : keys) EXPECT_FALSE(showsDiskError(key));
  EXPECT_EQ(headless_->uses(Device::MakeDirectory), 2);
  expectFiles("DATA", kSmallFiles);
}

INSTANTIATE_TEST_SUITE_P(Steps, DirectoryStepTest,
                         ::testing::Values(DirectoryStepCase{"Mkdir", Device::MakeDirectory},
                                           DirectoryStepCase{"SyncOfItsEntry",
                                                             Device::SyncDirectory}),
                         CaseName{});

// ---- The files stay in the directory Write made: what another process does to its name or
// ---- puts into it changes nothing of them.

// The record files follow the directory made; the run is not done while it is not under its name:
// the disk error dialog, until it is put back and RETRY finds it there.
TEST_F(WriteCommandTest, RecordFilesGoIntoTheDirectoryMadeWhenItsNameIsGivenToAnother) {
  FieldTable table = smallTable(true);
  bool whileAway = false;
  atQuestions({{"RESERVE DISK SPACE NOW?",
                [] {
                  fs::rename("DATA", "DATA.old");
                  fs::create_directory("DATA");
                }},
               {"DISK ERROR:", [&] {
                  whileAway = entriesOf("DATA").empty();
                  expectFiles("DATA.old", kSmallFiles);
                  fs::remove("DATA");
                  fs::rename("DATA.old", "DATA");
                }}});
  expectStarted(run(table, "1DATA\rCITY LIST\r13\r1"));
  EXPECT_TRUE(whileAway) << "the new DATA of that name was written into";
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"DATA"});
  expectFiles("DATA", kSmallFiles);
  int dialogs = 0;
  for (const Snapshot& key : keys) dialogs += showsDiskError(key);
  EXPECT_EQ(dialogs, 1);
}

// The directory removed, with the files in it, after the definition files were written: "2=NO"
// brings the disk error dialog in place of START; RETRY finds it gone again, and ABORT leaves.
TEST_F(WriteCommandTest, ADirectoryRemovedAfterTheFilesWereWrittenIsADiskErrorUntilAbort) {
  FieldTable table = smallTable(true);
  atTheReservation([] { fs::remove_all("DATA"); });
  const Outcome outcome = run(table, "1DATA\rCITY LIST\r212");
  ASSERT_TRUE(outcome.ended.has_value()) << "the run did not end";
  EXPECT_EQ(outcome.ended->chainedTo, "START");
  EXPECT_EQ(headless_->queuedKeys(), 0);
  int dialogs = 0;
  for (const Snapshot& key : keys) dialogs += showsDiskError(key);
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(entriesOf("."), std::set<std::string>{});
}

TEST_F(WriteCommandTest, AFileOfAnotherInTheNewDirectoryIsADiskErrorAndStaysAsItWas) {
  FieldTable table = smallTable(true);
  const std::string theirs(10000, 'X');
  atTheReservation([&] { std::ofstream("DATA/YOURDATA.RAD") << theirs; });
  // RETRY finds it again; ABORT ends the run with the files made so far.
  expectStarted(run(table, "1DATA\rCITY LIST\r13\r12"));
  int dialogs = 0;
  for (const Snapshot& key : keys) dialogs += showsDiskError(key);
  EXPECT_EQ(dialogs, 2);
  std::map<std::string, std::string> expected = kSmallFiles;
  expected["YOURDATA.RAD"] = theirs;
  expectFiles("DATA", expected);
}

// Each file is put on the disk at its close, the definition files and then every record file, and
// the new directory once: its own entry when it is made, and all the names in it at the end, before
// START.
struct SyncCase {
  const char* name;
  const char* reserve;  // the answers of the reservation
  bool indexed;
  int recordFiles;
};

void PrintTo(const SyncCase& c, std::ostream* out) {
  *out << c.name;
}

class SyncTest : public WriteCommandTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncTest, EveryFileIsSyncedOnceAndTheDirectoryOnceAtTheEnd) {
  const SyncCase& c = GetParam();
  FieldTable table = smallTable(c.indexed);
  expectStarted(run(table, std::string("1DATA\rCITY LIST\r") + c.reserve));
  EXPECT_EQ(headless_->uses(Device::Sync), 3 + c.recordFiles);
  // The new directory's own entry, then the names of all its files together.
  EXPECT_EQ(headless_->uses(Device::SyncDirectory), 2);
  EXPECT_EQ(headless_->uses(Device::CheckDirectory), 1);
}

INSTANTIATE_TEST_SUITE_P(Reservations, SyncTest,
                         ::testing::Values(SyncCase{"NoReservation", "2", true, 0},
                                           SyncCase{"NoIndex", "13\r", false, 2},
                                           SyncCase{"Indexed", "13\r", true, 3}),
                         CaseName{});

// ---- A failed step of the write phase: RETRY, or ABORT.

enum class Phase { Definition, Padding };
constexpr int kLastUse = -1;  // the last use of the step in a clean run

struct FailureCase {
  const char* name;
  Device device;
  int nth;  // the use that fails, from 1, or kLastUse
  Phase phase;
  // The files ABORT leaves, each with its bytes from the start of the clean file.
  std::map<std::string, std::size_t> abortLeaves;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

const std::map<std::string, std::size_t> kDefinitionSizes = {
    {"CITYNAME.SAD", 39}, {"HEADINGS.SAD", 12}, {"KEY.SAD", 94}};
std::map<std::string, std::size_t> definitionAnd(std::map<std::string, std::size_t> more) {
  more.insert(kDefinitionSizes.begin(), kDefinitionSizes.end());
  return more;
}

class FailureTest : public WriteCommandTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // The keys of the small definition's write with the answer to the failure at its place.
  static std::string keysWith(Phase phase, const std::string& answer) {
    return std::string("1") + "DATA\r" + "CITY LIST\r" +
           (phase == Phase::Definition ? answer : "") + "1" + "3\r" +
           (phase == Phase::Padding ? answer : "");
  }
  int failingUse(const FailureCase& c) {
    if (c.nth != kLastUse) return c.nth;
    // A clean run elsewhere counts the uses of the step.
    fs::create_directory("clean");
    fs::current_path("clean");
    auto clean = makeHeadless();
    Ui ui(clean->console());
    clean->typeKeys(keysWith(Phase::Padding, ""));
    FieldTable table = smallTable(true);
    EditorView view;
    DefinitionPlace place;
    try {
      writeCommand(ui, table, view, place);
    } catch (const ProgramEnded&) {
    }
    fs::current_path(work_->path());
    fs::remove_all("clean");
    return clean->uses(c.device);
  }
};

TEST_P(FailureTest, RetryLeavesTheFilesOfACleanRun) {
  const FailureCase& c = GetParam();
  FieldTable table = smallTable(true);
  headless_->failAt(c.device, failingUse(c));
  expectStarted(run(table, keysWith(c.phase, "1")));
  expectFiles("DATA", kSmallFiles);
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"DATA"});
  int shown = 0;
  for (const Snapshot& key : keys) shown += showsDiskError(key);
  EXPECT_EQ(shown, 1);
}

TEST_P(FailureTest, AbortStartsTheLauncherAndKeepsWhatWasCompleted) {
  const FailureCase& c = GetParam();
  FieldTable table = smallTable(true);
  headless_->failAt(c.device, failingUse(c));
  expectStarted(run(table, keysWith(c.phase, "2")));
  std::map<std::string, std::string> expected;
  for (const auto& [name, size] : c.abortLeaves)
    expected[name] = kSmallFiles.at(name).substr(0, size);
  expectFiles("DATA", expected);
}

INSTANTIATE_TEST_SUITE_P(
    WriteSteps, FailureTest,
    ::testing::Values(
        FailureCase{"OpenDescription", Device::OpenWrite, 1, Phase::Definition, {}},
        FailureCase{"OpenKey",
                    Device::OpenWrite,
                    3,
                    Phase::Definition,
                    {{"CITYNAME.SAD", 39}, {"HEADINGS.SAD", 12}}},
        FailureCase{"FirstLine", Device::WriteText, 1, Phase::Definition, {}},
        FailureCase{"LastLine",
                    Device::WriteText,
                    kLastUse,
                    Phase::Definition,
                    {{"CITYNAME.SAD", 39}, {"HEADINGS.SAD", 12}}},
        FailureCase{"CloseDescription", Device::Close, 1, Phase::Definition, {}},
        FailureCase{"CloseKey",
                    Device::Close,
                    3,
                    Phase::Definition,
                    {{"CITYNAME.SAD", 39}, {"HEADINGS.SAD", 12}}},
        FailureCase{"SyncKey",
                    Device::Sync,
                    3,
                    Phase::Definition,
                    {{"CITYNAME.SAD", 39}, {"HEADINGS.SAD", 12}}},
        FailureCase{"OpenControl", Device::OpenRecords, 1, Phase::Padding, definitionAnd({})},
        FailureCase{"OpenMain", Device::OpenRecords, 3, Phase::Padding,
                    definitionAnd({{"CTRLFILE.RAD", 6}, {"FILEINDX.RAD", 30}})},
        FailureCase{"FirstControlRecord", Device::PutRecord, 1, Phase::Padding,
                    definitionAnd({{"CTRLFILE.RAD", 0}})},
        FailureCase{"SecondIndexRecord", Device::PutRecord, 5, Phase::Padding,
                    definitionAnd({{"CTRLFILE.RAD", 6}, {"FILEINDX.RAD", 10}})},
        FailureCase{
            "LastMainRecord", Device::PutRecord, 9, Phase::Padding,
            definitionAnd({{"CTRLFILE.RAD", 6}, {"FILEINDX.RAD", 30}, {"YOURDATA.RAD", 16}})},
        FailureCase{"CloseControl", Device::Close, 4, Phase::Padding,
                    definitionAnd({{"CTRLFILE.RAD", 6}})},
        FailureCase{
            "CloseMain", Device::Close, 6, Phase::Padding,
            definitionAnd({{"CTRLFILE.RAD", 6}, {"FILEINDX.RAD", 30}, {"YOURDATA.RAD", 24}})},
        FailureCase{"SyncControl", Device::Sync, 4, Phase::Padding,
                    definitionAnd({{"CTRLFILE.RAD", 6}})},
        FailureCase{
            "SyncMain", Device::Sync, kLastUse, Phase::Padding,
            definitionAnd({{"CTRLFILE.RAD", 6}, {"FILEINDX.RAD", 30}, {"YOURDATA.RAD", 24}})},
        FailureCase{
            "SyncTheDirectory", Device::SyncDirectory, kLastUse, Phase::Padding,
            definitionAnd({{"CTRLFILE.RAD", 6}, {"FILEINDX.RAD", 30}, {"YOURDATA.RAD", 24}})},
        FailureCase{
            "CheckTheDirectory", Device::CheckDirectory, 1, Phase::Padding,
            definitionAnd({{"CTRLFILE.RAD", 6}, {"FILEINDX.RAD", 30}, {"YOURDATA.RAD", 24}})}),
    CaseName{});

// ---- Real device failures, in a child process.

// Runs `child` in a forked process and returns the line it wrote, or the reason it gave none.
std::string inChild(const std::function<std::string()>& child) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  std::cout << std::flush;
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(channel[0]);
    std::string report;
    try {
      report = child();
    } catch (...) {
      report = "child threw";
    }
    const char* bytes = report.data();
    std::size_t left = report.size();
    while (left > 0) {
      const ssize_t n = ::write(channel[1], bytes, left);
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " [child died]";
  return report;
}

// The file size limit lets every file but the main one be padded: the disk is full for it.
TEST_F(WriteCommandTest, DiskFullWhilePaddingTheMainFile) {
  constexpr rlim_t kLimit = rlim_t{3} << 20;
  const std::string report = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    FieldTable table = presetTable();
    const Outcome outcome = run(table,
                                "1"
                                "DATA\r"
                                "MAILING LIST\r"
                                "1"
                                "32000\r"
                                "1"
                                "2");
    int dialogs = 0;
    for (const Snapshot& key : keys) {
      dialogs += showsDiskError(key);
    }
    std::ostringstream out;
    out << "dialogs " << dialogs << " keys left " << headless_->queuedKeys() << " ended "
        << (outcome.ended ? std::to_string(outcome.ended->exitCode) + " chained to " +
                                outcome.ended->chainedTo
                          : "no");
    return out.str();
  });
  // RETRY with the limit still in place fails again; ABORT gives up the records still waiting
  // and hands over to the launcher.
  EXPECT_EQ(report, "dialogs 2 keys left 0 ended 0 chained to START");

  std::map<std::string, std::string> complete = {{"CITYNAME.SAD", kMailingDescription},
                                                 {"HEADINGS.SAD", kPresetHeadings},
                                                 {"KEY.SAD", kPresetKey},
                                                 {"CTRLFILE.RAD", std::string(64000, '\0')}};
  const std::set<std::string> names = entriesOf("DATA");
  EXPECT_EQ(names, (std::set<std::string>{"CITYNAME.SAD", "CTRLFILE.RAD", "HEADINGS.SAD", "KEY.SAD",
                                          "YOURDATA.RAD"}))
      << describe(names);
  for (const auto& [name, bytes] : complete) {
    EXPECT_TRUE(readBytes(fs::path("DATA") / name) == bytes) << name;
  }
  // The records written so far stay: every whole record of blanks that fitted below the limit.
  const std::string main = readBytes("DATA/YOURDATA.RAD");
  EXPECT_EQ(main.size(), kLimit / 264 * 264);
  EXPECT_EQ(main.find_first_not_of(' '), std::string::npos);
}

// A current directory nobody may write to: the directory message and the prompt again.
TEST_F(WriteCommandTest, WriteProtectedCurrentDirectoryBringsTheDirectoryMessage) {
  const std::string here = work_->path().string();
  const std::string report = inChild([&]() -> std::string {
    std::string how;
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", here.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
      how = "read-only mount";
    } else {
      // Without mounts: a directory without write permission, entered as an ordinary user.
      if (::chmod(here.c_str(), 0555) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        return std::string("skip: neither a read-only mount nor another user: ") +
               std::strerror(errno);
      }
      how = "no write permission";
    }
    if (::chdir(here.c_str()) != 0) return std::string("skip: cannot enter the directory");
    if (::mkdir("probe", 0777) == 0 || errno == EEXIST) {
      return std::string("skip: the directory is still writable (") + how + ")";
    }
    FieldTable table = smallTable(false);
    // A name, refused; then Return on the empty field goes back to the editor.
    const Outcome outcome = run(table,
                                "1"
                                "DATA\r"
                                "\r");
    const bool message = watcher_->pauses.size() == 1 &&
                         watcher_->pauses[0].row(23) ==
                             rowWith({{16, "ILLEGAL DIRECTORY NAME OR DISK ERROR,  TRY AGAIN."}});
    const bool promptAgain =
        keys.back().row(23) ==
        rowWith({{24, "ENTER DIRECTORY NAME:"}, {45, box(186)}, {54, box(186)}});
    std::ostringstream out;
    out << "message " << message << " prompt " << promptAgain << " back to the editor "
        << (outcome.returned == EditorStep::RedrawList) << " entries " << entriesOf(".").size();
    return out.str();
  });
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "message 1 prompt 1 back to the editor 1 entries 0");
  ::chmod(here.c_str(), 0700);
}

}  // namespace
}  // namespace zelk
