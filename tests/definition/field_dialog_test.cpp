// The field definition dialog on the headless console: typed keys against the screen at each key
// and each message pause, and against the field and the table's counters at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/headless/headless.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/fields.hpp"
#include "support/pause_watcher.hpp"

namespace zelk {

// Found by argument lookup when a test prints an entry; local to this file.
static std::ostream& operator<<(std::ostream& out, const FieldEntry& e) {
  return out << "{\"" << e.name << "\", class " << e.dataClass << ", length " << e.length
             << ", detail " << e.detail << ", serial " << e.serial << "}";
}

namespace {

using test::CaseName;
using test::field;

using test::PauseWatcher;
using test::Snapshot;

constexpr int kBlankAttr = 0x00;  // the message area is blanked in colour 0 on 0
// The high digit is the background and the low digit the foreground, so the highlight 0x70 is the
// plain text colour 0x07 turned round.
constexpr int kTextAttr = 0x07;
constexpr int kFrameAttr = 0x0C;
constexpr int kTypedAttr = 0x0F;
constexpr int kHighlightAttr = 0x70;

const std::string kBlankRow(80, ' ');
// Kept as a string of its own because a hex escape takes every hex digit after it: written as one
// literal, "\x1bCITY" would read the C as part of the number.
const std::string ESC = "\x1b";
const std::string UP = extendedKey(scan::kUp);

// Keys typed one answer after another, written apart to show the answers.
std::string seq(std::initializer_list<std::string> answers) {
  std::string keys;
  for (const std::string& answer : answers) keys += answer;
  return keys;
}

// Frame codes such as 201 do not fit a signed char, so the cast keeps just the byte; screen rows
// are compared byte by byte.
std::string rep(int code, int count) {
  return std::string(count, static_cast<char>(code));
}

// An 80-column row: blanks with the texts at their columns (counted from 1).
std::string rowWith(const std::vector<std::pair<int, std::string>>& texts) {
  // Each text replaces as many blanks as it has characters, so the row stays 80 long while the
  // texts end by column 80. A text running past that makes the row longer, and the comparison with
  // a screen row then fails.
  std::string row = kBlankRow;
  for (const auto& [column, text] : texts) row.replace(column - 1, text.size(), text);
  return row;
}

// The top and bottom lines of an entry frame around `width` cells.
std::string frameTop(int width) {
  // The frame is two cells wider than its field: around 25 cells starting at column 38 it covers
  // columns 38 to 64.
  return rep(201, 1) + rep(205, width) + rep(187, 1);
}
std::string frameBottom(int width) {
  return rep(200, 1) + rep(205, width) + rep(188, 1);
}

// Everything the dialog may change in the table.
struct TableState {
  // Compared as a whole, so a counter that changes when it should not fails a case just as a
  // missing change does.
  std::int64_t bytesUsed;
  std::int64_t indexedCount;
  int dateFormat;
  bool operator==(const TableState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TableState& s) {
  return out << "{bytes " << s.bytesUsed << ", indexed " << s.indexedCount << ", dateFormat "
             << s.dateFormat << "}";
}

// Holds the headless console, the table and the recorded screens. It does not derive from a
// GoogleTest class, so that both plain and parameterised fixtures can add it beside their own test
// base without inheriting ::testing::Test twice.
class FieldDialogBase {
 protected:
  FieldDialogBase()
      : headless_(makeHeadless()),
        watcher_(headless_->console(), [this] { return headless_->beeps(); }),
        ui_(watcher_) {
    // A snapshot is taken before its key has any effect: keys.at(i) shows the result of the keys
    // before number i. For "P\r3", keys.at(0) shows the empty name field and keys.at(1) the typed
    // P.
    headless_->onKey([this](const std::string&) {
      const Console& con = headless_->console();
      keys.push_back(Snapshot{con.grid(), headless_->beeps(), con.cursorRow(), con.cursorColumn()});
    });
    // Starts from a cleared screen in a known colour, so the rows compared later depend on what
    // the dialog draws.
    headless_->console().setColour(7, 0);
    headless_->console().clearScreen();
  }

  // Appends a field as a loaded definition holds it and counts it; serials follow the position.
  void load(const FieldEntry& entry) {
    FieldEntry loaded = entry;
    // Taken before the entry is appended, so the first field gets serial 1 and serials equal
    // positions.
    loaded.serial = static_cast<std::int16_t>(table.fieldCount() + 1);
    table.appendLoaded(loaded);
    table.lastSerial = loaded.serial;
    table.bytesUsed += loaded.length;
    // The detail means different things by class: an index type for strings, decimals for numbers,
    // a format for dates. Only a string's detail may count as an index.
    if (loaded.dataClass == String && loaded.detail != 0) ++table.indexedCount;
    // Only the first date field sets the format; a later one leaves it alone.
    if (loaded.dataClass == Date && table.dateFormat == Unset) table.dateFormat = loaded.detail;
  }

  // Runs the dialog on the keys; false when it waited for a key after the last one.
  bool define(const std::string& typed, FieldEntry& entry, int position, bool newField) {
    // All keys are queued before the dialog starts. When it asks for one more than there are,
    // ScriptEnded ends it, which keeps a wrong key sequence from hanging the test.
    headless_->typeKeys(typed);
    try {
      defineField(ui_, table, entry, position, newField);
    } catch (const ScriptEnded&) {
      return false;
    }
    // Keys left over also count as failure, so a case must name exactly the keys the dialog takes.
    return headless_->queuedKeys() == 0;
  }
  bool defineNew(const std::string& typed) { return define(typed, fresh, 0, true); }
  bool edit(int position, const std::string& typed) {
    // The entry is passed by reference from the table, so the dialog changes the stored field
    // itself. The position tells it which entry is being edited when it compares names.
    return define(typed, table.entryAt(position), position, false);
  }

  TableState state() const { return {table.bytesUsed, table.indexedCount, table.dateFormat}; }
  int beeps() const { return headless_->beeps(); }
  std::string dump() const { return headless_->dump(); }

  // The order of these three matters, because members are built in the order they are declared:
  // the watcher needs the headless console, and the dialog's Ui is given the watcher so that
  // message pauses are recorded. Moving one up would use an object not yet built.
  std::unique_ptr<Headless> headless_;
  PauseWatcher watcher_;
  Ui ui_;
  FieldTable table;
  FieldEntry fresh;            // a new entry: empty name, all numbers 0
  std::vector<Snapshot> keys;  // the screen as each key was taken
};

class FieldDialogTest : public FieldDialogBase, public ::testing::Test {
 protected:
  void TearDown() override {
    // Shows the final screen for a failed check that streamed none of its own.
    if (HasFailure()) std::cout << dump() << std::flush;
  }
};

// ---- New fields: the answers and what they leave in the entry and the table.

struct NewFieldCase {
  const char* name;
  int indexedBefore;  // string fields already indexed
  int dateFormatBefore;
  std::string keys;
  FieldEntry result;
  TableState after;  // bytesUsed is that of the fields loaded before
  int beeps;
};
// Names the case in failure messages, where GoogleTest would otherwise print the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const NewFieldCase& c) {
  return out << c.name;
}

class NewFieldTest : public FieldDialogBase, public ::testing::TestWithParam<NewFieldCase> {};

TEST_P(NewFieldTest, Defines) {
  const NewFieldCase& sample = GetParam();
  // Every loaded key field adds 10 bytes and one index. That is why a case with two of them and a
  // newly indexed field expects 20 bytes but 3 indexes: the dialog counts a new field's index
  // itself and leaves its length to the caller.
  for (int i = 1; i <= sample.indexedBefore; ++i) {
    load(field("KEY" + std::to_string(i), String, 10, Unique));
  }
  // Set after the loading, so a case can have a date format without a date field in the table.
  table.dateFormat = sample.dateFormatBefore;

  ASSERT_TRUE(defineNew(sample.keys)) << dump();

  EXPECT_EQ(fresh, sample.result);
  EXPECT_EQ(state(), sample.after);
  EXPECT_EQ(beeps(), sample.beeps);
  EXPECT_EQ(table.fieldCount(), sample.indexedBefore);  // the caller appends it
}

// The keys follow the questions: name, class, then index choice, index type and length for a
// string, decimals for a number, or the format for the first date. In the arrow case Right and
// Left return to the first choice, and in the type menu Left wraps from the first choice to the
// third, CrossIndex. In the refused-keys case x, Up, the minus and Escape each ring the bell
// before 5 is taken.
INSTANTIATE_TEST_SUITE_P(
    Answers, NewFieldTest,
    ::testing::Values(
        NewFieldCase{"string",
                     0,
                     0,
                     seq({"CITY\r", "1", "2", "35\r"}),
                     field("CITY", String, 35, 0),
                     {0, 0, 0},
                     0},
        NewFieldCase{"unique",
                     0,
                     0,
                     seq({"NAME\r", "1", "1", "1", "20\r"}),
                     field("NAME", String, 20, Unique),
                     {0, 1, 0},
                     0},
        NewFieldCase{"non-unique",
                     2,
                     0,
                     seq({"NAME\r", "1", "1", "2", "20\r"}),
                     field("NAME", String, 20, NonUnique),
                     {20, 3, 0},
                     0},
        NewFieldCase{"cross-index, the fifth",
                     4,
                     0,
                     seq({"NAME\r", "1", "1", "3", "1\r"}),
                     field("NAME", String, 1, CrossIndex),
                     {40, 5, 0},
                     0},
        NewFieldCase{"a sixth index is refused",
                     5,
                     0,
                     seq({"NAME\r", "1", "1", "250\r"}),
                     field("NAME", String, 250, NotIndexed),
                     {50, 5, 0},
                     1},
        NewFieldCase{"index chosen with the arrows",
                     0,
                     0,
                     "NAME\r1" + extendedKey(scan::kRight) + extendedKey(scan::kLeft) + "\r" +
                         extendedKey(scan::kLeft) + seq({"\r", "9\r"}),
                     field("NAME", String, 9, CrossIndex),
                     {0, 1, 0},
                     0},
        NewFieldCase{
            "numeric, Return", 0, 0, "AMOUNT\r2\r", field("AMOUNT", Numeric, 8, 0), {0, 0, 0}, 0},
        NewFieldCase{"numeric, 3 decimals",
                     0,
                     0,
                     seq({"AMOUNT\r", "2", "3"}),
                     field("AMOUNT", Numeric, 8, 3),
                     {0, 0, 0},
                     0},
        NewFieldCase{"numeric, 0 decimals",
                     0,
                     0,
                     seq({"AMOUNT\r", "2", "0"}),
                     field("AMOUNT", Numeric, 8, 0),
                     {0, 0, 0},
                     0},
        NewFieldCase{"numeric, no limit",
                     0,
                     0,
                     seq({"AMOUNT\r", "2", "9"}),
                     field("AMOUNT", Numeric, 8, NoDecimalLimit),
                     {0, 0, 0},
                     0},
        NewFieldCase{"numeric, refused keys",
                     0,
                     0,
                     seq({"AMOUNT\r", "2", "x"}) + UP + "-" + ESC + "5",
                     field("AMOUNT", Numeric, 8, 5),
                     {0, 0, 0},
                     4},
        NewFieldCase{"dollar", 0, 0, "PRICE\r3", field("PRICE", Dollar, 8, 2), {0, 0, 0}, 0},
        NewFieldCase{"first date field",
                     0,
                     0,
                     seq({"BORN\r", "4", "2"}),
                     field("BORN", Date, 10, 2),
                     {0, 0, DayMonthYear},
                     0},
        NewFieldCase{"first date field, Return",
                     0,
                     0,
                     "BORN\r4\r",
                     field("BORN", Date, 10, 1),
                     {0, 0, MonthDayYear},
                     0},
        NewFieldCase{"later date field",
                     0,
                     2,
                     "DIED\r4",
                     field("DIED", Date, 10, 2),
                     {0, 0, DayMonthYear},
                     0},
        NewFieldCase{"empty and blank names",
                     0,
                     0,
                     "\r   \rPRICE\r3",
                     field("PRICE", Dollar, 8, 2),
                     {0, 0, 0},
                     2},
        NewFieldCase{"leading blanks stay",
                     0,
                     0,
                     "  PRICE  \r3",
                     field("  PRICE", Dollar, 8, 2),
                     {0, 0, 0},
                     0}),
    CaseName{});

// ---- The screens of the questions.

TEST_F(FieldDialogTest, NamePromptWithAnEmptyFieldForANewEntry) {
  fresh.name = "OLD";                     // not offered: a new entry starts empty
  headless_->console().setColour(14, 1);  // whatever the caller wrote last in
  ASSERT_TRUE(defineNew("P\r3")) << dump();
  const Snapshot& shown = keys.at(0);

  EXPECT_EQ(shown.row(22), rowWith({{38, frameTop(25)}})) << shown.dump();
  // The prompt has 22 characters, so it fills columns 16 to 37 and the frame starts at 38. The 25
  // cells for the name are columns 39 to 63.
  EXPECT_EQ(shown.row(23),
            rowWith({{16, "ENTER NAME OF FIELD:  " + rep(186, 1)}, {64, rep(186, 1)}}));
  EXPECT_EQ(shown.row(24), rowWith({{38, frameBottom(25)}}));
  EXPECT_EQ(shown.cursorRow, 23);
  EXPECT_EQ(shown.cursorColumn, 39);
  for (int c = 16; c <= 37; ++c) EXPECT_EQ(shown.attr(23, c), kTextAttr) << c;
  for (int c : {38, 64}) EXPECT_EQ(shown.attr(23, c), kFrameAttr) << c;
  for (int c = 38; c <= 64; ++c) EXPECT_EQ(shown.attr(22, c), kFrameAttr) << c;
  // substr counts from 0, so 38 is column 39, the first cell of the field.
  EXPECT_EQ(keys.at(1).row(23).substr(38, 1), "P");
  EXPECT_EQ(keys.at(1).attr(23, 39), kTypedAttr);
  EXPECT_EQ(fresh.name, "P");
}

TEST_F(FieldDialogTest, EditingOffersTheNameAndAcceptsItAgain) {
  load(field("CITY", String, 35, 0));
  load(field("NAME", String, 20, 0));
  // Return accepts the offered name, 2 declines the index and the empty length keeps 20. No key
  // answers a class question, because an existing field is not asked for its class.
  ASSERT_TRUE(edit(2, seq({"\r", "2", "\r"}))) << dump();

  const Snapshot& shown = keys.at(0);
  EXPECT_EQ(shown.row(23),
            rowWith({{16, "ENTER NAME OF FIELD:  " + rep(186, 1) + "NAME"}, {64, rep(186, 1)}}))
      << shown.dump();
  for (int c = 39; c <= 42; ++c) EXPECT_EQ(shown.attr(23, c), kTypedAttr) << c;
  // The offered name fills columns 39 to 42, so typing goes on behind it.
  EXPECT_EQ(shown.cursorColumn, 43);
  EXPECT_EQ(table.entryAt(2), (FieldEntry{"NAME", String, 20, 0, 2}));
  EXPECT_EQ(beeps(), 0);
}

TEST_F(FieldDialogTest, DuplicateNameIsShownAndOfferedForCorrection) {
  load(field("CITY", String, 35, 0));
  // The comparison ignores case and trailing blanks, so "city  " collides with CITY. The name is
  // offered back without the blanks; the typed 2 therefore makes "city2", and 3 chooses the dollar
  // class.
  ASSERT_TRUE(defineNew(seq({"city  \r", "2\r", "3"}))) << dump();

  ASSERT_EQ(watcher_.pauses.size(), 1u);
  const Snapshot& message = watcher_.pauses[0];
  EXPECT_EQ(message.row(22), kBlankRow) << message.dump();
  // The message has 33 characters: (80 - 33) / 2 = 23 blanks put it at column 24.
  EXPECT_EQ(message.row(23), rowWith({{24, "DUPLICATE  FIELD NAME - TRY AGAIN"}}));
  EXPECT_EQ(message.row(24), kBlankRow);
  for (int c = 24; c <= 56; ++c) EXPECT_EQ(message.attr(23, c), kTextAttr) << c;
  EXPECT_EQ(message.beeps, 1);

  // After the pause the rejected name is offered, the cursor behind it.
  const Snapshot& again = keys.at(7);
  EXPECT_EQ(again.row(23),
            rowWith({{16, "ENTER NAME OF FIELD:  " + rep(186, 1) + "city"}, {64, rep(186, 1)}}))
      << again.dump();
  EXPECT_EQ(again.cursorColumn, 43);
  EXPECT_EQ(fresh, field("city2", Dollar, 8, 2));
  EXPECT_EQ(beeps(), 1);
}

// The entry at the edited position is left out of the comparison. Without that, no field could
// keep its name or change only the case of its letters.
TEST_F(FieldDialogTest, AnEditedNameMayNotTakeAnotherFieldsName) {
  load(field("CITY", String, 35, 0));
  load(field("NAME", String, 20, 0));
  // Escape empties the offered name; "Name" is its own name in other letters.
  ASSERT_TRUE(edit(2, ESC + "CITY\r" + ESC + seq({"Name\r", "2", "\r"}))) << dump();
  EXPECT_EQ(watcher_.pauses.size(), 1u);
  EXPECT_EQ(table.entryAt(2), (FieldEntry{"Name", String, 20, 0, 2}));
  EXPECT_EQ(table.entryAt(1).name, "CITY");
  EXPECT_EQ(beeps(), 3);  // two Escapes and the duplicate
}

TEST_F(FieldDialogTest, AnEmptyNameAsksAgainFromAnEmptyField) {
  load(field("CITY", String, 35, 0));
  // The rejected duplicate is offered once; an empty answer starts the question afresh.
  ASSERT_TRUE(defineNew("CITY\r" + ESC + "\rTOWN\r3")) << dump();
  // CITY and its Return are keys 0 to 4, Escape is 5 and the empty answer 6, so key 7 is the T of
  // TOWN, typed into the new question.
  const Snapshot& afresh = keys.at(7);
  EXPECT_EQ(afresh.row(23),
            rowWith({{16, "ENTER NAME OF FIELD:  " + rep(186, 1)}, {64, rep(186, 1)}}))
      << afresh.dump();
  EXPECT_EQ(afresh.beeps, 3);  // duplicate, Escape, empty name
  EXPECT_EQ(fresh.name, "TOWN");
}

TEST_F(FieldDialogTest, ClassMenu) {
  ASSERT_TRUE(defineNew("X\r3")) << dump();
  // X and Return are keys 0 and 1, so key 2 is the one that answers the class menu.
  const Snapshot& menu = keys.at(2);
  EXPECT_EQ(menu.row(23),
            rowWith({{10, "SELECT DATA CLASS: 1=STRING  2=NUMERIC  3=DOLLAR FIELD  4=DATE"}}))
      << menu.dump();
  // The title takes 19 cells from column 10, which puts the first choice at 29. It starts
  // highlighted; the second choice at 39 does not.
  EXPECT_EQ(menu.attr(23, 29), kHighlightAttr);
  EXPECT_EQ(menu.attr(23, 39), kTextAttr);
}

struct IndexTitleCase {
  const char* name;
  int indexed;
  std::string title;
};

class IndexQuestionTest : public FieldDialogBase,
                          public ::testing::TestWithParam<IndexTitleCase> {};

TEST_P(IndexQuestionTest, TitleCountsTheSlotsLeft) {
  // Each field is a non-unique index of one byte, so the title's number is 5 less the count
  // loaded.
  for (int i = 1; i <= GetParam().indexed; ++i) load(field("K" + std::to_string(i), String, 1, 2));
  ASSERT_TRUE(defineNew(seq({"X\r", "1", "2", "5\r"}))) << dump();
  const Snapshot& menu = keys.at(3);
  // With no slots left the menu still offers to index the field; the refusal comes only once that
  // choice is made.
  EXPECT_EQ(menu.row(23), rowWith({{14, GetParam().title + "  1=INDEX THIS FIELD  2=NO"}}))
      << menu.dump();
  // The first choice is 18 characters from column 44. The highlight covers exactly those and not
  // the two blanks behind them.
  for (int c = 44; c <= 61; ++c) EXPECT_EQ(menu.attr(23, c), kHighlightAttr) << c;
  for (int c = 62; c <= 67; ++c) EXPECT_EQ(menu.attr(23, c), kTextAttr) << c;
}

INSTANTIATE_TEST_SUITE_P(
    Slots, IndexQuestionTest,
    ::testing::Values(IndexTitleCase{"NoneIndexed", 0, "YOU MAY INDEX  5 MORE FIELDS"},
                      IndexTitleCase{"ThreeIndexed", 3, "YOU MAY INDEX  2 MORE FIELDS"},
                      IndexTitleCase{"FiveIndexed", 5, "YOU MAY INDEX  0 MORE FIELDS"}),
    CaseName{});

TEST_F(FieldDialogTest, IndexTypeMenu) {
  ASSERT_TRUE(defineNew(seq({"X\r", "1", "1", "2", "5\r"}))) << dump();
  // The keys before this one are X, Return, 1 for string and 1 to index it.
  const Snapshot& menu = keys.at(4);
  EXPECT_EQ(menu.row(23),
            rowWith({{10, "INDEX TYPE:  1=INDEX UNIQUE  2=INDEX NON-UNIQUE  3=CROSS-INDEX"}}))
      << menu.dump();
  EXPECT_EQ(menu.attr(23, 23), kHighlightAttr);
  EXPECT_EQ(menu.attr(23, 39), kTextAttr);
  EXPECT_EQ(fresh.detail, NonUnique);
}

TEST_F(FieldDialogTest, ASixthIndexSoundsTheBellAndGoesOnToTheLength) {
  for (int i = 1; i <= 5; ++i) load(field("K" + std::to_string(i), String, 1, 1));
  // The second 1 asks for an index and is refused, so no index type is typed and 7 is already the
  // length.
  ASSERT_TRUE(defineNew(seq({"X\r", "1", "1", "7\r"}))) << dump();
  // The key after the refused choice is taken by the length question, not by a menu.
  const Snapshot& length = keys.at(4);
  EXPECT_EQ(length.beeps, 1);
  EXPECT_EQ(length.row(23).substr(11, 55),
            "ENTER LENGTH OF STRING FIELD, MAXIMUM IS 250 CHARATERS:")
      << length.dump();
  EXPECT_EQ(fresh, field("X", String, 7, NotIndexed));
  // The refused choice must not be counted.
  EXPECT_EQ(table.indexedCount, 5);
}

TEST_F(FieldDialogTest, LengthPromptAndItsField) {
  ASSERT_TRUE(defineNew(seq({"X\r", "1", "2", "42\r"}))) << dump();
  const Snapshot& shown = keys.at(4);
  // The prompt fills columns 12 to 66, the frame stands at 67 and 71, and the three cells between
  // them hold a length of up to 250.
  EXPECT_EQ(shown.row(22), rowWith({{67, frameTop(3)}})) << shown.dump();
  EXPECT_EQ(shown.row(23),
            rowWith({{12, "ENTER LENGTH OF STRING FIELD, MAXIMUM IS 250 CHARATERS:" + rep(186, 1)},
                     {71, rep(186, 1)}}));
  EXPECT_EQ(shown.row(24), rowWith({{67, frameBottom(3)}}));
  EXPECT_EQ(shown.cursorRow, 23);
  EXPECT_EQ(shown.cursorColumn, 68);
  for (int c = 12; c <= 66; ++c) EXPECT_EQ(shown.attr(23, c), kTextAttr) << c;
  EXPECT_EQ(shown.attr(23, 67), kFrameAttr);
  EXPECT_EQ(shown.attr(23, 71), kFrameAttr);
  // Key 6 is the Return, so both digits are already on the screen.
  EXPECT_EQ(keys.at(6).row(23).substr(67, 2), "42");
  EXPECT_EQ(keys.at(6).attr(23, 68), kTypedAttr);
}

struct InvalidLengthCase {
  const char* name;
  std::string typed;
  // Counted from 1 and dependent on the length of the message: 26 characters start at (80 - 26) /
  // 2 + 1 = 28, and 28 characters at 27.
  int column;
  std::string message;
};

class InvalidLengthTest : public FieldDialogBase,
                          public ::testing::TestWithParam<InvalidLengthCase> {};

TEST_P(InvalidLengthTest, IsShownCentredAndTheLengthAskedAgain) {
  // Indexed first: the answer stands while the length is asked again.
  ASSERT_TRUE(defineNew(seq({"X\r", "1", "1", "1"}) + GetParam().typed + seq({"\r", "12\r"})))
      << dump();

  ASSERT_EQ(watcher_.pauses.size(), 1u);
  const Snapshot& message = watcher_.pauses[0];
  EXPECT_EQ(message.row(22), kBlankRow) << message.dump();
  EXPECT_EQ(message.row(23), rowWith({{GetParam().column, GetParam().message}}));
  EXPECT_EQ(message.row(24), kBlankRow);
  EXPECT_EQ(message.attr(23, GetParam().column), kTextAttr);
  // The cell before the text keeps the blanking colour, so only the message itself is written in
  // text colour.
  EXPECT_EQ(message.attr(23, GetParam().column - 1), kBlankAttr);
  EXPECT_EQ(message.beeps, 1);

  // The last key is the Return after 12, so the length question is back on the screen by then.
  const Snapshot& again = keys.back();
  EXPECT_EQ(again.row(23).substr(11, 55), "ENTER LENGTH OF STRING FIELD, MAXIMUM IS 250 CHARATERS:")
      << again.dump();
  EXPECT_EQ(fresh, field("X", String, 12, Unique));
  // The index was chosen before the bad length and is counted once, although the length is asked
  // twice.
  EXPECT_EQ(table.indexedCount, 1);
}

// An empty answer for a new field is read as 0. A value that starts with a digit has three blanks
// before it, and one that starts with a minus or a point has two, which is why "-1" and ".5" start
// at the same column as "0".
INSTANTIATE_TEST_SUITE_P(
    Lengths, InvalidLengthTest,
    ::testing::Values(InvalidLengthCase{"Zero", "0", 28, "INVALID STRING LENGTH:   0"},
                      InvalidLengthCase{"Empty", "", 28, "INVALID STRING LENGTH:   0"},
                      InvalidLengthCase{"Past250", "251", 27, "INVALID STRING LENGTH:   251"},
                      InvalidLengthCase{"ThreeNines", "999", 27, "INVALID STRING LENGTH:   999"},
                      InvalidLengthCase{"Fraction", "2.5", 27, "INVALID STRING LENGTH:   2.5"},
                      InvalidLengthCase{"Negative", "-1", 28, "INVALID STRING LENGTH:  -1"},
                      InvalidLengthCase{"PointFive", ".5", 28, "INVALID STRING LENGTH:  .5"}),
    CaseName{});

// The hidden cursor rests on the question while it waits for its key.
TEST_F(FieldDialogTest, DecimalsQuestionHoldsTheCursorAndRefusesOtherKeys) {
  ASSERT_TRUE(defineNew(seq({"AMOUNT\r", "2", "a", "4"}))) << dump();
  // Key 8 is the refused letter and key 9 the digit after it. The question has to look the same
  // both times, with only the bell count changed.
  for (const Snapshot* shown : {&keys.at(8), &keys.at(9)}) {
    EXPECT_EQ(shown->row(22), kBlankRow) << shown->dump();
    EXPECT_EQ(shown->row(23),
              rowWith({{14, "PRESS 0-8 FOR DECIMALS TO RECORD, OR 9 FOR NO LIMIT:"}}));
    EXPECT_EQ(shown->row(24), kBlankRow);
    EXPECT_EQ(shown->attr(23, 14), kTextAttr);
    EXPECT_EQ(shown->cursorRow, 23);
    EXPECT_EQ(shown->cursorColumn, 14);
  }
  EXPECT_EQ(keys.at(9).beeps, 1);
  EXPECT_EQ(fresh, field("AMOUNT", Numeric, 8, 4));
}

TEST_F(FieldDialogTest, DateFormatMenuOnlyForTheFirstDateField) {
  ASSERT_TRUE(defineNew(seq({"BORN\r", "4", "1"}))) << dump();
  // The last key is the 1 that answers the format menu, so this is the screen with the menu still
  // open.
  const Snapshot& menu = keys.back();
  EXPECT_EQ(menu.row(23),
            rowWith({{10, "SELECT DATE FORMAT FOR ALL DATE FIELDS: 1=MM/DD/YY  2=DD/MM/YY"}}))
      << menu.dump();
  EXPECT_EQ(menu.attr(23, 50), kHighlightAttr);
  EXPECT_EQ(table.dateFormat, MonthDayYear);

  // With the format chosen, a later date field ends right after its class: no key is awaited.
  FieldEntry later;
  // BORN was never appended, so the table holds no date field here: the table's dateFormat alone
  // decides that the question is skipped.
  ASSERT_TRUE(define("DIED\r4", later, 0, true)) << dump();
  EXPECT_EQ(later, field("DIED", Date, 10, MonthDayYear));
}

// ---- Editing existing fields.

struct EditCase {
  const char* name;
  int position;
  std::string keys;
  FieldEntry result;  // serial included
  TableState after;
  int beeps;
};
std::ostream& operator<<(std::ostream& out, const EditCase& c) {
  return out << c.name;
}

class EditTest : public FieldDialogBase, public ::testing::TestWithParam<EditCase> {};

// 1 NAME string 35, 2 CODE string 20 indexed, 3 AMOUNT numeric 3 decimals, 4 PRICE dollar,
// 5 BORN date: 81 bytes, one index, date format 1.
TEST_P(EditTest, ChangesTheFieldInPlace) {
  // The expected counters start from these fields: 35 + 20 + 8 + 8 + 10 = 81 bytes. Only CODE
  // counts as indexed; AMOUNT's detail of 3 means decimals.
  load(field("NAME", String, 35, NotIndexed));
  load(field("CODE", String, 20, NonUnique));
  load(field("AMOUNT", Numeric, 8, 3));
  load(field("PRICE", Dollar, 8, 0));  // a loaded dollar field with a wrong detail
  load(field("BORN", Date, 10, MonthDayYear));
  // Stops the test if the starting state is not the one the cases were reckoned from.
  ASSERT_EQ(state(), (TableState{81, 1, MonthDayYear}));
  const int position = GetParam().position;
  FieldEntry& entry = table.entryAt(position);

  ASSERT_TRUE(define(GetParam().keys, entry, position, false)) << dump();

  EXPECT_EQ(table.entryAt(position), GetParam().result);
  EXPECT_EQ(state(), GetParam().after);
  EXPECT_EQ(beeps(), GetParam().beeps);
  EXPECT_EQ(table.fieldCount(), 5);
  // Editing keeps the field's serial and must not use up a new one.
  EXPECT_EQ(table.lastSerial, 5);
  // The class of a stored field is fixed: at no key may the class menu be on the screen.
  for (const Snapshot& shown : keys) {
    EXPECT_EQ(shown.row(23).find("SELECT DATA CLASS:"), std::string::npos) << shown.dump();
  }
}

// A new length replaces the old one in the byte count: 35 to 100 gives 81 - 35 + 100 = 146, and 35
// to 1 gives 47. The S typed behind the offered NAME makes NAMES. Changing the type of an existing
// index leaves the count at 1, while removing it gives 0. Escape rings the bell, hence the single
// beep of the last case.
INSTANTIATE_TEST_SUITE_P(
    Fields, EditTest,
    ::testing::Values(
        EditCase{"string 35 to 100",
                 1,
                 seq({"\r", "2", "100\r"}),
                 {"NAME", String, 100, 0, 1},
                 {146, 1, 1},
                 0},
        EditCase{
            "string 35 to 1", 1, seq({"\r", "2", "1\r"}), {"NAME", String, 1, 0, 1}, {47, 1, 1}, 0},
        EditCase{"empty length keeps 35",
                 1,
                 seq({"\r", "2", "\r"}),
                 {"NAME", String, 35, 0, 1},
                 {81, 1, 1},
                 0},
        EditCase{"renamed and indexed",
                 1,
                 seq({"S\r", "1", "1", "\r"}),
                 {"NAMES", String, 35, 1, 1},
                 {81, 2, 1},
                 0},
        EditCase{
            "index removed", 2, seq({"\r", "2", "\r"}), {"CODE", String, 20, 0, 2}, {81, 0, 1}, 0},
        EditCase{"index type changed",
                 2,
                 seq({"\r", "1", "3", "\r"}),
                 {"CODE", String, 20, 3, 2},
                 {81, 1, 1},
                 0},
        EditCase{"decimals kept by Return", 3, "\r\r", {"AMOUNT", Numeric, 8, 3, 3}, {81, 1, 1}, 0},
        EditCase{
            "decimals changed", 3, seq({"\r", "7"}), {"AMOUNT", Numeric, 8, 7, 3}, {81, 1, 1}, 0},
        EditCase{"dollar set again", 4, "\r", {"PRICE", Dollar, 8, 2, 4}, {81, 1, 1}, 0},
        EditCase{"date: only the name", 5, "\r", {"BORN", Date, 10, 1, 5}, {81, 1, 1}, 0},
        EditCase{"date renamed", 5, ESC + "DOB\r", {"DOB", Date, 10, 1, 5}, {81, 1, 1}, 1}),
    CaseName{});

TEST_F(FieldDialogTest, EditingANumericFieldOfAnotherLengthMakesIt8Bytes) {
  load(field("NAME", String, 35, 0));
  load(field("AMOUNT", Numeric, 12, 2));  // as a hand-made definition could hold it
  ASSERT_TRUE(edit(2, "\r\r")) << dump();
  EXPECT_EQ(table.entryAt(2), (FieldEntry{"AMOUNT", Numeric, 8, 2, 2}));
  // The bytes follow the corrected length: 35 + 12 = 47 becomes 47 - 12 + 8 = 43.
  EXPECT_EQ(table.bytesUsed, 43);
}

// ---- Five fields indexed.

struct FullIndexCase {
  const char* name;
  int position;
  std::string keys;
  int detail;
  int indexedCount;
  int beeps;
};
std::ostream& operator<<(std::ostream& out, const FullIndexCase& c) {
  return out << c.name;
}

class FullIndexTest : public FieldDialogBase, public ::testing::TestWithParam<FullIndexCase> {};

TEST_P(FullIndexTest, IndexedFieldsMayChangeOthersMayNotJoin) {
  // All five index slots are taken, and PLAIN at position 6 is the one field without an index.
  for (int i = 1; i <= 5; ++i) load(field("K" + std::to_string(i), String, 10, Unique));
  load(field("PLAIN", String, 10, NotIndexed));
  ASSERT_TRUE(edit(GetParam().position, GetParam().keys)) << dump();
  EXPECT_EQ(table.entryAt(GetParam().position).detail, GetParam().detail);
  EXPECT_EQ(table.indexedCount, GetParam().indexedCount);
  EXPECT_EQ(beeps(), GetParam().beeps);
  // Every case answers the length with an empty Return, so the six fields of 10 bytes stay at 60.
  EXPECT_EQ(table.bytesUsed, 60);
}

// A field that already has an index may change its type with all five slots in use, since the
// count does not grow. For PLAIN the refusal skips the type menu, so its second Return already
// answers the length.
INSTANTIATE_TEST_SUITE_P(
    Fields, FullIndexTest,
    ::testing::Values(
        FullIndexCase{"type changed", 3, seq({"\r", "1", "2", "\r"}), NonUnique, 5, 0},
        FullIndexCase{"index removed", 3, seq({"\r", "2", "\r"}), NotIndexed, 4, 0},
        FullIndexCase{"a sixth refused", 6, seq({"\r", "1", "\r"}), NotIndexed, 5, 1}),
    CaseName{});

// ---- An edit never takes the record past 10240 bytes: a length that would is refused with the
// record limit's message, and the edit is aborted whole.

const std::string kRecordLimit = "MAXIMUM FILE LENGTH OF 10 KBYTES EXCEEDED - FIELD ABORTED!";

struct RecordLimitCase {
  const char* name;
  int otherBytes;     // the length of the other field
  std::string keys;   // the edit of TEXT (100 bytes, not indexed, serial 2), to its end
  FieldEntry result;  // TEXT after it
  TableState after;
  bool aborted;
  // Left out by the cases that use no Escape, which then get 0.
  int escapes = 0;  // each rings the bell before the record limit's
};
std::ostream& operator<<(std::ostream& out, const RecordLimitCase& c) {
  return out << c.name;
}

class RecordLimitTest : public FieldDialogBase, public ::testing::TestWithParam<RecordLimitCase> {};

TEST_P(RecordLimitTest, ALengthThatWouldPassTheLimitAbortsTheEdit) {
  const RecordLimitCase& c = GetParam();
  // Gives the record its size before the edit; TEXT adds 100 bytes, so 9991 here means 10091 in
  // all.
  load(field("BIG", String, c.otherBytes, 0));
  load(field("TEXT", String, 100, 0));
  ASSERT_TRUE(edit(2, c.keys)) << dump();

  EXPECT_EQ(table.entryAt(2), c.result);
  EXPECT_EQ(state(), c.after);
  ASSERT_EQ(watcher_.pauses.size(), c.aborted ? 1u : 0u);
  // An accepted length is silent, and a refused one rings once on top of the Escapes.
  EXPECT_EQ(beeps(), c.escapes + (c.aborted ? 1 : 0));
  // Without an abort there was no pause, so there is no message screen to look at.
  if (!c.aborted) return;
  const Snapshot& pause = watcher_.pauses[0];
  EXPECT_EQ(pause.row(22), kBlankRow) << pause.dump();
  // The 58 characters of the message, centred in 80 columns, start at column 12.
  EXPECT_EQ(pause.row(23), rowWith({{12, kRecordLimit}})) << pause.dump();
  EXPECT_EQ(pause.row(24), kBlankRow);
  for (int column = 12; column < 12 + static_cast<int>(kRecordLimit.size()); ++column) {
    EXPECT_EQ(pause.attr(23, column), kTextAttr) << column;
  }
  EXPECT_EQ(pause.beeps, c.escapes + 1);  // the bell before the pause
  // The hidden cursor rests on the message while it stands.
  EXPECT_EQ(pause.cursorRow, 23);
  EXPECT_EQ(pause.cursorColumn, 12);
}

// The new total decides: 9991 + 250 = 10241 is refused and 10000 + 240 = 10240 is accepted. A
// record already over the limit may still shrink: 10200 + 50 = 10250 is taken, because it was
// 10300 before. In the aborted rename the name, the index and the counters all keep their old
// values, so nothing may be stored before the length has passed.
INSTANTIATE_TEST_SUITE_P(Lengths, RecordLimitTest,
                         ::testing::Values(RecordLimitCase{"250 one past the limit",
                                                           9991,
                                                           seq({"\r", "2", "250\r"}),
                                                           field("TEXT", String, 100, 0, 2),
                                                           {10091, 0, 0},
                                                           true},
                                           RecordLimitCase{"exactly 10240",
                                                           10000,
                                                           seq({"\r", "2", "240\r"}),
                                                           field("TEXT", String, 240, 0, 2),
                                                           {10240, 0, 0},
                                                           false},
                                           RecordLimitCase{
                                               "a new name and index aborted with it",
                                               10140,
                                               ESC + "WIDE\r" + seq({"1", "1", "101\r"}),
                                               field("TEXT", String, 100, 0, 2),
                                               {10240, 0, 0},
                                               true,
                                               1},
                                           RecordLimitCase{"no room left, same length",
                                                           10140,
                                                           seq({"\r", "1", "1", "100\r"}),
                                                           field("TEXT", String, 100, Unique, 2),
                                                           {10240, 1, 0},
                                                           false},
                                           RecordLimitCase{"over the limit, shortened",
                                                           10200,
                                                           seq({"\r", "2", "50\r"}),
                                                           field("TEXT", String, 50, 0, 2),
                                                           {10250, 0, 0},
                                                           false}),
                         CaseName{});

TEST_F(FieldDialogTest, ANewFieldIsNotTestedAgainstTheRecordLimit) {
  load(field("BIG", String, 10200, 0));
  // The caller tests fitsLength before it appends or inserts.
  ASSERT_TRUE(defineNew(seq({"X\r", "1", "2", "250\r"}))) << dump();
  // The length is accepted although 10200 + 250 passes 10240, and the table's bytes stay as they
  // were until a caller adds the field.
  EXPECT_EQ(fresh.length, 250);
  EXPECT_EQ(table.bytesUsed, 10200);
}

// ---- A stored class outside 0-3.

struct CorruptCase {
  const char* name;
  // Classes are stored from 0 while the menu counts from 1, so a stored 4 is out of range and not
  // the menu's 4=DATE.
  int storedClass;
  int indexedBefore;  // other fields indexed
  std::string keys;   // after the name
  FieldEntry result;
  TableState after;
  int beeps;
};
std::ostream& operator<<(std::ostream& out, const CorruptCase& c) {
  return out << c.name;
}

class CorruptClassTest : public FieldDialogBase, public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptClassTest, SoundsTheBellAndAsksTheClass) {
  for (int i = 1; i <= GetParam().indexedBefore; ++i) {
    load(field("K" + std::to_string(i), String, 10, Unique));
  }
  // Taken before the field is loaded, so it is the position ODD is about to get.
  const int position = table.fieldCount() + 1;
  // Not counted as indexed: it is no string field.
  load(field("ODD", GetParam().storedClass, 30, CrossIndex));
  // Includes the 30 bytes of ODD itself.
  const int before = table.bytesUsed;

  ASSERT_TRUE(edit(position, "\r" + GetParam().keys)) << dump();

  // Key 0 is the Return that accepts the name; the bell has rung by the time the class is asked.
  const Snapshot& menu = keys.at(1);
  EXPECT_EQ(menu.beeps, 1);
  EXPECT_EQ(menu.row(23),
            rowWith({{10, "SELECT DATA CLASS: 1=STRING  2=NUMERIC  3=DOLLAR FIELD  4=DATE"}}))
      << menu.dump();
  FieldEntry expected = GetParam().result;
  // The position depends on how many fields were loaded before, so the serial is filled in here
  // and not in the case.
  expected.serial = static_cast<std::int16_t>(position);
  EXPECT_EQ(table.entryAt(position), expected);
  TableState after = GetParam().after;
  // The cases state ODD's bytes alone. Adding those of the other fields makes the total: with five
  // loaded, 80 - 30 = 50 is added to 30.
  after.bytesUsed += before - 30;
  EXPECT_EQ(state(), after);
  EXPECT_EQ(beeps(), GetParam().beeps);
}

// Once the class is chosen the old detail is not trusted: ODD is stored with detail CrossIndex,
// yet Return at the decimals gives 0. The old length of 30 is still offered to a string and is
// replaced by 8 or 10 for the other classes. With five indexed, the refused index adds a second
// bell to the one for the class.
INSTANTIATE_TEST_SUITE_P(
    Classes, CorruptClassTest,
    ::testing::Values(
        CorruptCase{"string, not indexed",
                    7,
                    0,
                    seq({"1", "2", "\r"}),
                    field("ODD", String, 30, 0),
                    {30, 0, 0},
                    1},
        CorruptCase{"string, indexed",
                    7,
                    0,
                    seq({"1", "1", "2", "\r"}),
                    field("ODD", String, 30, 2),
                    {30, 1, 0},
                    1},
        CorruptCase{"string with five indexed",
                    7,
                    5,
                    seq({"1", "1", "\r"}),
                    field("ODD", String, 30, 0),
                    {30, 5, 0},
                    2},
        CorruptCase{"numeric", -1, 0, "2\r", field("ODD", Numeric, 8, 0), {8, 0, 0}, 1},
        CorruptCase{"a stored 4, dollar", 4, 0, "3", field("ODD", Dollar, 8, 2), {8, 0, 0}, 1},
        CorruptCase{"a stored 4, date",
                    4,
                    0,
                    seq({"4", "2"}),
                    field("ODD", Date, 10, 2),
                    {10, 0, DayMonthYear},
                    1}),
    CaseName{});

}  // namespace
}  // namespace zelk
