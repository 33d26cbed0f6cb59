#include <string>
#include <vector>

#include "dialogs/dialogs.hpp"
#include "dialogs_fixture.hpp"
#include "support/case_names.hpp"

namespace zelk::test {
namespace {

// Several tests hard-code where these choices land (columns 20, 41 and 66), so a change in the
// length of any line here shifts the expected columns there too.
const std::vector<std::string> kMainMenu = {"YOU MAY:", "1=DEFINE A NEW FILE",
                                            "2=EDIT AN EXISTING FILE", "3=EXIT"};
const std::vector<std::string> kKorapost = {"WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?",
                                            "1=YES", "2=NO"};

// The chooser asked with the first line as its question and the others as its choices.
int chooseFrom(Ui& ui, const std::vector<std::string>& lines, const std::string& note = "") {
  // The list must hold at least the question: front() and begin() + 1 are undefined on an empty
  // vector.
  return ChooseFromMenu(ui, lines.front(), std::vector<std::string>(lines.begin() + 1, lines.end()),
                        note);
}

// Fixture for the tests without a parameter table; its helper checks one choice's text and
// highlight together.
class ChooserTest : public DialogsTest {
 protected:
  // The choice's text is on row 23 at the column, all of it in the attribute.
  void expectChoice(const std::string& text, int column, int expectedAttr) {
    EXPECT_EQ(textAt(23, column, static_cast<int>(text.size())), text);
    // attrsAre takes an inclusive last column, hence the - 1: "3=EXIT" at column 66 covers 66 to
    // 71.
    EXPECT_TRUE(attrsAre(23, column, column + static_cast<int>(text.size()) - 1, expectedAttr))
        << text;
  }
};

// ---- Layout

struct LayoutCase {
  const char* name;
  std::vector<std::string> lines;
  std::string shown;  // row 23 from the column on
  int column;
  // Screen columns counted from 1, not offsets into the shown text; entry i - 1 belongs to
  // lines[i], because lines[0] is the question.
  std::vector<int> choiceColumns;
};

class ChooserLayoutTest : public WithConsole<::testing::TestWithParam<LayoutCase>> {};

TEST_P(ChooserLayoutTest, CentresTheLineAndHighlightsChoiceOne) {
  const LayoutCase& menu = GetParam();
  // The pattern is 14 on 1 and has no blanks, so a cell the chooser left alone can be told from
  // one it cleared to 0 on 0.
  fillPattern();
  con().setColour(7, 0);
  const int n = static_cast<int>(menu.lines.size()) - 1;
  h().typeKeys(std::to_string(n));  // a digit returns at once, the highlight left as it is

  EXPECT_EQ(chooseFrom(ui(), menu.lines), n);

  // The message area is blanked in the clearing colour; the frame columns stay.
  for (int row = 22; row <= 24; ++row) {
    std::string expected = patternRow(row);
    // String offsets count from 0 and columns from 1: offset 1 with length 78 is columns 2 to 79,
    // which spares the frame in columns 1 and 80.
    expected.replace(1, 78, std::string(78, ' '));
    if (row == 23) expected.replace(menu.column - 1, menu.shown.size(), menu.shown);
    EXPECT_EQ(rowText(row), expected) << "row " << row;
    EXPECT_EQ(attrAt(row, 1), attr(14, 1));
    EXPECT_EQ(attrAt(row, 80), attr(14, 1));
  }
  EXPECT_EQ(rowText(21), patternRow(21));
  EXPECT_TRUE(attrsAre(22, 2, 79, attr(0, 0)));
  EXPECT_TRUE(attrsAre(24, 2, 79, attr(0, 0)));
  // The blanks on either side of the centred line keep the clearing colour 0 on 0; 7 on 0 begins
  // exactly at the line's first column and stops at its last.
  EXPECT_TRUE(attrsAre(23, 2, menu.column - 1, attr(0, 0)));

  const int end = menu.column + static_cast<int>(menu.shown.size());
  // The gap between the question and choice 1 belongs to the written line, so it is 7 on 0 and not
  // highlighted. For the main menu that is columns 10 to 19, with the highlight on 20 to 38.
  EXPECT_TRUE(attrsAre(23, menu.column, menu.choiceColumns[0] - 1, attr(7, 0)));
  const int firstEnd = menu.choiceColumns[0] + static_cast<int>(menu.lines[1].size());
  EXPECT_TRUE(attrsAre(23, menu.choiceColumns[0], firstEnd - 1, attr(0, 7)));
  EXPECT_TRUE(attrsAre(23, firstEnd, end - 1, attr(7, 0)));
  EXPECT_TRUE(attrsAre(23, end, 79, attr(0, 0)));
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(textAt(23, menu.choiceColumns[i - 1], static_cast<int>(menu.lines[i].size())),
              menu.lines[i]);
  }
  EXPECT_EQ(h().beeps(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Menus, ChooserLayoutTest,
    ::testing::Values(
        // 8 + 1 + 52 is odd: two blanks behind the question, 62 characters from column 10.
        LayoutCase{"MainMenu",
                   kMainMenu,
                   "YOU MAY:  1=DEFINE A NEW FILE  2=EDIT AN EXISTING FILE  3=EXIT",
                   10,
                   {20, 41, 66}},
        LayoutCase{"Korapost",
                   kKorapost,
                   "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?  1=YES  2=NO",
                   9,
                   {62, 69}},
        LayoutCase{"DiskError",
                   {"DISK ERROR:", "1=RETRY", "2=ABORT PROGRAM"},
                   "DISK ERROR: 1=RETRY  2=ABORT PROGRAM",
                   23,
                   {35, 44}},
        LayoutCase{"PrinterError",
                   {"PRINTER ERROR:", "1=RETRY", "2=ABORT PROGRAM"},
                   "PRINTER ERROR:  1=RETRY  2=ABORT PROGRAM",
                   21,
                   {37, 46}},
        LayoutCase{"DataClass",
                   {"SELECT DATA CLASS:", "1=STRING", "2=NUMERIC", "3=DOLLAR FIELD", "4=DATE"},
                   "SELECT DATA CLASS: 1=STRING  2=NUMERIC  3=DOLLAR FIELD  4=DATE",
                   10,
                   {29, 39, 50, 66}}),
    CaseName{});

// ---- Keys

struct KeysCase {
  const char* name;
  std::string keys;
  int result;
  int highlighted;  // the choice shown in 0 on 7 on return
  int beeps;
};

class ChooserKeysTest : public WithConsole<::testing::TestWithParam<KeysCase>> {};

// The result and the highlight are checked apart because a digit returns its own number without
// moving the highlight: Right then "1" gives 1 while choice 2 stays lit.
TEST_P(ChooserKeysTest, MainMenu) {
  const KeysCase& sample = GetParam();
  h().typeKeys(sample.keys);

  EXPECT_EQ(chooseFrom(ui(), kMainMenu), sample.result);
  EXPECT_EQ(h().beeps(), sample.beeps);
  // An empty queue shows that the chooser read up to the deciding key and did not return on an
  // earlier one.
  EXPECT_EQ(h().queuedKeys(), 0);
  const int columns[] = {20, 41, 66};
  for (int i = 1; i <= 3; ++i) {
    const int expected = i == sample.highlighted ? attr(0, 7) : attr(7, 0);
    const int column = columns[i - 1];
    EXPECT_TRUE(attrsAre(23, column, column + static_cast<int>(kMainMenu[i].size()) - 1, expected))
        << "choice " << i;
  }
}

// These two must stay above kKeyCases, which joins them into its key strings during start-up;
// objects in one source file are initialised in order of definition.
const std::string kLeft = extendedKey(scan::kLeft);
const std::string kRight = extendedKey(scan::kRight);

const std::vector<KeysCase> kKeyCases = {
    {"Return", "\r", 1, 1, 0},
    {"DigitTwo", "2", 2, 1, 0},  // no highlight move first
    {"DigitThree", "3", 3, 1, 0},
    {"LeftWrapsToTheLast", kLeft + "\r", 3, 3, 0},             // wraps from 1 to n
    {"RightWrapsToTheFirst", kLeft + kRight + "\r", 1, 1, 0},  // and from n to 1
    {"RightTwice", kRight + kRight + "\r", 3, 3, 0},
    {"RightThreeTimes", kRight + kRight + kRight + "\r", 1, 1, 0},
    {"DigitIgnoresTheHighlight", kRight + "1", 1, 2, 0},
    {"TypeAheadInOrder", "4x2", 2, 1, 2},
    {"RefusedKeysBetweenMoves", kRight + "0D\x1b" + kRight + "\r", 3, 3, 3},
};

INSTANTIATE_TEST_SUITE_P(Keys, ChooserKeysTest, ::testing::ValuesIn(kKeyCases), CaseName{});

// Every key but the digits 1-n, Return, Left and Right sounds the bell and changes nothing.
struct RefusedKeyCase {
  const char* name;
  std::string key;
};

class ChooserRefusedTest : public WithConsole<::testing::TestWithParam<RefusedKeyCase>> {};

TEST_P(ChooserRefusedTest, Beeps) {
  std::vector<Cell> atRefused, atReturn;
  int rowRefused = 0, columnRefused = 0;
  h().onKey([&](const std::string& key) {
    if (key == "\r") {
      atReturn = screenCells();
    } else {
      atRefused = screenCells();
      rowRefused = con().cursorRow();
      columnRefused = con().cursorColumn();
    }
  });
  h().typeKeys(GetParam().key + "\r");

  EXPECT_EQ(chooseFrom(ui(), kKorapost), 1);
  EXPECT_EQ(h().beeps(), 1);
  ASSERT_FALSE(atRefused.empty());
  EXPECT_TRUE(atRefused == atReturn) << "the refused key changed the screen";
  // The hidden cursor rests on the highlighted choice, "1=YES".
  EXPECT_EQ(rowRefused, 23);
  EXPECT_EQ(columnRefused, 62);
  EXPECT_TRUE(attrsAre(23, 62, 66, attr(0, 7)));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ChooserRefusedTest,
    ::testing::Values(RefusedKeyCase{"DigitZero", "0"}, RefusedKeyCase{"DigitThree", "3"},
                      RefusedKeyCase{"DigitNine", "9"}, RefusedKeyCase{"UpperY", "Y"},
                      RefusedKeyCase{"LowerY", "y"}, RefusedKeyCase{"UpperN", "N"},
                      RefusedKeyCase{"Blank", " "}, RefusedKeyCase{"Escape", "\x1b"},
                      RefusedKeyCase{"Minus", "-"}, RefusedKeyCase{"Point", "."},
                      RefusedKeyCase{"Backspace", "\b"},
                      RefusedKeyCase{"Up", extendedKey(scan::kUp)},
                      RefusedKeyCase{"Down", extendedKey(scan::kDown)},
                      RefusedKeyCase{"Home", extendedKey(scan::kHome)},
                      RefusedKeyCase{"F1", extendedKey(59)},
                      RefusedKeyCase{"UnknownExtended", extendedKey(scan::kUnknown)}),
    CaseName{});

// The text colour differs from the console's colour, which shows which one each write uses. Left
// moves the highlight from choice 1 to 3: choice 1 is redrawn in 14, while choice 2, never
// highlighted, keeps the 7 it was first drawn in.
TEST_F(ChooserTest, UnhighlightsInTextColourAndRestoresItOnReturn) {
  ui().textColour = 14;
  con().setColour(7, 0);
  h().typeKeys(kLeft + "\r");

  EXPECT_EQ(chooseFrom(ui(), kMainMenu), 3);

  expectChoice("1=DEFINE A NEW FILE", 20, attr(14, 0));
  expectChoice("2=EDIT AN EXISTING FILE", 41, attr(7, 0));
  expectChoice("3=EXIT", 66, attr(0, 7));
  // The line end behind each write leaves the cursor at the start of row 24.
  EXPECT_EQ(con().cursorRow(), 24);
  EXPECT_EQ(con().cursorColumn(), 1);
  // Writing a character is how the test reads the colour left in force on return.
  con().write("x");
  EXPECT_EQ(attrAt(24, 1), attr(14, 0));
}

TEST_F(ChooserTest, CursorAndColoursOnAnImmediateDigit) {
  con().setColour(7, 0);
  h().typeKeys("2");
  EXPECT_EQ(chooseFrom(ui(), kKorapost), 2);
  EXPECT_EQ(con().cursorRow(), 24);
  EXPECT_EQ(con().cursorColumn(), 1);
  con().write("x");
  EXPECT_EQ(attrAt(24, 1), attr(7, 0));
}

TEST_F(ChooserTest, TenChoicesReachTheLastOnlyByArrows) {
  std::vector<std::string> lines = {"PICK:"};
  for (int i = 1; i <= 10; ++i) lines.push_back(std::to_string(i) + "=" + std::string(1, '@' + i));
  // "0" is no shortcut for choice 10: it sounds the bell, and Left then wraps from 1 to 10.
  h().typeKeys("0" + kLeft + "\r");
  EXPECT_EQ(chooseFrom(ui(), lines), 10);
  EXPECT_EQ(h().beeps(), 1);
  // "PICK:" and "1=A  2=B ... 10=J" (5 + 1 + 49, odd, so two blanks): 56 characters from 13.
  EXPECT_EQ(textAt(23, 13, 56), "PICK:  1=A  2=B  3=C  4=D  5=E  6=F  7=G  8=H  9=I  10=J");
  expectChoice("10=J", 65, attr(0, 7));
  expectChoice("1=A", 20, attr(7, 0));
}

// With eleven choices given, Left from choice 1 lands on 10, so the eleventh is dropped from the
// wrap as well as from the screen.
TEST_F(ChooserTest, TakesTenChoicesAtMost) {
  std::vector<std::string> lines = {"PICK:"};
  for (int i = 1; i <= 11; ++i) lines.push_back(std::to_string(i) + "=" + std::string(1, '@' + i));
  h().typeKeys(kLeft + "\r");
  EXPECT_EQ(chooseFrom(ui(), lines), 10);
  EXPECT_EQ(h().beeps(), 0);
  EXPECT_EQ(textAt(23, 13, 56), "PICK:  1=A  2=B  3=C  4=D  5=E  6=F  7=G  8=H  9=I  10=J");
  EXPECT_EQ(rowText(23).find("11=K"), std::string::npos) << rowText(23);
}

// The menu lines hold the menu asked last: a shorter one shows none of an earlier menu's lines,
// and its count of choices is its own.
TEST_F(ChooserTest, ShowsNoLineOfAnEarlierLongerMenu) {
  h().typeKeys("3");
  EXPECT_EQ(chooseFrom(ui(), {"PICK:", "1=A", "2=B", "3=NEVER SHOWN"}), 3);
  // "3" was valid in the first menu and must now be refused. The two Lefts go from 1 to 2 and back
  // to 1; with a stale count of three they would end on 2.
  h().typeKeys("3" + kLeft + kLeft + "\r");
  EXPECT_EQ(chooseFrom(ui(), {"GO ON?", "1=YES", "2=NO"}), 1);
  EXPECT_EQ(h().beeps(), 1);
  // "GO ON?" + " " + "1=YES  2=NO": 18 characters from column 32.
  EXPECT_EQ(textAt(23, 32, 18), "GO ON? 1=YES  2=NO");
  EXPECT_EQ(rowText(23).find("NEVER"), std::string::npos) << rowText(23);
  // The second menu fills entries 0 to 2, so entry 3 would still hold the first menu's last choice
  // if it were not emptied.
  EXPECT_EQ(ui().menuLines[3], "");
}

// ---- A note under the question

struct NoteCase {
  const char* name;
  std::string note;
  std::string shown;  // row 24 from the column on, while the chooser waits
  int column;
};

class ChooserNoteTest : public WithConsole<::testing::TestWithParam<NoteCase>> {};

TEST_P(ChooserNoteTest, StandsCentredOnRow24WhileTheChooserWaits) {
  const NoteCase& c = GetParam();
  fillPattern();
  ui().textColour = 14;
  con().setColour(14, 0);
  std::vector<std::string> row24;
  std::vector<int> row24Attrs;
  h().onKey([&](const std::string&) {
    row24.push_back(rowText(24));
    row24Attrs.push_back(attrAt(24, c.column));
  });
  // Three keys for three looks at the note: after the first drawing, after a highlight move and
  // after a refused key. The final "1" returns 1 although the highlight is on choice 2.
  h().typeKeys(kLeft + "x" + "1");

  EXPECT_EQ(chooseFrom(ui(), kKorapost, c.note), 1);

  std::string expected = patternRow(24);
  expected.replace(1, 78, std::string(78, ' '));
  expected.replace(static_cast<std::size_t>(c.column - 1), c.shown.size(), c.shown);
  ASSERT_EQ(row24.size(), 3u);
  for (std::size_t key = 0; key < row24.size(); ++key) {
    EXPECT_EQ(row24[key], expected) << "at key " << key + 1;
    EXPECT_EQ(row24Attrs[key], attr(14, 0)) << "at key " << key + 1;
  }
  // Blank again once the choice is made; the frame stays.
  std::string blank = patternRow(24);
  blank.replace(1, 78, std::string(78, ' '));
  EXPECT_EQ(rowText(24), blank);
  EXPECT_TRUE(attrsAre(24, 2, 79, attr(0, 0)));
  EXPECT_EQ(attrAt(24, 1), attr(14, 1));
  EXPECT_EQ(con().cursorRow(), 24);
  EXPECT_EQ(con().cursorColumn(), 1);
  // The highlight moved by Left stays where it went: "2=NO" at column 69.
  EXPECT_EQ(textAt(23, 69, 4), "2=NO");
  EXPECT_TRUE(attrsAre(23, 69, 72, attr(0, 7)));
  EXPECT_EQ(h().beeps(), 1);
}

const std::string kLongNote = "lp: " + std::string(96, 'x');
const std::string kFullNote =
    "lp: The printer is not responding; check that it is switched on and connected.";
const std::string kWordyNote =
    "lp: Unable to send the job: the printer or class does not exist on the server localhost";
// A word that ends at column 76 of the note: the words fill the room before the dots.
const std::string kFillingNote = "lp: " + std::string(71, 'w') + " more";

INSTANTIATE_TEST_SUITE_P(
    Notes, ChooserNoteTest,
    ::testing::Values(
        // 26 characters: 27 free columns on either side.
        NoteCase{"EvenLength", "lp: No default destination", "lp: No default destination", 28},
        // 27 characters: 26 free columns on the left, 27 on the right.
        NoteCase{"OddLength", "lp: No default destination.", "lp: No default destination.", 27},
        NoteCase{"TrailingBlanksDropped", "  lp: spaced      ", "  lp: spaced", 35},
        NoteCase{"SeventyEightCharactersStandWhole", kFullNote, kFullNote, 2},
        // Longer: cut at the last blank that leaves room for "...", 75 characters at most.
        NoteCase{"LongerIsCutAtAWordWithDots", kWordyNote,
                 "lp: Unable to send the job: the printer or class does not exist on the...", 4},
        NoteCase{"WordsThatFillTheRoomAreKept", kFillingNote, kFillingNote.substr(0, 75) + "...",
                 2},
        // The words before a long one would fill less than half the row: the long one is cut.
        NoteCase{"ALongWordIsCutItself", kLongNote, kLongNote.substr(0, 75) + "...", 2}),
    CaseName{});

}  // namespace
}  // namespace zelk::test
