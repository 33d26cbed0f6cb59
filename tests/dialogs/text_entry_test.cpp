/*
 * Runs EnterText on a scripted console and checks what it leaves behind: the text on the screen,
 * the cursor, the colours, the bells and the returned string. A test blanks the message area,
 * queues its keys or pastes, and then calls EnterText, which reads the queue until the entry ends.
 * The editing and Escape rules are tables of cases run by parameterised tests; frame, cursor and
 * paste have tests of their own. The queue must be filled before the call, since a script that
 * runs out inside an entry throws ScriptEnded.
 */
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dialogs/dialogs.hpp"
#include "dialogs_fixture.hpp"
#include "support/case_names.hpp"

namespace zelk::test {
namespace {

// Whole strings, not single characters, so that a case can join them with typed text into one
// script: "12" + H + "-" types 12, goes back to the first character and types a minus.
const std::string H = extendedKey(scan::kHome);
const std::string E = extendedKey(scan::kEnd);
const std::string L = extendedKey(scan::kLeft);
const std::string R = extendedKey(scan::kRight);
const std::string INS = extendedKey(scan::kInsert);
const std::string DEL = extendedKey(scan::kDelete);
const std::string BS = "\b";
const std::string ESC = "\x1b";

// Rows and columns count from 1. The field starts at column 46, so its frame has its left border
// at 45, and for a width of 8 its right border at 46 + 8 = 54.
constexpr int kRow = 23;
constexpr int kColumn = 46;

// The caller's side of an entry at row 23, column 46: a blanked message area, colour 7 on 0.
class EntryFixture {
 public:
  // The locate comes last because EnterText is given no position: the field starts where the
  // cursor stands, and clearing after the locate could leave it elsewhere.
  static void prepare(Ui& ui) {
    ui.con.setColour(7, 0);
    ui.con.clearScreen();
    ClearMessageArea(ui);
    ui.con.locate(kRow, kColumn);
  }
};

// The kinds as the table of cases names them.
constexpr EntryKind S = EntryKind::Text;
constexpr EntryKind N = EntryKind::Number;

// One script and the state it must leave. Field and result differ where blanks end the text: "AB
// " shows as AB padded to the width but returns "AB", while leading blanks are kept in both.
struct EntryCase {
  const char* name;
  EntryKind kind;
  int width;
  // An empty optional starts the entry with an empty field; a text longer than the width is cut to
  // it without a bell.
  std::optional<std::string> prefill;
  std::string keys;   // Return follows them
  std::string field;  // row 23 from column 46, `width` characters
  int cursor;         // the cursor's column when Return is typed
  std::string result;
  // One bell for each refused key, and one for an Escape that empties a field with text.
  int beeps;
};

class EntryKeysTest : public DialogsParamTest<EntryCase> {};

// Each case runs in a fresh fixture, so the bells can be compared as a total. The Return added to
// the keys ends the entry.
TEST_P(EntryKeysTest, Edits) {
  const EntryCase& entry = GetParam();
  SCOPED_TRACE(entry.name);
  EntryFixture::prepare(ui());
  h().typeKeys(entry.keys + "\r");

  const std::string text = EnterText(ui(), entry.width, 7, entry.kind, entry.prefill);

  EXPECT_EQ(textAt(kRow, kColumn, entry.width), entry.field);
  EXPECT_EQ(con().cursorRow(), kRow);
  EXPECT_EQ(con().cursorColumn(), entry.cursor);
  EXPECT_EQ(text, entry.result);
  EXPECT_EQ(h().beeps(), entry.beeps);
  // A key left in the queue would mean that the entry ended before the Return.
  EXPECT_EQ(h().queuedKeys(), 0);
}

// Typing overwrites until Insert is pressed, and appending at the end turns insert off again: in
// "insert at the end", C is appended, so the later X replaces A and gives XBC. A number field
// judges the text that a key would produce: over "1.2" a point may replace the point, but
// inserting another is refused. In "text characters" the four bytes ~, 7F, C8 and 01 are refused,
// which gives four bells and leaves the cursor at 46 + 4 = 50.
INSTANTIATE_TEST_SUITE_P(
    Keys, EntryKeysTest,
    ::testing::Values(
        EntryCase{"fills the field", S, 8, {}, "ABCDEFGH", "ABCDEFGH", 54, "ABCDEFGH", 0},
        EntryCase{"ninth character", S, 8, {}, "ABCDEFGHI", "ABCDEFGH", 54, "ABCDEFGH", 1},
        EntryCase{"empty field", S, 8, {}, "", "        ", 46, "", 0},
        EntryCase{"leading blanks", S, 8, {}, "  AB", "  AB    ", 50, "  AB", 0},
        EntryCase{"trailing blanks", S, 8, {}, "AB  ", "AB      ", 50, "AB", 0},
        EntryCase{"quote in text", S, 8, {}, "A\"B", "AB      ", 48, "AB", 1},
        EntryCase{"text characters", S, 8, {}, "{|}~\x7f\xc8\x01!", "{|}!    ", 50, "{|}!", 4},
        EntryCase{"number letters", N, 8, {}, "12a3", "123     ", 49, "123", 1},
        EntryCase{"number blank", N, 8, {}, "1 2", "12      ", 48, "12", 1},
        EntryCase{"quote in number", N, 8, {}, "1\"2", "12      ", 48, "12", 1},
        EntryCase{"minus first", N, 8, {}, "-12", "-12     ", 49, "-12", 0},
        EntryCase{"minus later", N, 8, {}, "1-2", "12      ", 48, "12", 1},
        EntryCase{"minus overwrites", N, 8, {}, "12" + H + "-", "-2      ", 47, "-2", 0},
        EntryCase{"minus inserted", N, 8, {}, "12" + H + INS + "-", "-12     ", 47, "-12", 0},
        EntryCase{"second minus", N, 8, {}, "-5" + H + INS + "-", "-5      ", 46, "-5", 1},
        EntryCase{"second point", N, 8, {}, "1.2.", "1.2     ", 49, "1.2", 1},
        EntryCase{"point on point", N, 8, {}, "1.2" + L + L + ".", "1.2     ", 48, "1.2", 0},
        EntryCase{
            "point deleted", N, 8, {}, "1.2" + L + L + DEL + E + ".", "12.     ", 49, "12.", 0},
        EntryCase{"point overwritten",
                  N,
                  8,
                  {},
                  "1.2" + L + L + "5" + E + ".",
                  "152.    ",
                  50,
                  "152.",
                  0},
        EntryCase{"point backspaced", N, 8, {}, "1." + BS + ".", "1.      ", 48, "1.", 0},
        EntryCase{
            "inserted second point", N, 8, {}, "1.2" + H + INS + ".", "1.2     ", 46, "1.2", 1},
        EntryCase{"point inserted on point",
                  N,
                  8,
                  {},
                  "1.2" + L + L + INS + ".",
                  "1.2     ",
                  47,
                  "1.2",
                  1},
        EntryCase{"point inserted", N, 8, {}, "12" + H + INS + ".", ".12     ", 47, ".12", 0},
        EntryCase{
            "insert at the end", S, 8, {}, "AB" + INS + "C" + H + "X", "XBC     ", 47, "XBC", 0},
        EntryCase{"insert inside", S, 8, {}, "AC" + L + INS + "BD", "ABDC    ", 49, "ABDC", 0},
        EntryCase{"insert into full",
                  S,
                  8,
                  {},
                  "ABCDEFGH" + H + INS + "X",
                  "ABCDEFGH",
                  46,
                  "ABCDEFGH",
                  1},
        EntryCase{"insert fills", S, 3, {}, "AB" + H + INS + "XY", "XAB", 47, "XAB", 1},
        EntryCase{"backspace at start", S, 8, {}, "A" + H + BS, "A       ", 46, "A", 1},
        EntryCase{"backspace at end", S, 8, {}, "ABC" + BS, "AB      ", 48, "AB", 0},
        EntryCase{"backspace inside", S, 8, {}, "ABC" + L + BS, "AC      ", 47, "AC", 0},
        EntryCase{"delete at end", S, 8, {}, "AB" + DEL, "AB      ", 48, "AB", 1},
        EntryCase{"delete on empty", S, 8, {}, DEL, "        ", 46, "", 1},
        EntryCase{"delete first", S, 8, {}, "ABC" + H + DEL, "BC      ", 46, "BC", 0},
        EntryCase{"delete in full", S, 8, {}, "ABCDEFGH" + H + DEL, "BCDEFGH ", 46, "BCDEFGH", 0},
        EntryCase{
            "right stops at end", S, 8, {}, "ABC" + H + R + R + R + R, "ABC     ", 49, "ABC", 1},
        EntryCase{"left stops at start", S, 8, {}, "ABC" + H + L, "ABC     ", 46, "ABC", 1},
        EntryCase{"end", S, 8, {}, "ABC" + H + E + "D", "ABCD    ", 50, "ABCD", 0},
        EntryCase{"right in full", S, 8, {}, "ABCDEFGH" + R, "ABCDEFGH", 54, "ABCDEFGH", 1},
        EntryCase{"escape on prefill", S, 8, "HELLO", ESC, "        ", 46, "", 1},
        EntryCase{"escape then text", S, 8, {}, "ABC" + ESC + "XY", "XY      ", 48, "XY", 1},
        EntryCase{"escape ends insert",
                  S,
                  8,
                  {},
                  "AB" + L + INS + ESC + "XY" + H + "Z",
                  "ZY      ",
                  47,
                  "ZY",
                  1},
        EntryCase{"escape clears point", N, 8, {}, "1." + ESC + "2.5", "2.5     ", 49, "2.5", 1},
        EntryCase{"prefill", S, 8, "HELLO", "", "HELLO   ", 51, "HELLO", 0},
        EntryCase{"prefill appended", S, 8, "HELLO", "!", "HELLO!  ", 52, "HELLO!", 0},
        EntryCase{"prefill cut", S, 8, "ABCDEFGHIJK", "", "ABCDEFGH", 54, "ABCDEFGH", 0},
        EntryCase{"prefill cut, full", S, 8, "ABCDEFGHIJK", "X", "ABCDEFGH", 54, "ABCDEFGH", 1},
        EntryCase{"prefill trailing blanks", S, 8, "AB   ", "", "AB      ", 48, "AB", 0},
        EntryCase{"prefill leading blanks", S, 8, "  AB", "", "  AB    ", 50, "  AB", 0},
        EntryCase{"prefill point", N, 8, "1.5", E + ".", "1.5     ", 49, "1.5", 1},
        EntryCase{"extended keys",
                  S,
                  8,
                  {},
                  "A" + extendedKey(scan::kUp) + extendedKey(scan::kDown) +
                      extendedKey(scan::kPageUp) + extendedKey(scan::kPageDown) + extendedKey(59) +
                      extendedKey(scan::kUnknown),
                  "A       ",
                  47,
                  "A",
                  6},
        EntryCase{"short number", N, 3, {}, "2501", "250", 49, "250", 1}),
    CaseName{});

// ---- Frame and colours

TEST_F(DialogsTest, EntryFrameSurroundsTheField) {
  EntryFixture::prepare(ui());
  h().typeKeys("\r");

  EnterText(ui(), 8, 7, EntryKind::Text);

  const std::string border(8, '\xCD');
  std::string blank(80, ' ');
  std::string top = blank, middle = blank, bottom = blank;
  // Offset 44 is column 45, and the 10 characters are a border, the 8 of the field and a border,
  // up to column 54.
  top.replace(44, 10, "\xC9" + border + "\xBB");
  middle.replace(44, 10, "\xBA        \xBA");
  bottom.replace(44, 10, "\xC8" + border + "\xBC");
  EXPECT_EQ(rowText(22), top);
  EXPECT_EQ(rowText(23), middle);
  EXPECT_EQ(rowText(24), bottom);
  // Columns 44 and 55 lie just outside the frame and must keep the attribute of the blanked area.
  for (int row = 22; row <= 24; ++row) {
    EXPECT_EQ(attrAt(row, 45), attr(12)) << row;
    EXPECT_EQ(attrAt(row, 54), attr(12)) << row;
    EXPECT_EQ(attrAt(row, 44), attr(0)) << row;
    EXPECT_EQ(attrAt(row, 55), attr(0)) << row;
  }
  EXPECT_TRUE(attrsAre(22, 46, 53, attr(12)));
  EXPECT_TRUE(attrsAre(24, 46, 53, attr(12)));
  EXPECT_TRUE(attrsAre(23, 46, 53, attr(0)));  // nothing typed: nothing written
  EXPECT_EQ(rowText(21), blank);
  EXPECT_EQ(rowText(25), blank);
}

// The typed colour is the given one with its bright bit set: 7 | 8 = 15, 3 | 8 = 11, 0 | 8 = 8,
// while 9 and 15 have the bit already.
struct ColourCase {
  int colour;
  int typed;  // foreground of the typed text
};

class EntryColourTest : public DialogsParamTest<ColourCase> {};

// The prefilled AB and the typed CD must both be bright. The frame keeps colour 12 whatever colour
// the entry is given.
TEST_P(EntryColourTest, TypedTextIsBrightAndTheColourIsRestored) {
  const ColourCase& sample = GetParam();
  EntryFixture::prepare(ui());
  h().typeKeys("CD\r");

  const std::string text = EnterText(ui(), 8, sample.colour, EntryKind::Text, "AB");

  EXPECT_EQ(text, "ABCD");
  EXPECT_TRUE(attrsAre(kRow, 46, 49, attr(sample.typed)));
  EXPECT_EQ(attrAt(kRow, 45), attr(12));
  // The cursor still stands at column 50, behind the four characters, so this x shows which colour
  // the entry left set: its own argument, not the 7 of prepare.
  con().write("x");
  EXPECT_EQ(attrAt(kRow, 50), attr(sample.colour));
}

INSTANTIATE_TEST_SUITE_P(Colours, EntryColourTest,
                         ::testing::Values(ColourCase{7, 15}, ColourCase{3, 11}, ColourCase{0, 8},
                                           ColourCase{9, 9}, ColourCase{15, 15}),
                         [](const ::testing::TestParamInfo<ColourCase>& tested) {
                           // GoogleTest takes only letters, digits and underscores in a test name,
                           // so the text with its blank goes through testName.
                           return testName("colour " + std::to_string(tested.param.colour));
                         });

// ---- Cursor

TEST_F(DialogsTest, EntryCursorShowsTheMode) {
  EntryFixture::prepare(ui());
  struct Seen {
    CursorShape shape;
    int row, column;
  };
  std::vector<Seen> seen;
  // The callback sees the console before the entry acts on a key, so each record shows the effect
  // of the keys before it.
  h().onKey([&](const std::string&) {
    seen.push_back({con().cursorShape(), con().cursorRow(), con().cursorColumn()});
  });
  h().typeKeys("A" + INS + "B" + "C" + L + INS + ESC + "D" + "\r");

  const std::string text = EnterText(ui(), 8, 7, EntryKind::Text);

  const CursorShape underline{6, 7, false};
  const CursorShape block{0, 7, false};
  // Before each key: A, Insert, B (appended, so insert ends), C, Left, Insert, Escape (back to
  // overwrite), D, Return.
  const std::vector<CursorShape> shapes = {underline, underline, block,     underline, underline,
                                           underline, block,     underline, underline};
  // Insert does not move the cursor, so 47 and 48 each appear twice in a row: before Insert and
  // before the key after it. Escape takes the cursor from 48 back to 46.
  const std::vector<int> columns = {46, 47, 47, 48, 49, 48, 48, 46, 47};
  // Stops here on a difference in length, because the loop indexes both lists by the count of seen
  // keys.
  ASSERT_EQ(seen.size(), shapes.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].shape, shapes[i]) << "key " << i;
    EXPECT_EQ(seen[i].row, kRow) << "key " << i;
    EXPECT_EQ(seen[i].column, columns[i]) << "key " << i;
  }
  EXPECT_TRUE(con().cursorShape().hidden);
  EXPECT_EQ(text, "D");
}

TEST_F(DialogsTest, PrefilledEntryWaitsBehindTheText) {
  EntryFixture::prepare(ui());
  std::vector<std::pair<int, int>> seen;
  h().onKey(
      [&](const std::string&) { seen.emplace_back(con().cursorRow(), con().cursorColumn()); });
  h().typeKeys("\r");

  EnterText(ui(), 25, 7, EntryKind::Text, "CITY");

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(kRow, 50));
  // 26 characters are one more than the width, so the last is the right border at column 71: 4 of
  // text, 21 blanks and the border.
  EXPECT_EQ(textAt(kRow, 46, 26), "CITY" + std::string(21, ' ') + "\xBA");
}

// With escapeEndsEmpty, Escape on a field without text ends the entry as Return does; on a field
// with text it empties the field as always, and the entry goes on.
struct EscapeEndCase {
  const char* name;
  std::optional<std::string> prefill;
  std::string keys;  // nothing follows them
  std::string result;
  int beeps;
};

// GoogleTest finds this overload by the argument's type and prints the case by name when it
// reports a parameter.
void PrintTo(const EscapeEndCase& entry, std::ostream* out) {
  *out << entry.name;
}

class EntryEscapeEndTest : public DialogsParamTest<EscapeEndCase> {};

// With no key behind the script, an Escape that failed to end the entry would show as ScriptEnded
// instead of a wrong result.
TEST_P(EntryEscapeEndTest, EndsOnEscapeOnlyWhenTheFieldHoldsNoText) {
  const EscapeEndCase& entry = GetParam();
  EntryFixture::prepare(ui());
  h().typeKeys(entry.keys);

  const std::string text =
      EnterText(ui(), 8, 7, EntryKind::Text, entry.prefill, /*escapeEndsEmpty=*/true);

  EXPECT_EQ(text, entry.result);
  EXPECT_EQ(h().beeps(), entry.beeps);
  EXPECT_EQ(h().queuedKeys(), 0);
  EXPECT_TRUE(con().cursorShape().hidden);
  con().locate(1, 1);
  con().write("X");
  EXPECT_EQ(attrAt(1, 1), attr(7)) << "the colour is the caller's again";
}

// Blanks count as no text, so Escape after two of them ends the entry without a bell. After AB the
// first Escape empties the field with one bell and the second ends the entry silently.
INSTANTIATE_TEST_SUITE_P(
    Keys, EntryEscapeEndTest,
    ::testing::Values(EscapeEndCase{"escape on empty", {}, ESC, "", 0},
                      EscapeEndCase{"escape on blanks", {}, "  " + ESC, "", 0},
                      EscapeEndCase{"escape on text, then on empty", {}, "AB" + ESC + ESC, "", 1},
                      EscapeEndCase{"escape on prefill, then on empty", "HELLO", ESC + ESC, "", 1},
                      EscapeEndCase{"return", {}, "AB" + ESC + "CD\r", "CD", 1}),
    CaseName{});

TEST_F(DialogsTest, EntryEndsOnlyWithReturn) {
  EntryFixture::prepare(ui());
  // By default Escape empties the field and the entry goes on reading, so the script runs out and
  // the console throws.
  h().typeKeys("AB" + ESC);
  EXPECT_THROW(EnterText(ui(), 8, 7, EntryKind::Text), ScriptEnded);
}

}  // namespace
}  // namespace zelk::test

namespace zelk::test {
namespace {

// Pasted text is typed into the field character by character, under the field's own rules; its
// line ends and control codes are dropped, so the paste never ends the entry. However many of
// its characters the field refuses, the paste rings the bell once.
TEST_F(DialogsTest, PastedTextIsTypedAndItsLineEndsDropped) {
  struct Case {
    const char* name;
    EntryKind kind;
    int width;
    std::string pasted;
    std::string field;
    std::string result;
    int beeps;
  };
  std::string longPaste;
  // Each round adds two quotes and a tilde, which the field refuses, and a line end, which is
  // dropped. The last round may pass 5000 characters, so the text is cut afterwards.
  for (int i = 0; longPaste.size() < 5000; ++i)
    longPaste += "Name \"" + std::to_string(i) + "\"~\n";
  longPaste.resize(5000);
  // In the last case 1, the first point, 2, 3 and 4 fill the five places, and everything refused
  // on the way and after shares one bell. A pasted DEL is dropped silently, though a typed one
  // rings. The literal is split after \x1b because the C behind it would be read as another hex
  // digit.
  const Case cases[] = {
      {"a line end inside", S, 8, "AB\r\nCD\n", "ABCD    ", "ABCD", 0},
      {"tab, Escape and DEL dropped", S, 8,
       "A\tB\x1b"
       "C\x7f",
       "ABC     ", "ABC", 0},
      {"a quote refused as typed", S, 8, "A\"B", "AB      ", "AB", 1},
      {"too long for the field", S, 3, "ABCDE", "ABC", "ABC", 1},
      {"quotes, tildes and too long", S, 25, longPaste, "Name 0Name 1Name 2Name 3N",
       "Name 0Name 1Name 2Name 3N", 1},
      {"a number field takes its digits only", N, 5, "12x.5\r", "12.5 ", "12.5", 1},
      {"a number field refusing letters, points and a full field", N, 5, "1a.b.2-3c4d5e6", "1.234",
       "1.234", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryFixture::prepare(ui());
    // All cases share one console, so the bells are counted as a difference.
    const int beepsBefore = h().beeps();
    h().typePaste(c.pasted);
    // The Return has to be a typed key, since a line end inside a paste is dropped.
    h().typeKeys("\r");
    const std::string text = EnterText(ui(), c.width, 7, c.kind);
    EXPECT_EQ(textAt(kRow, kColumn, c.width), c.field);
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(h().beeps() - beepsBefore, c.beeps);
  }
}

// Each paste has its one bell, and a key typed after a paste has its own.
TEST_F(DialogsTest, EveryPasteAndEveryTypedKeyAfterItRingsOnItsOwn) {
  EntryFixture::prepare(ui());
  h().typePaste("AB\"C\"D");
  h().typePaste("E\"F\"");
  h().typeKeys("\"\"\r");
  const std::string text = EnterText(ui(), 8, 7, EntryKind::Text);
  EXPECT_EQ(text, "ABCDEF");
  // One bell for each paste, though each holds two quotes, and one for each of the two typed
  // quotes: 1 + 1 + 2. The six letters fit in the field, so no bell comes from a full one.
  EXPECT_EQ(h().beeps(), 4);
}

TEST_F(DialogsTest, APasteOutsideAnEntryIsRefusedWithOneBell) {
  // A complete entry runs first, so that the test also shows that taking pastes ends with the
  // entry.
  EntryFixture::prepare(ui());
  h().typeKeys("A\r");
  EnterText(ui(), 8, 7, EntryKind::Text);
  // Once the entry has ended, a paste is refused whole before the chooser sees a key.
  h().typePaste("2\r");
  // This typed Return answers the question with yes.
  h().typeKeys("\r");
  const int beepsBefore = h().beeps();
  EXPECT_TRUE(AskYesNo(ui(), "QUESTION?"));
  EXPECT_EQ(h().beeps() - beepsBefore, 1);
}

}  // namespace
}  // namespace zelk::test
