// The field list commands and the status panel on the headless console: typed keys against the
// screen at the answer key, at each message pause and at the end, and against the table and the
// editor view.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/headless/headless.hpp"
#include "definition/definition.hpp"
#include "definition/definition_internal.hpp"
#include "dialogs/dialogs.hpp"
#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/fields.hpp"
#include "support/pause_watcher.hpp"
#include "support/screen.hpp"

namespace zelk {

// Found by argument lookup when a test prints an entry; local to this file.
static std::ostream& operator<<(std::ostream& out, const FieldEntry& e) {
  return out << "{\"" << e.name << "\", class " << e.dataClass << ", length " << e.length
             << ", detail " << e.detail << ", serial " << e.serial << "}";
}
static std::ostream& operator<<(std::ostream& out, EditorStep step) {
  switch (step) {
    case EditorStep::RedrawList:
      return out << "RedrawList";
    case EditorStep::ShowCommandBar:
      return out << "ShowCommandBar";
    case EditorStep::AwaitKey:
      return out << "AwaitKey";
  }
  // Reached only by a value outside the three enumerators, which then prints as its number instead
  // of nothing.
  return out << "EditorStep(" << static_cast<int>(step) << ")";
}

namespace {

using test::CaseName;
using test::stringField;

using test::PauseWatcher;
using test::Snapshot;

constexpr int kText = 11;  // a TextColour other than the usual 7, so that its use shows
// Over background 0 the attribute of a cell is the foreground number itself, so 11 serves for
// both.
constexpr int kTextAttr = kText;
const std::string kBlankRow(80, ' ');
const std::string kFull = "DATAFILE NOW FULL AT 200 FILEDS.";
const std::string kTooLong = "MAXIMUM FILE LENGTH OF 10 KBYTES EXCEEDED - FIELD ABORTED!";
const std::string kPressKey = "PRESS ANY KEY TO CONTINUE";

// An 80-column row: blanks with the text at its column (counted from 1).
std::string rowWith(int column, const std::string& text) {
  // The row stays 80 wide only while the text ends by column 80; a longer one would make the
  // string grow. The key prompt has 25 characters, so from column 28 it ends at 52.
  std::string row = kBlankRow;
  row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return row;
}

// Everything a command may change in the table.
struct TableImage {
  // In table order, so that two images differ when the same fields stand at other positions.
  std::vector<FieldEntry> entries;
  std::int64_t lastSerial, bytesUsed, indexedCount;
  int dateFormat;
  // Compares the entries with their order and each total, so one comparison against an earlier
  // image proves that a command left all of this alone.
  bool operator==(const TableImage&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TableImage& t) {
  out << "{lastSerial " << t.lastSerial << ", bytes " << t.bytesUsed << ", indexed "
      << t.indexedCount << ", dateFormat " << t.dateFormat << ", " << t.entries.size()
      << " fields:";
  for (const FieldEntry& e : t.entries) out << " " << e;
  return out << "}";
}
// Copies the entries one by one, so the image keeps the state before a command while the table
// itself changes. Positions in the table count from 1, hence the loop bounds.
TableImage imageOf(const FieldTable& table) {
  TableImage image{{}, table.lastSerial, table.bytesUsed, table.indexedCount, table.dateFormat};
  for (int p = 1; p <= table.fieldCount(); ++p) image.entries.push_back(table.entryAt(p));
  return image;
}

using Command = EditorStep (*)(Ui&, FieldTable&, EditorView&);

// Holds one console, table and editor view for a test. Commands draw and read through the
// recorder, which stands between them and the headless console, so a test can look at the screen
// in three ways: as each key was taken, at each pause, and as it was left.
class ListOperationsTest : public ::testing::Test {
 protected:
  ListOperationsTest()
      : headless_(makeHeadless()),
        recorder_(headless_->console(), [this] { return headless_->beeps(); }),
        ui_(recorder_) {
    ui_.textColour = kText;
    // Lines of an earlier menu: no question shows them.
    ui_.menuLines[1] = "1=STRING";
    ui_.menuLines[2] = "2=NUMERIC";
    // A question or message can be gone by the time a command returns, so the screen, the bell
    // count and the cursor are copied when a key is taken. The callback refers to this fixture,
    // which owns the console.
    headless_->onKey([this](const std::string&) {
      const Console& con = headless_->console();
      keys.push_back(Snapshot{con.grid(), headless_->beeps(), con.cursorRow(), con.cursorColumn()});
    });
    // The screen starts blank in colour 7 on 0, so text in colour 11 can only come from the code
    // under test.
    headless_->console().setColour(7, 0);
    headless_->console().clearScreen();
  }
  // The screen is printed only when a check has failed, to keep the output of passing runs short.
  void TearDown() override {
    if (HasFailure()) std::cout << headless_->dump() << std::flush;
  }

  // Fields "F1" to "Fn", strings of `length` bytes, appended so that they hold serials 1 to n.
  void fill(int count, int length = 10) {
    // Appending also moves the serial and byte totals: fill(5) leaves five fields, last serial 5
    // and 50 bytes. Tests that need other totals overwrite them after this call.
    for (int i = 1; i <= count; ++i) table.append(stringField("F" + std::to_string(i), length));
  }
  // The flasher row counts from 0 at the top of the window, so the field under it is at topField +
  // flasherRow: place(3, 2) stands on field 5.
  void place(int topField, int flasherRow) {
    view.topField = topField;
    view.flasherRow = flasherRow;
  }

  // Runs the command on the keys; every key must be taken and no further key awaited.
  EditorStep run(Command command, const std::string& typed) {
    // The keys are queued before the command starts, because the command runs to its end inside
    // this call. Keys for the panel that follows must therefore be part of the same string.
    headless_->typeKeys(typed);
    const EditorStep step = command(ui_, table, view);
    // A non-fatal check, so the step is still returned and the caller's own checks run as well.
    EXPECT_EQ(headless_->queuedKeys(), 0) << "keys left over";
    return step;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (int p = 1; p <= table.fieldCount(); ++p) list.push_back(table.entryAt(p).name);
    return list;
  }

  std::string row(int r) const { return test::rowText(headless_->console().grid(), r); }
  int attrAt(int r, int c) const { return test::attrAt(headless_->console().grid(), r, c); }
  ::testing::AssertionResult attrsAre(int r, int first, int last, int expected) const {
    return test::attrsAre(headless_->console().grid(), r, first, last, expected);
  }
  // The status panel as it stays on the screen: row 10, row 16 and the key prompt, the rest of
  // the work and message areas blank.
  void expectPanel(const std::string& fieldsRow, const std::string& bytesRow) const {
    // Compares columns 2 to 79 only. The frame columns 1 and 80 are not the panel's and may hold
    // other text, as they do in StatusPanelTest.
    for (int r = 2; r <= 24; ++r) {
      if (r == 21) continue;  // the divider is not the panel's
      const std::string expected = r == 10   ? fieldsRow
                                   : r == 16 ? bytesRow
                                   : r == 23 ? rowWith(28, kPressKey)
                                             : kBlankRow;
      EXPECT_EQ(row(r).substr(1, 78), expected.substr(1, 78)) << "row " << r;
    }
  }

  // The running total since the fixture was built, not the bells of the last command.
  int beeps() const { return headless_->beeps(); }

  // The order of these members matters, as they are built in order of declaration: the recorder
  // wraps the console of headless_, and ui_ writes to the recorder. Destruction runs the other
  // way, so the console outlives its users.
  std::unique_ptr<Headless> headless_;
  PauseWatcher recorder_;
  Ui ui_;
  FieldTable table;
  EditorView view;
  std::vector<Snapshot> keys;  // the screen as each key was taken
};

// Adds a parameter to the common fixture, so that each group of cases can use the same helpers
// with its own struct.
template <class Param>
class ListOperationsParamTest : public ListOperationsTest,
                                public ::testing::WithParamInterface<Param> {};

// ---- The status panel

struct PanelCase {
  const char* name;
  int fields;
  std::int64_t bytesUsed;
  std::string fieldsRow;  // rows 10 and 16 as 80 columns
  std::string bytesRow;
};
// GoogleTest prints the parameter of a case through this operator; without one it would show the
// raw bytes of the struct. The other case structs have theirs for the same reason.
std::ostream& operator<<(std::ostream& out, const PanelCase& c) {
  return out << c.name;
}

class StatusPanelTest : public ListOperationsParamTest<PanelCase> {};

TEST_P(StatusPanelTest, ShowsTheCountsAndTakesOneKey) {
  const PanelCase& sample = GetParam();
  for (int i = 1; i <= sample.fields; ++i)
    table.appendLoaded(stringField("F" + std::to_string(i), 1));
  // Set directly and not summed from the fields, so that eleven fields of one byte can stand for
  // 264 bytes, and totals beyond the limit need no fields of that size.
  table.bytesUsed = sample.bytesUsed;
  // Every cell of the areas holds something before, the frame columns and the divider too.
  Console& con = headless_->console();
  // A colour unlike the panel's, so cells that the panel skipped would show by their attribute as
  // well as by the X.
  con.setColour(14, 1);
  for (int r = 1; r <= 25; ++r) {
    con.locate(r, 1);
    // Row 25 stops at column 79, since writing the last cell of the bottom row can scroll a text
    // screen and would move the rows checked below.
    con.write(std::string(r == 25 ? 79 : 80, 'X'));
  }
  // The x must stay in the queue. A panel that took only part of the extended key, or waited for a
  // second key, would leave another count than 1.
  headless_->typeKeys(extendedKey(scan::kDown) + "x");

  ShowStatusPanel(ui_, table);

  EXPECT_EQ(headless_->queuedKeys(), 1) << "one key, an extended one, ends the panel";
  expectPanel(sample.fieldsRow, sample.bytesRow);
  for (int r = 2; r <= 24; ++r) {
    if (r == 21) {
      EXPECT_EQ(row(r), std::string(80, 'X'));
      continue;
    }
    EXPECT_EQ(row(r).front(), 'X') << "row " << r;
    EXPECT_EQ(row(r).back(), 'X') << "row " << r;
  }
  EXPECT_EQ(row(1), std::string(80, 'X'));
  for (const int r : {10, 16}) {
    const std::string& expected = r == 10 ? sample.fieldsRow : sample.bytesRow;
    // Turns the offsets of the first and last character into columns counted from 1. Text of 38
    // characters placed at column 22 gives 22 and 59.
    const int first = static_cast<int>(expected.find_first_not_of(' ')) + 1;
    const int last = static_cast<int>(expected.find_last_not_of(' ')) + 1;
    EXPECT_TRUE(attrsAre(r, first, last, kTextAttr));
    // The blanks to the left of the text must have been cleared to attribute 0; the X cells had
    // colour 14 on 1.
    EXPECT_TRUE(attrsAre(r, 2, first - 1, 0x00));
  }
  EXPECT_TRUE(attrsAre(23, 28, 52, kTextAttr));
  EXPECT_EQ(beeps(), 0);
}

// The two texts are joined by one blank if their total length is odd and by two if it is even, and
// the line starts at (80 - width) / 2 + 1. For the empty table 14 + 21 + 1 = 36, which gives
// column 23. A negative remainder has its minus sign where the blank after the colon would be.
INSTANTIATE_TEST_SUITE_P(
    Counts, StatusPanelTest,
    ::testing::Values(
        // 15 + 21 characters: two blanks between them make the line even, 38 from column 22.
        PanelCase{"eleven fields", 11, 264, rowWith(22, "FIELDS USED: 11  FIELDS AVAILABLE: 189"),
                  rowWith(22, "BYTES USED: 264  BYTES AVAILABLE: 9976")},
        PanelCase{"empty", 0, 0, rowWith(23, "FIELDS USED: 0 FIELDS AVAILABLE: 200"),
                  rowWith(23, "BYTES USED: 0 BYTES AVAILABLE: 10240")},
        PanelCase{"over the limit", 12, 10300,
                  rowWith(22, "FIELDS USED: 12  FIELDS AVAILABLE: 188"),
                  rowWith(22, "BYTES USED: 10300  BYTES AVAILABLE:-60")},
        PanelCase{"full", 200, 10240, rowWith(23, "FIELDS USED: 200 FIELDS AVAILABLE: 0"),
                  rowWith(23, "BYTES USED: 10240 BYTES AVAILABLE: 0")},
        // A loaded definition far over the limit: the true figures, in the same layout.
        PanelCase{"past 16 bits", 1, 40000, rowWith(23, "FIELDS USED: 1 FIELDS AVAILABLE: 199"),
                  rowWith(21, "BYTES USED: 40000 BYTES AVAILABLE:-29760")},
        PanelCase{"past 32 bits", 1, 5000000000,
                  rowWith(23, "FIELDS USED: 1 FIELDS AVAILABLE: 199"),
                  rowWith(16, "BYTES USED: 5000000000 BYTES AVAILABLE:-4999989760")}),
    CaseName{});

// ---- Questions, and the answer no

struct QuestionCase {
  const char* name;
  Command command;
  int top, flasherRow;
  int fields;
  std::string question;  // menuLines 0
  std::string shown;     // row 23 from the column on, as the answer is typed
  int column;
};
std::ostream& operator<<(std::ostream& out, const QuestionCase& c) {
  return out << c.name;
}

class ListDeclinedTest : public ListOperationsParamTest<QuestionCase> {};

TEST_P(ListDeclinedTest, AsksAndChangesNothing) {
  const QuestionCase& sample = GetParam();
  fill(sample.fields);
  // The index count and the date format get values other than those of a fresh table, so that a
  // command which reset them in spite of the answer no would be noticed.
  table.entryAt(1).detail = Unique;
  table.indexedCount = 1;
  table.dateFormat = DayMonthYear;
  place(sample.top, sample.flasherRow);
  view.commandBarShown = true;
  const TableImage before = imageOf(table);

  // One key is enough: after the answer no, neither a dialog nor the panel may ask for another.
  EXPECT_EQ(run(sample.command, "2"), EditorStep::ShowCommandBar);

  EXPECT_EQ(imageOf(table), before);
  EXPECT_EQ(ui_.menuLines[0], sample.question);
  EXPECT_EQ(ui_.menuLines[1], "1=YES");
  EXPECT_EQ(ui_.menuLines[2], "2=NO");
  ASSERT_EQ(keys.size(), 1u);
  // Read from the copy made at the answer key, as this is the moment the user sees the question
  // together with its two answers.
  EXPECT_EQ(keys[0].row(23), rowWith(sample.column, sample.shown));
  EXPECT_EQ(view.topField, sample.top);
  EXPECT_EQ(view.flasherRow, sample.flasherRow);
  EXPECT_FALSE(view.moveMode);
  EXPECT_TRUE(view.commandBarShown) << "the flag is the editor's to clear";
  EXPECT_EQ(beeps(), 0);
  EXPECT_TRUE(recorder_.pauses.empty());
}

// The position in a question is the top field plus the flasher row: 3 + 2 is field 5, 5 + 7 is
// position 12. Question and answers are centred like the panel lines: 15 + 11 characters and two
// blanks make 28, from column 27.
INSTANTIATE_TEST_SUITE_P(
    Commands, ListDeclinedTest,
    ::testing::Values(QuestionCase{"add", addField, 1, 0, 5, "ADD A FIELD TO THE FILE?",
                                   "ADD A FIELD TO THE FILE? 1=YES  2=NO", 23},
                      QuestionCase{"delete", deleteField, 3, 2, 20, "DELETE FIELD 5?",
                                   "DELETE FIELD 5?  1=YES  2=NO", 27},
                      QuestionCase{"delete the only field", deleteField, 1, 0, 1, "DELETE FIELD 1?",
                                   "DELETE FIELD 1?  1=YES  2=NO", 27},
                      QuestionCase{"insert", insertField, 5, 7, 20,
                                   "INSERT A FIELD IN POSITION 12?",
                                   "INSERT A FIELD IN POSITION 12? 1=YES  2=NO", 20},
                      QuestionCase{"move", beginMove, 1, 2, 5, "MOVE FIELD IN POSITION 3?",
                                   "MOVE FIELD IN POSITION 3?  1=YES  2=NO", 22},
                      QuestionCase{"quit", quitWithoutSaving, 1, 0, 5,
                                   "QUIT THIS FILE WITHOUT SAVING?",
                                   "QUIT THIS FILE WITHOUT SAVING? 1=YES  2=NO", 20}),
    CaseName{});

// ---- New fields that join the table

// A numeric field with 3 decimals: 8 bytes, no bell, no pause.
const std::string kNumericAnswers = std::string("NEW\r") + "2" + "3";

struct NewFieldCase {
  const char* name;
  Command command;
  std::string answer;  // the yes answer, or nothing for the first field of a new definition
  int fields;
  int top, flasherRow;
  int position;  // where the new field ends up
  int topAfter;
  std::string fieldsRow;  // row 10 of the panel
};
std::ostream& operator<<(std::ostream& out, const NewFieldCase& c) {
  return out << c.name;
}

class ListNewFieldTest : public ListOperationsParamTest<NewFieldCase> {};

TEST_P(ListNewFieldTest, JoinsTheTableAndShowsThePanel) {
  const NewFieldCase& sample = GetParam();
  fill(sample.fields);
  // With five fields the last serial becomes 35, so the new one must get 36 although it is the
  // sixth field. A serial taken from the position or the count would fail here.
  table.lastSerial += 30;  // serials are not positions
  place(sample.top, sample.flasherRow);
  view.commandBarShown = true;
  const TableImage before = imageOf(table);

  // The blank at the end is the key that closes the status panel; the dialog's answers come before
  // it.
  EXPECT_EQ(run(sample.command, sample.answer + kNumericAnswers + " "), EditorStep::RedrawList);

  ASSERT_EQ(table.fieldCount(), sample.fields + 1);
  std::vector<FieldEntry> expected = before.entries;
  // The expected list is built from the image taken before, so the check also covers the fields
  // behind the new one: they move up by one place and keep their serials.
  expected.insert(
      expected.begin() + (sample.position - 1),
      FieldEntry{"NEW", Numeric, 8, 3, static_cast<std::int16_t>(before.lastSerial + 1)});
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(imageOf(table),
            (TableImage{expected, before.lastSerial + 1, before.bytesUsed + 8, 0, Unset}));
  EXPECT_EQ(view.topField, sample.topAfter);
  EXPECT_EQ(view.flasherRow, sample.flasherRow);
  EXPECT_TRUE(view.commandBarShown) << "the flag is the editor's to clear";
  const std::string bytes = std::to_string(before.bytesUsed + 8);
  const std::string free = std::to_string(10240 - before.bytesUsed - 8);
  EXPECT_EQ(row(10), sample.fieldsRow);
  // Only the figures are looked for, since the starting column of this row shifts with the number
  // of digits in them.
  EXPECT_NE(row(16).find("BYTES USED: " + bytes), std::string::npos) << row(16);
  EXPECT_NE(row(16).find("BYTES AVAILABLE: " + free), std::string::npos) << row(16);
  EXPECT_EQ(row(23), rowWith(28, kPressKey));
  EXPECT_EQ(beeps(), 0);
  EXPECT_TRUE(recorder_.pauses.empty());
}

// The window shows nine fields, flasher rows 0 to 8. Adding as field 21 therefore moves the top to
// 13, as 13 + 8 = 21. An insert goes to the flasher's own position, 3 + 2 = 5, which is already in
// view, so the top stays.
INSTANTIATE_TEST_SUITE_P(
    Commands, ListNewFieldTest,
    ::testing::Values(
        NewFieldCase{"first field of a new definition", defineAndAppend, "", 0, 1, 0, 1, 1,
                     rowWith(23, "FIELDS USED: 1 FIELDS AVAILABLE: 199")},
        NewFieldCase{"add to an empty loaded definition", addField, "1", 0, 1, 0, 1, 1,
                     rowWith(23, "FIELDS USED: 1 FIELDS AVAILABLE: 199")},
        NewFieldCase{"add to a short list", addField, "1", 5, 1, 3, 6, 1,
                     rowWith(23, "FIELDS USED: 6 FIELDS AVAILABLE: 194")},
        // The window moves so that it ends with the new field; the flasher keeps its row.
        NewFieldCase{"add the tenth", addField, "1", 9, 1, 8, 10, 2,
                     rowWith(22, "FIELDS USED: 10  FIELDS AVAILABLE: 190")},
        NewFieldCase{"add to a scrolled list", addField, "1", 20, 3, 2, 21, 13,
                     rowWith(22, "FIELDS USED: 21  FIELDS AVAILABLE: 179")},
        NewFieldCase{"add the 200th", addField, "1", 199, 191, 8, 200, 192,
                     rowWith(23, "FIELDS USED: 200 FIELDS AVAILABLE: 0")},
        NewFieldCase{"insert at position 1", insertField, "1", 5, 1, 0, 1, 1,
                     rowWith(23, "FIELDS USED: 6 FIELDS AVAILABLE: 194")},
        NewFieldCase{"insert in a scrolled list", insertField, "1", 20, 3, 2, 5, 3,
                     rowWith(22, "FIELDS USED: 21  FIELDS AVAILABLE: 179")},
        NewFieldCase{"insert the 200th", insertField, "1", 199, 191, 8, 199, 191,
                     rowWith(23, "FIELDS USED: 200 FIELDS AVAILABLE: 0")}),
    CaseName{});

// ---- The record length limit

struct LengthCase {
  const char* name;
  Command command;
  int bytesLeft;
  std::string answers;  // the dialog's
  bool joins;
  int indexedAfter;
  int dateFormatAfter;
  std::string bytesRow;  // row 16 of the panel
};
std::ostream& operator<<(std::ostream& out, const LengthCase& c) {
  return out << c.name;
}

class ListRecordLengthTest : public ListOperationsParamTest<LengthCase> {};

TEST_P(ListRecordLengthTest, DropsAFieldThatWouldPassTheLimit) {
  const LengthCase& sample = GetParam();
  table.append(stringField("KEY", 20, Unique));
  table.indexedCount = 1;
  // BIG takes up what remains beside the 20 and 10 bytes of its neighbours, so the table ends
  // exactly bytesLeft short of the limit. With 9 left it has 10201 bytes and the total is 10231.
  table.append(stringField("BIG", 10240 - 20 - 10 - sample.bytesLeft));
  table.append(stringField("LAST", 10));
  place(1, 1);
  const TableImage before = imageOf(table);

  // The message pause takes no key, so the same single blank ends the panel whether the field
  // joined or was dropped.
  EXPECT_EQ(run(sample.command, "1" + sample.answers + " "), EditorStep::RedrawList);

  if (sample.joins) {
    ASSERT_EQ(table.fieldCount(), 4);
    EXPECT_EQ(table.bytesUsed, 10240);
    EXPECT_EQ(table.lastSerial, 4);
    // An insert lands at the flasher, 1 + 1 = 2, and an add goes behind the three existing fields.
    EXPECT_EQ(table.entryAt(sample.command == insertField ? 2 : 4).name, "NEW");
    EXPECT_TRUE(recorder_.pauses.empty());
    EXPECT_EQ(beeps(), 0);
  } else {
    TableImage expected = before;
    // The date format chosen in the dialog stays set even though the field itself is dropped;
    // everything else, the last serial included, must be as before.
    expected.dateFormat = sample.dateFormatAfter;
    EXPECT_EQ(imageOf(table), expected);
    // The message alone in the message area, the hidden cursor on it, the bell with it.
    ASSERT_EQ(recorder_.pauses.size(), 1u);
    // The message has to be read from the pause, because the panel puts its key prompt on row 23
    // afterwards.
    const Snapshot& pause = recorder_.pauses[0];
    EXPECT_EQ(pause.row(22), kBlankRow);
    EXPECT_EQ(pause.row(23), rowWith(12, kTooLong));
    EXPECT_EQ(pause.row(24), kBlankRow);
    EXPECT_EQ(pause.attr(23, 12), kTextAttr);
    // The message has 58 characters, so from column 12 its last one is at 69.
    EXPECT_EQ(pause.attr(23, 69), kTextAttr);
    EXPECT_EQ(pause.cursorRow, 23);
    EXPECT_EQ(pause.cursorColumn, 12);
    EXPECT_EQ(pause.beeps, 1);
    EXPECT_EQ(beeps(), 1);
  }
  EXPECT_EQ(table.indexedCount, sample.indexedAfter);
  EXPECT_EQ(table.dateFormat, sample.dateFormatAfter);
  EXPECT_EQ(row(16), sample.bytesRow);
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 1);
}

// The field has 11 bytes, given by the last answer, and is indexed. The date field below it has 10
// bytes, so each limit case needs its own bytesLeft.
const std::string kIndexedString11 = std::string("NEW\r") + "1" + "1" + "1" + "11\r";
const std::string kDate = std::string("NEW\r") + "4" + "1";

// Reaching 10240 is allowed, passing it is not: 10229 + 11 = 10240 joins, 10230 + 11 = 10241 is
// dropped. In the dropped cases row 16 shows the old total, and the index count stays 1 although
// the new string was to be indexed.
INSTANTIATE_TEST_SUITE_P(
    Limit, ListRecordLengthTest,
    ::testing::Values(
        LengthCase{"add a date field to exactly 10240", addField, 10, kDate, true, 1, MonthDayYear,
                   rowWith(23, "BYTES USED: 10240 BYTES AVAILABLE: 0")},
        LengthCase{"add a date field one byte over", addField, 9, kDate, false, 1, MonthDayYear,
                   rowWith(23, "BYTES USED: 10231 BYTES AVAILABLE: 9")},
        LengthCase{"add an indexed string one byte over", addField, 10, kIndexedString11, false, 1,
                   Unset, rowWith(22, "BYTES USED: 10230  BYTES AVAILABLE: 10")},
        LengthCase{"insert an indexed string to exactly 10240", insertField, 11, kIndexedString11,
                   true, 2, Unset, rowWith(23, "BYTES USED: 10240 BYTES AVAILABLE: 0")},
        LengthCase{"insert an indexed string one byte over", insertField, 10, kIndexedString11,
                   false, 1, Unset, rowWith(22, "BYTES USED: 10230  BYTES AVAILABLE: 10")},
        LengthCase{"insert a numeric field with nothing left", insertField, 0, kNumericAnswers,
                   false, 1, Unset, rowWith(23, "BYTES USED: 10240 BYTES AVAILABLE: 0")}),
    CaseName{});

// ---- A table that takes no new field

struct RefusedCase {
  const char* name;
  Command command;
  int fields;
  int lastSerial;
  bool fullMessage;
};
std::ostream& operator<<(std::ostream& out, const RefusedCase& c) {
  return out << c.name;
}

class ListNoNewFieldTest : public ListOperationsParamTest<RefusedCase> {};

// Only the yes answer is typed: a dialog that started would wait for a key and end the script.
TEST_P(ListNoNewFieldTest, RefusesRightAfterTheYesAnswer) {
  const RefusedCase& sample = GetParam();
  fill(sample.fields);
  // Replaces the serial left by fill, so that ten fields are enough to test a table that has used
  // up its serials.
  table.lastSerial = sample.lastSerial;
  place(1, 3);
  view.commandBarShown = true;
  const TableImage before = imageOf(table);

  EXPECT_EQ(run(sample.command, "1"), EditorStep::AwaitKey);

  EXPECT_EQ(imageOf(table), before);
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 3);
  EXPECT_TRUE(view.commandBarShown) << "the flag is the editor's to clear";
  // A full table gets the bell and the message; used-up serials get the bell alone.
  const std::string message = sample.fullMessage ? rowWith(24, kFull) : kBlankRow;
  EXPECT_EQ(row(22), kBlankRow);
  EXPECT_EQ(row(23), message);
  EXPECT_EQ(row(24), kBlankRow);
  if (sample.fullMessage) {
    // The message of 32 characters covers columns 24 to 55. It is still on the screen after the
    // command, as no panel follows to replace it.
    EXPECT_TRUE(attrsAre(23, 24, 55, kTextAttr));
    ASSERT_EQ(recorder_.pauses.size(), 1u);
    EXPECT_EQ(recorder_.pauses[0].row(23), message);
    EXPECT_EQ(recorder_.pauses[0].beeps, 1);
  } else {
    EXPECT_TRUE(recorder_.pauses.empty());
  }
  for (int r = 2; r <= 20; ++r) EXPECT_EQ(row(r), kBlankRow) << "no panel: row " << r;
}

// The last case meets both limits at once and expects the message, so the field count decides what
// is shown.
INSTANTIATE_TEST_SUITE_P(
    Limits, ListNoNewFieldTest,
    ::testing::Values(RefusedCase{"add to 200 fields", addField, 200, 200, true},
                      RefusedCase{"insert into 200 fields", insertField, 200, 200, true},
                      RefusedCase{"add, serials used up", addField, 10, MaxSerial, false},
                      RefusedCase{"insert, serials used up", insertField, 10, MaxSerial, false},
                      RefusedCase{"full and serials used up", addField, 200, MaxSerial, true}),
    CaseName{});

// The serial limit is inclusive: from MaxSerial - 1 one more field gets MaxSerial, and only then
// does the table report that none are left.
TEST_F(ListOperationsTest, TheLastSerialButOneIsStillIssued) {
  fill(3);
  table.lastSerial = MaxSerial - 1;
  EXPECT_EQ(run(addField, "1" + kNumericAnswers + " "), EditorStep::RedrawList);
  ASSERT_EQ(table.fieldCount(), 4);
  EXPECT_EQ(table.entryAt(4).serial, MaxSerial);
  EXPECT_FALSE(table.serialsLeft());
}

// ---- Delete

struct DeleteCase {
  const char* name;
  int fields;
  int top, flasherRow;
  int topAfter, flasherRowAfter;
  std::string underFlasher;  // the field the flasher stands on afterwards
};
std::ostream& operator<<(std::ostream& out, const DeleteCase& c) {
  return out << c.name;
}

class ListDeleteTest : public ListOperationsParamTest<DeleteCase> {};

TEST_P(ListDeleteTest, RemovesTheFieldAndKeepsTheFlasherOnAField) {
  const DeleteCase& sample = GetParam();
  fill(sample.fields);
  table.entryAt(2).detail = CrossIndex;
  table.indexedCount = 1;
  place(sample.top, sample.flasherRow);
  view.commandBarShown = true;
  // Must be taken before the command runs, because a delete at the end of the list changes the
  // view.
  const int position = view.flasherPosition();
  TableImage expected = imageOf(table);
  expected.entries.erase(expected.entries.begin() + (position - 1));
  // Each field from fill has the default 10 bytes.
  expected.bytesUsed -= 10;
  // Field 2 is the only indexed one, so the count falls only when the flasher stood on it.
  if (position == 2) expected.indexedCount = 0;

  EXPECT_EQ(run(deleteField, "1 "), EditorStep::RedrawList);

  EXPECT_EQ(imageOf(table), expected);  // lastSerial stays: no serial is issued again
  EXPECT_EQ(view.topField, sample.topAfter);
  EXPECT_EQ(view.flasherRow, sample.flasherRowAfter);
  EXPECT_EQ(table.entryAt(view.flasherPosition()).name, sample.underFlasher);
  EXPECT_TRUE(view.commandBarShown) << "the flag is the editor's to clear";
  const int count = sample.fields - 1;
  // The blank after the number makes the match exact: without it a count of 4 would also be found
  // in 45.
  EXPECT_NE(row(10).find("FIELDS USED: " + std::to_string(count) + " "), std::string::npos)
      << row(10);
  EXPECT_NE(row(10).find("FIELDS AVAILABLE: " + std::to_string(200 - count)), std::string::npos)
      << row(10);
  EXPECT_NE(row(16).find("BYTES USED: " + std::to_string(count * 10) + " "), std::string::npos)
      << row(16);
  EXPECT_EQ(row(23), rowWith(28, kPressKey));
  EXPECT_EQ(beeps(), 0);
}

// When the last field goes, the window moves up by one if it can: 12 + 8 becomes 11 + 8, on F19.
// With the top already at 1 the flasher moves instead, from 1 + 4 to 1 + 3. Anywhere else both
// stay, and the next field slides under the flasher: deleting field 8 leaves it on F9.
INSTANTIATE_TEST_SUITE_P(
    Positions, ListDeleteTest,
    ::testing::Values(
        DeleteCase{"an indexed field in the middle", 5, 1, 1, 1, 1, "F3"},
        DeleteCase{"the last of a short list", 5, 1, 4, 1, 3, "F4"},
        DeleteCase{"the last of two", 2, 1, 1, 1, 0, "F1"},
        DeleteCase{"the last, the window at the top", 10, 2, 8, 1, 8, "F9"},
        DeleteCase{"the last of a scrolled list", 20, 12, 8, 11, 8, "F19"},
        DeleteCase{"the middle of a scrolled list", 20, 5, 3, 5, 3, "F9"},
        // The window keeps its top, so its last row stays empty until the next redraw.
        DeleteCase{"the top of a window ending with the last", 20, 12, 0, 12, 0, "F13"}),
    CaseName{});

TEST_F(ListOperationsTest, DeleteOfTheOnlyFieldIsRefusedWithTheBell) {
  fill(1);
  const TableImage before = imageOf(table);

  // The question is still asked and answered with yes; the refusal comes after it. No panel
  // appears, so no second key is typed.
  EXPECT_EQ(run(deleteField, "1"), EditorStep::ShowCommandBar);

  EXPECT_EQ(imageOf(table), before);
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 0);
  EXPECT_TRUE(recorder_.pauses.empty());
}

// ---- Move

TEST_F(ListOperationsTest, MovePicksUpTheFieldUnderTheFlasher) {
  fill(12);
  place(3, 4);
  const TableImage before = imageOf(table);

  EXPECT_EQ(run(beginMove, "1"), EditorStep::ShowCommandBar);

  EXPECT_TRUE(view.moveMode);
  // Top field 3 plus flasher row 4. Picking up only notes this position; the table keeps its order
  // until placeMovedField is called.
  EXPECT_EQ(view.moveSource, 7);
  EXPECT_EQ(view.topField, 3);
  EXPECT_EQ(view.flasherRow, 4);
  EXPECT_EQ(imageOf(table), before);
  EXPECT_EQ(beeps(), 0);
}

struct PlaceCase {
  const char* name;
  int source;
  int top, flasherRow;
  std::vector<std::string> order;
};
// Prints source and target positions, such as 2 to 4 for top 1 and flasher row 3.
std::ostream& operator<<(std::ostream& out, const PlaceCase& c) {
  return out << c.source << " to " << c.top + c.flasherRow;
}

class MovePlaceTest : public ListOperationsParamTest<PlaceCase> {};

TEST_P(MovePlaceTest, PutsTheFieldAtTheFlasher) {
  const PlaceCase& sample = GetParam();
  for (const char* name : {"A", "B", "C", "D", "E"}) table.append(stringField(name, 5));
  table.entryAt(2).length = 20;
  table.entryAt(2).detail = Unique;
  table.indexedCount = 1;
  // B grew from 5 to 20 bytes by a direct change to its entry, so the total is raised by the same
  // 15 to keep it equal to the sum of the lengths, 40.
  table.bytesUsed += 15;
  const TableImage before = imageOf(table);
  const FieldEntry moved = table.entryAt(sample.source);
  view.moveMode = true;
  view.moveSource = sample.source;
  place(sample.top, sample.flasherRow);

  // Called directly with the move state set by hand, since placing a field takes no keys and has
  // no Ui to draw on.
  placeMovedField(table, view);

  EXPECT_EQ(names(), sample.order);
  // The flasher has not moved, so the field now under it must be the one picked up, with its
  // length, detail and serial unchanged.
  EXPECT_EQ(table.entryAt(view.flasherPosition()), moved);  // serial and all
  EXPECT_EQ(table.lastSerial, before.lastSerial);
  EXPECT_EQ(table.bytesUsed, before.bytesUsed);
  EXPECT_EQ(table.indexedCount, before.indexedCount);
  EXPECT_EQ(view.topField, sample.top);
  EXPECT_EQ(view.flasherRow, sample.flasherRow);
}

// The target is the field's final position, counted after it has been taken out. For 2 to 4,
// removing B leaves A C D E, and B put in as the fourth gives A C D B E; the fields between shift
// down by one.
INSTANTIATE_TEST_SUITE_P(
    Targets, MovePlaceTest,
    ::testing::Values(PlaceCase{"SecondToFourth", 2, 1, 3, {"A", "C", "D", "B", "E"}},
                      PlaceCase{"FourthToSecond", 4, 1, 1, {"A", "D", "B", "C", "E"}},
                      PlaceCase{"SecondOntoItself", 2, 1, 1, {"A", "B", "C", "D", "E"}},
                      PlaceCase{"FirstToLast", 1, 1, 4, {"B", "C", "D", "E", "A"}},
                      PlaceCase{"LastToFirst", 5, 1, 0, {"E", "A", "B", "C", "D"}}),
    CaseName{});

// ---- Quit

TEST_F(ListOperationsTest, QuitConfirmedStartsTheLauncherAndWritesNothing) {
  fill(3);
  // The fixture's run helper does not fit here, as it expects the command to return, while a
  // confirmed quit leaves by an exception.
  headless_->typeKeys("1");
  try {
    quitWithoutSaving(ui_, table, view);
    // Reached only if the command returns, which would mean that the program had not ended.
    FAIL() << "the run went on";
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.chainedTo, "START");
    EXPECT_EQ(ended.exitCode, 0);
  }
  EXPECT_EQ(ui_.menuLines[0], "QUIT THIS FILE WITHOUT SAVING?");
  // The use counters of the devices that write, or open something for writing, must all be zero,
  // which shows that the three fields were given up without touching the disk.
  for (const Device device : {Device::OpenWrite, Device::OpenRecords, Device::MakeDirectory,
                              Device::WriteText, Device::PutRecord}) {
    EXPECT_EQ(headless_->uses(device), 0) << static_cast<int>(device);
  }
}

}  // namespace
}  // namespace zelk
