// The layout editor on the headless console: the list, the flasher, the command bar, the cursor
// keys and the dispatch of the command keys.
#include <fstream>
#include <string>
#include <vector>

#include "definition/definition.hpp"
#include "editor_fixture.hpp"
#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/unhandled_failure.hpp"

namespace zelk::test {
namespace {

using EditorTest = EditorFixture;

// ---- The list

TEST_F(EditorTest, ListRowsShowEveryClassAtTheirColumns) {
  // Ten fields against nine list rows, so TENTH stays off the screen. Field n stands on screen row
  // 2n + 1: field 1 on row 3, field 9 on row 19.
  load(table, {stringField("ORG. NAME", 35), stringField("KEY", 10, Unique),
               stringField("GROUP", 4, NonUnique), stringField("TAGS", 250, CrossIndex),
               field("SINCE", Date, 10, MonthDayYear), field("PAID", Dollar, 8, 2),
               field("COUNT", Numeric, 8, 0), field("RATE", Numeric, 8, 8),
               field("SIZE", Numeric, 8, NoDecimalLimit), stringField("TENTH", 1)});
  run("");

  EXPECT_EQ(row(3), listRowText("# 1 ", "ORG. NAME", "STRING:  NOT INDEXED", " BYTES: 35 "));
  EXPECT_EQ(row(5), listRowText("# 2 ", "KEY", "STRING:  INDEXED UNIQUE", " BYTES: 10 "));
  EXPECT_EQ(row(7), listRowText("# 3 ", "GROUP", "STRING:  INDEXED", " BYTES: 4 "));
  EXPECT_EQ(row(9), listRowText("# 4 ", "TAGS", "STRING:  CROSS-INDEXED", " BYTES: 250 "));
  EXPECT_EQ(row(11), listRowText("# 5 ", "SINCE", "DATE:   MM/DD/YY", " BYTES: 10 "));
  EXPECT_EQ(row(13), listRowText("# 6 ", "PAID", "NUMERIC: DOLLAR FMT", " BYTES: 8 "));
  EXPECT_EQ(row(15), listRowText("# 7 ", "COUNT", "NUMERIC:  0 DECIMALS", " BYTES: 8 "));
  EXPECT_EQ(row(17), listRowText("# 8 ", "RATE", "NUMERIC:  8 DECIMALS", " BYTES: 8 "));
  // Without a decimal limit the class text ends after the colon and its blank, while COUNT with 0
  // decimals still names its number.
  EXPECT_EQ(row(19), listRowText("# 9 ", "SIZE", "NUMERIC: ", " BYTES: 8 "));
  for (int r = 2; r <= 20; r += 2) EXPECT_EQ(row(r), blankRow()) << "row " << r;
  // Row strings count from 0 and screen columns from 1, so this takes columns 2 to 79 and leaves
  // out the frame at both ends.
  EXPECT_EQ(row(21).substr(1, 78), std::string(78, static_cast<char>(205)));

  // The list is in TextColour: every written cell, the blanks the tabs put in included.
  // Between the class text and column 67 the row keeps the blanks of the cleared work area.
  EXPECT_TRUE(attrsAre(5, 3, 62, kTextAttr));
  // The bounds follow from the text lengths. "STRING:  INDEXED UNIQUE" has 23 characters from
  // column 40 and ends at 62, and " BYTES: 10 " has 11 from column 67 and ends at 77. On row 19
  // the 9 characters of "NUMERIC: " end at 48.
  EXPECT_TRUE(attrsAre(5, 63, 66, 0x00));
  EXPECT_TRUE(attrsAre(5, 67, 77, kTextAttr));
  EXPECT_TRUE(attrsAre(19, 3, 48, kTextAttr));
  EXPECT_TRUE(attrsAre(19, 49, 66, 0x00));
  EXPECT_TRUE(attrsAre(19, 67, 76, kTextAttr));
  EXPECT_EQ(attr(5, 1), 0x03);
  EXPECT_EQ(attr(5, 80), 0x03);
}

// Pins the text for values outside the usual ranges, which a loaded table can hold. Class 5 reads
// as a dollar field, class -1 as a numeric one with its own decimals, an unset date as day first,
// and an unknown index kind leaves the text after STRING: blank.
TEST_F(EditorTest, ClassTextsOfRareValues) {
  load(table,
       {field("D2", Date, 10, DayMonthYear), field("D0", Date, 10, Unset),
        stringField("BADINDEX", 5, 7), field("N2", Numeric, 8, 2), field("CLASS5", 5, 8, 0),
        field("NEG", Numeric, 8, -1), field("OVER", Numeric, 8, 12), field("CLASSNEG", -1, 8, 3)});
  run("");

  // The number of decimals has a place for its sign: 2 is shown after two blanks, -1 after one.
  // The 12 decimals of OVER are shown as no number at all.
  const std::vector<std::string> expected = {
      "DATE:   DD/MM/YY",    "DATE:   DD/MM/YY",     "STRING:  ", "NUMERIC:  2 DECIMALS",
      "NUMERIC: DOLLAR FMT", "NUMERIC: -1 DECIMALS", "NUMERIC: ", "NUMERIC:  3 DECIMALS"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int r = 2 * static_cast<int>(i) + 3;
    // 27 columns from column 40 reach to 66, just before the byte count. The expected text is
    // padded to that width, so leftovers behind a short class text fail the comparison too.
    const std::string shown = text(r, 40, 27);
    EXPECT_EQ(shown, expected[i] + std::string(27 - expected[i].size(), ' ')) << "row " << r;
  }
}

// Names start at column 12. That puts the end of 28 characters at column 39 and of 30 at column
// 41, so the two lengths lie on either side of the limit at which the class text changes rows.
TEST_F(EditorTest, LongNamesSpillToTheRowBelowAndStopBeforeTheFrame) {
  const std::string name28 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ12";
  const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
  std::string name90;
  for (int i = 0; i < 90; ++i) name90 += static_cast<char>('A' + i % 26);
  // The second long name comes ninth, on the last list row, where its spill has just row 20 left
  // before the divider. Its length of 10240 makes the byte text 13 characters, columns 67 to 79,
  // right up to the frame.
  load(table, {stringField(name28, 20), stringField(name30, 30), stringField(name90, 40),
               stringField("F4", 1), stringField("F5", 1), stringField("F6", 1),
               stringField("F7", 1), stringField("F8", 1), field(name30, Dollar, 10240, 2)});
  run("");

  // 28 characters end at column 39: the class text follows on the same row.
  EXPECT_EQ(row(3), listRowText("# 1 ", name28, "STRING:  NOT INDEXED", " BYTES: 20 "));
  EXPECT_EQ(row(4), blankRow());
  // 30 characters pass column 40: class text and bytes go to the row below, which keeps its frame.
  EXPECT_EQ(row(5), listRowText("# 2 ", name30, "", ""));
  EXPECT_EQ(row(6), listRowText("", "", "STRING:  NOT INDEXED", " BYTES: 30 "));
  EXPECT_EQ(attr(6, 1), 0x03);
  // A name longer than the row is cut at column 79.
  EXPECT_EQ(row(7), listRowText("# 3 ", name90.substr(0, 68), "", ""));
  // The cut name spills like any other: columns 12 to 79 hold 68 of its 90 characters, and the
  // class text still goes to the row below, clear of field 4 on row 9.
  EXPECT_EQ(row(8), listRowText("", "", "STRING:  NOT INDEXED", " BYTES: 40 "));
  EXPECT_EQ(attr(7, 80), 0x03);
  EXPECT_EQ(row(9), listRowText("# 4 ", "F4", "STRING:  NOT INDEXED", " BYTES: 1 "));
  // On the last list row the spill uses row 20; the divider stays. A 5-digit length loses only
  // its trailing blank.
  EXPECT_EQ(row(19), listRowText("# 9 ", name30, "", ""));
  EXPECT_EQ(row(20), listRowText("", "", "NUMERIC: DOLLAR FMT", " BYTES: 10240"));
  // Checks the divider's left end, its first line character and its right end, which text running
  // over from row 20 would overwrite.
  EXPECT_EQ(row(21).substr(0, 2), std::string(1, static_cast<char>(204)) + static_cast<char>(205));
  EXPECT_EQ(row(21).substr(79), std::string(1, static_cast<char>(185)));
}

// Field 1 has its class text on row 4. Scrolling moves the list up by two screen rows, which would
// carry that text to row 2, above the first list row, where no field's own drawing would replace
// it.
TEST_F(EditorTest, ScrollingPastASpilledRowLeavesNoTextAboveTheList) {
  std::vector<FieldEntry> entries = {stringField(std::string(30, 'L'), 5)};
  for (int i = 2; i <= 10; ++i) entries.push_back(stringField("F" + std::to_string(i), 1));
  load(table, entries);
  // Eight keys take the flasher from list row 0 to 8, and the ninth scrolls, so the list starts at
  // field 2.
  run(times(9, kDown));
  ASSERT_EQ(view.topField, 2);
  EXPECT_EQ(row(2), blankRow());
  EXPECT_EQ(row(3), listRowText("# 2 ", "F2", "STRING:  NOT INDEXED", " BYTES: 1 "));

  // The way back is the same: eight keys to the top row and a ninth that scrolls. Field 1 has to
  // be drawn anew with both its rows, the name on 3 and the class text on 4.
  resume(times(9, kUp));
  ASSERT_EQ(view.topField, 1);
  EXPECT_EQ(row(3), listRowText("# 1 ", std::string(30, 'L'), "", ""));
  EXPECT_EQ(row(4), listRowText("", "", "STRING:  NOT INDEXED", " BYTES: 5 "));
}

// ---- Paging

struct PageCase {
  const char* name;
  int fields;
  std::string keys;
  int top;  // the field on list row 0 afterwards
};

class PagingTest : public EditorFixture, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PagingTest, ShowsTheListFrom) {
  const PageCase& page = GetParam();
  loadNumbered(table, page.fields);
  run(page.keys);

  EXPECT_EQ(view.topField, page.top);
  EXPECT_EQ(view.flasherRow, 0);
  // Covers the nine list rows whatever the table holds. With 5 fields, list rows 5 to 8 must be
  // blank, so a page key may not leave old rows behind.
  for (int listRow = 0; listRow < 9; ++listRow) {
    const int position = page.top + listRow;
    const int r = 2 * listRow + 3;
    if (position <= page.fields) {
      const std::string number = std::to_string(position);
      EXPECT_EQ(row(r), listRowText("# " + number + " ", "F" + number, "STRING:  NOT INDEXED",
                                    " BYTES: 10 "))
          << "row " << r;
    } else {
      EXPECT_EQ(row(r), blankRow()) << "row " << r;
    }
  }
  // A page key that cannot move the list any further is still accepted silently, unlike Up and
  // Down at the ends of the table.
  EXPECT_EQ(rig->beeps(), 0);
}

// A page is nine fields, and the list starts no later than the field count less 8 and no earlier
// than 1. With 20 fields Page Down goes from 1 to 10, then to 12 instead of 19, and Page Up from
// 12 to 3, then to 1. With nine fields or fewer the top stays at 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, PagingTest,
    ::testing::Values(
        PageCase{"TwentyFieldsEnd", 20, kEnd, 12}, PageCase{"TwentyFieldsPageDown", 20, kPgDn, 10},
        PageCase{"TwentyFieldsPageDownTwice", 20, kPgDn + kPgDn, 12},
        PageCase{"TwentyFieldsPageDownTwiceUpOnce", 20, kPgDn + kPgDn + kPgUp, 3},
        PageCase{"TwentyFieldsPageDownTwiceUpTwice", 20, kPgDn + kPgDn + kPgUp + kPgUp, 1},
        PageCase{"TwentyFieldsEndHome", 20, kEnd + kHome, 1},
        PageCase{"TwentyFieldsEndPageUp", 20, kEnd + kPgUp, 3},
        PageCase{"TwentyFieldsPageUp", 20, kPgUp, 1}, PageCase{"TenFieldsEnd", 10, kEnd, 2},
        PageCase{"TenFieldsPageDown", 10, kPgDn, 2},
        PageCase{"TenFieldsEndPageUp", 10, kEnd + kPgUp, 1}, PageCase{"NineFieldsEnd", 9, kEnd, 1},
        PageCase{"NineFieldsPageDown", 9, kPgDn, 1}, PageCase{"NineFieldsPageUp", 9, kPgUp, 1},
        PageCase{"NineFieldsHome", 9, kHome, 1},
        PageCase{"FiveFieldsEndPageDown", 5, kEnd + kPgDn, 1}),
    CaseName{});

TEST_F(EditorTest, PageKeysKeepTheFlasherOnItsRow) {
  loadNumbered(table, 20);
  run(kDown + kDown + kEnd);
  EXPECT_EQ(view.topField, 12);
  EXPECT_EQ(view.flasherRow, 2);
  // The flasher's field is the top field plus the flasher row, here 12 + 2 = 14. Two digits make
  // the label five cells wide, columns 3 to 7, against four for a single digit.
  EXPECT_EQ(labelAt(2), "# 14 ");
  EXPECT_TRUE(attrsAre(7, 3, 7, kFlasherAttr));
  EXPECT_TRUE(attrsAre(3, 3, 7, kTextAttr));

  resume(kUp + kUp + kHome);
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 0);
  EXPECT_EQ(labelAt(0), "# 1  ");
  EXPECT_TRUE(attrsAre(3, 3, 6, kFlasherAttr));
}

// ---- Flasher and scrolling

TEST_F(EditorTest, FlasherIsTheRowsLabelBlinkingAndAnExtendedKeyRestoresIt) {
  loadNumbered(table, 3);
  run("");
  EXPECT_EQ(labelAt(0), "# 1  ");
  EXPECT_TRUE(attrsAre(3, 3, 6, kFlasherAttr));
  // The blinking covers the label's own width. The label "# 1 " ends at column 6, so column 7 must
  // keep the list colour.
  EXPECT_EQ(attr(3, 7), kTextAttr);

  resume(kDown);
  EXPECT_TRUE(attrsAre(3, 3, 6, kTextAttr));
  EXPECT_EQ(labelAt(0), "# 1  ");
  EXPECT_TRUE(attrsAre(5, 3, 6, kFlasherAttr));
  EXPECT_EQ(labelAt(1), "# 2  ");

  // A key the editor refuses also stops the blinking before the bell; the flasher comes back.
  int flasherAttrSeen = 0;
  // The observer runs as a key is handed over, before the editor acts on it. Of the two refused
  // keys the second overwrites what the first recorded, so the value kept is the state after one
  // refusal: the flasher is already back.
  rig->onKey([&](const std::string&) { flasherAttrSeen = attr(5, 3); });
  resume(kRight + kRight);
  EXPECT_EQ(flasherAttrSeen, kFlasherAttr);
  EXPECT_EQ(rig->beeps(), 2);
  EXPECT_TRUE(attrsAre(5, 3, 6, kFlasherAttr));
  EXPECT_EQ(view.flasherRow, 1);
}

TEST_F(EditorTest, DownFromTheBottomRowScrollsByOneFieldAndDrawsOnlyTheNewRow) {
  loadNumbered(table, 20);
  // Markers on a blank row and over the command bar show what is drawn again.
  beforeKey(9, [&] {
    mark(10, 50, "MARK");
    mark(23, 15, "####");
  });
  // Eight keys reach the bottom row, and the markers go in just before the ninth, the one that
  // scrolls.
  run(times(9, kDown));

  EXPECT_EQ(view.topField, 2);
  EXPECT_EQ(view.flasherRow, 8);
  EXPECT_EQ(text(8, 50, 4), "MARK");  // scrolled up two rows
  EXPECT_EQ(text(10, 50, 4), "    ");
  EXPECT_EQ(text(23, 15, 4), "####");  // the command bar is not drawn again
  EXPECT_EQ(row(3), listRowText("# 2 ", "F2", "STRING:  NOT INDEXED", " BYTES: 10 "));
  EXPECT_EQ(row(17), listRowText("# 9 ", "F9", "STRING:  NOT INDEXED", " BYTES: 10 "));
  EXPECT_EQ(row(19), listRowText("# 10 ", "F10", "STRING:  NOT INDEXED", " BYTES: 10 "));
  // The scroll brings two new rows into the work area, 19 for the field and 20 for a possible
  // spill. Row 20 must come in blank.
  EXPECT_EQ(row(20), blankRow());
  EXPECT_TRUE(attrsAre(19, 3, 7, kFlasherAttr));
  // Field 9 had the flasher on row 19 before the scroll. Its label must be back in the list colour
  // before the rows move, or a blinking copy would travel up to row 17.
  EXPECT_TRUE(attrsAre(17, 3, 6, kTextAttr));
  EXPECT_EQ(rig->beeps(), 0);

  // Up from the top row scrolls back by one field.
  beforeKey(9, [&] { mark(12, 50, "BACK"); });
  resume(times(9, kUp));
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 0);
  EXPECT_EQ(text(14, 50, 4), "BACK");
  // The first marker moved from row 10 to 8 on the way down and returns to 10 now, which shows
  // that the rows between were shifted and not drawn again.
  EXPECT_EQ(text(10, 50, 4), "MARK");
  EXPECT_EQ(row(2), blankRow());
  EXPECT_EQ(row(3), listRowText("# 1 ", "F1", "STRING:  NOT INDEXED", " BYTES: 10 "));
  // Scrolling back pushes field 10 out at the bottom, so field 9 is on the last list row again.
  EXPECT_EQ(row(19), listRowText("# 9 ", "F9", "STRING:  NOT INDEXED", " BYTES: 10 "));
  EXPECT_EQ(text(23, 15, 4), "####");
  EXPECT_EQ(rig->beeps(), 0);
}

TEST_F(EditorTest, BellAtFieldOneAndAtTheLastField) {
  loadNumbered(table, 20);
  run(kUp);
  EXPECT_EQ(rig->beeps(), 1);
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 0);

  // End shows fields 12 to 20, eight keys go down to field 20, and the one after that has nowhere
  // to go. The bell count runs on over the resumed runs, hence 2.
  resume(kEnd + times(8, kDown) + kDown);
  EXPECT_EQ(rig->beeps(), 2);
  EXPECT_EQ(view.topField, 12);
  EXPECT_EQ(view.flasherRow, 8);
  EXPECT_EQ(labelAt(8), "# 20 ");

  // Table and view are replaced together: the old view stands on field 20, which a table of three
  // fields does not have.
  table = FieldTable{};
  view = EditorView{};
  loadNumbered(table, 3);
  resume(kDown + kDown + kDown);
  EXPECT_EQ(rig->beeps(), 3);
  EXPECT_EQ(view.flasherRow, 2);
}

// ---- The command bar

TEST_F(EditorTest, CommandBarAtRow23InBrown) {
  loadNumbered(table, 1);
  run("");
  // The bar's 51 characters start at column 15 and end at 65; with 13 blanks before, 14 after and
  // the two frame characters the row is 80 wide.
  EXPECT_EQ(row(23), std::string(1, kVertical) + std::string(13, ' ') + kBar +
                         std::string(14, ' ') + kVertical);
  EXPECT_TRUE(attrsAre(23, 15, 14 + static_cast<int>(kBar.size()), kBarAttr));
  EXPECT_EQ(row(22), blankRow());
  EXPECT_EQ(row(24), blankRow());
  EXPECT_TRUE(view.commandBarShown);
}

// A refused character rings the bell and leaves the message area as it is; a later full redraw
// draws the bar again.
TEST_F(EditorTest, RefusedCharactersLeaveTheBar) {
  loadNumbered(table, 3);
  run("");
  for (const char* key : {"x", "5", "\x1b", " ", "z", "0"}) {
    SCOPED_TRACE(key);
    const int beeps = rig->beeps();
    // The marker is set as the refused key is handed over, so finding it afterwards proves that
    // the message area was not written, even with the text the bar would have.
    beforeKey(1, [&] { mark(23, 15, "####"); });
    resume(key);
    EXPECT_EQ(rig->beeps(), beeps + 1);
    EXPECT_EQ(text(23, 15, 4), "####");
    // The flag drops although the bar's text still stands on the screen. It tells the next full
    // redraw to draw the bar, and does not say what row 23 holds.
    EXPECT_FALSE(view.commandBarShown);
    EXPECT_TRUE(attrsAre(3, 3, 6, kFlasherAttr));
  }
  // With three fields Page Down cannot move the list, yet it redraws, and as the flag is down the
  // bar is drawn over the marker.
  resume(kPgDn);
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);
  EXPECT_TRUE(view.commandBarShown);

  // With the bar shown a page key redraws the list only.
  beforeKey(1, [&] { mark(23, 15, "####"); });
  resume(kHome);
  EXPECT_EQ(text(23, 15, 4), "####");
}

TEST_F(EditorTest, HelpWithoutItsFileSaysSoAndTheListComesBack) {
  loadNumbered(table, 12);
  // Gives the view a position worth losing: Page Down from 1 stops at 12 - 8 = 4, with the flasher
  // on list row 1.
  run(kDown + kPgDn);
  const int beeps = rig->beeps();
  resume("h");
  EXPECT_EQ(rig->beeps(), beeps + 1);
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);
  EXPECT_EQ(view.topField, 4);
  EXPECT_EQ(view.flasherRow, 1);
  EXPECT_TRUE(attrsAre(5, 3, 6, kFlasherAttr));
  EXPECT_EQ(row(3), listRowText("# 4 ", "F4", "STRING:  NOT INDEXED", " BYTES: 10 "));
  EXPECT_FALSE(ended.has_value());
}

TEST_F(EditorTest, HelpShowsItsPagesAndTheListComesBack) {
  std::filesystem::create_directory("HELPFILS");
  {
    // Binary mode writes the CR LF pairs as they stand; text mode would add a second CR on
    // platforms that translate line ends.
    std::ofstream help("HELPFILS/INSTALL.HLP", std::ios::binary);
    help << "ALPHA\r\nBETA\r\n\r\n";
  }
  loadNumbered(table, 3);
  std::vector<std::string> page;
  // H is the first key and puts up the page. The rows are copied as the second key, the blank that
  // leaves the page, is handed over, because afterwards the list covers them.
  beforeKey(2, [&] { page = {row(3), row(4), row(23)}; });
  run("H ");
  // Stops the test here if the page was not captured, since the next lines index into the vector.
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].substr(5, 5), "ALPHA");
  EXPECT_EQ(page[1].substr(5, 4), "BETA");
  EXPECT_EQ(page[2].substr(23, 32), "PRESS ANY KEY TO RESUME PROGRAM:");
  EXPECT_EQ(row(3), listRowText("# 1 ", "F1", "STRING:  NOT INDEXED", " BYTES: 10 "));
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);
  EXPECT_TRUE(aFailureEndsTheRun(rig->console()));
}

// ---- Command letters

struct LetterCase {
  const char* name;
  std::string key;
  std::string question;  // as the chooser shows it, before the choices
};

class CommandLetterTest : public EditorFixture, public ::testing::WithParamInterface<LetterCase> {};

TEST_P(CommandLetterTest, AsksItsQuestionWithYesAndNo) {
  loadNumbered(table, 5);
  // Fills the choice lines with the texts of a class question. The yes and no question must show
  // its own choices whatever an earlier question left there.
  ui.menuLines[1] = "1=STRING";
  ui.menuLines[2] = "2=NUMERIC";
  std::string asked;
  // The cursor key counts as one key, so the third is the answer, and row 23 holds the whole
  // question when it is handed over.
  beforeKey(3, [&] { asked = row(23); });
  run(kDown + GetParam().key + "2");

  EXPECT_NE(asked.find(GetParam().question), std::string::npos) << asked;
  EXPECT_NE(asked.find("1=YES  2=NO"), std::string::npos) << asked;
  // "2=NO": back to the bar, nothing changed.
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);
  EXPECT_TRUE(view.commandBarShown);
  EXPECT_FALSE(view.moveMode);
  EXPECT_EQ(table.fieldCount(), 5);
  EXPECT_EQ(view.flasherPosition(), 2);
  EXPECT_FALSE(ended.has_value());
}

// The flasher is on field 2, which is the number the delete, insert and move questions must name.
INSTANTIATE_TEST_SUITE_P(
    BothCases, CommandLetterTest,
    ::testing::Values(LetterCase{"LowerA", "a", "ADD A FIELD TO THE FILE?"},
                      LetterCase{"UpperA", "A", "ADD A FIELD TO THE FILE?"},
                      LetterCase{"LowerD", "d", "DELETE FIELD 2?"},
                      LetterCase{"UpperD", "D", "DELETE FIELD 2?"},
                      LetterCase{"LowerI", "i", "INSERT A FIELD IN POSITION 2?"},
                      LetterCase{"UpperI", "I", "INSERT A FIELD IN POSITION 2?"},
                      LetterCase{"LowerM", "m", "MOVE FIELD IN POSITION 2?"},
                      LetterCase{"UpperM", "M", "MOVE FIELD IN POSITION 2?"},
                      LetterCase{"LowerQ", "q", "QUIT THIS FILE WITHOUT SAVING?"},
                      LetterCase{"UpperQ", "Q", "QUIT THIS FILE WITHOUT SAVING?"},
                      LetterCase{"LowerP", "p", "MAP THE FILE TO THE PRINTER?"},
                      LetterCase{"UpperP", "P", "MAP THE FILE TO THE PRINTER?"},
                      LetterCase{"LowerW", "w", "RECORD THE DATAFILE TO DISK?"},
                      LetterCase{"UpperW", "W", "RECORD THE DATAFILE TO DISK?"}),
    CaseName{});

TEST_F(EditorTest, QuitAnsweredYesEndsTheRunThroughTheLauncher) {
  loadNumbered(table, 2);
  run("q1");
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->chainedTo, "START");
}

// Return on the empty directory name leaves Write: the list takes the instructions' place, the
// command bar the prompt's, and the editor waits for a key with the flasher where it was.
TEST_F(EditorTest, WriteLeftAtTheDirectoryPromptShowsTheListAndTheBarAgain) {
  loadNumbered(table, 3);
  std::vector<std::string> prompt;
  // The fourth key is the Return that leaves the prompt. Row 7 is taken for the instructions
  // because field 3 stands there afterwards, so the same row shows both states.
  beforeKey(4, [&] { prompt = {row(7), row(23)}; });
  run(kDown + "W1" + "\r");

  ASSERT_EQ(prompt.size(), 2u);
  EXPECT_NE(prompt[0].find("IF YOU LOADED FROM A FLOPY"), std::string::npos) << prompt[0];
  EXPECT_NE(prompt[1].find("ENTER DIRECTORY NAME:"), std::string::npos) << prompt[1];
  EXPECT_FALSE(ended.has_value());
  EXPECT_EQ(row(3), listRowText("# 1 ", "F1", "STRING:  NOT INDEXED", " BYTES: 10 "));
  EXPECT_EQ(row(7), listRowText("# 3 ", "F3", "STRING:  NOT INDEXED", " BYTES: 10 "));
  // These rows lie between or below the three fields, so drawing the list rows would not remove
  // text left on them; the work area has to be cleared.
  for (int r : {8, 10, 13, 16}) EXPECT_EQ(row(r), blankRow()) << "row " << r;
  EXPECT_TRUE(attrsAre(5, 3, 6, kFlasherAttr));
  for (int r : {22, 24}) EXPECT_EQ(row(r), blankRow()) << "row " << r;
  EXPECT_EQ(row(23), std::string(1, kVertical) + std::string(13, ' ') + kBar +
                         std::string(14, ' ') + kVertical);
  // Leaving at the prompt must come before anything is written, so the run's directory is still
  // empty.
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

// Whatever a command wrote into the message area, the editor alone draws the bar again: at once
// after a command that answers with the list or the bar, and with the next page key after one
// whose message stays until the next key.
struct BarCase {
  const char* name;
  int fields;
  std::string keys;
  // Also decides the path through the test: a text here means that a page key has to follow before
  // the bar is expected.
  std::string message;  // what row 23 holds until a page key; empty when the bar comes at once
};

class BarAfterCommandTest : public EditorFixture, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarAfterCommandTest, TheEditorDrawsTheBarAgain) {
  const BarCase& sample = GetParam();
  loadNumbered(table, sample.fields);
  run(sample.keys);
  ASSERT_FALSE(ended.has_value());
  // For a message that stays, the flag must be down. If it stayed up, the page key would redraw
  // the list alone and the message would remain on row 23.
  if (!sample.message.empty()) {
    EXPECT_NE(row(23).find(sample.message), std::string::npos) << row(23);
    EXPECT_FALSE(view.commandBarShown);
    resume(kPgDn);
  }
  EXPECT_EQ(row(23), std::string(1, kVertical) + std::string(13, ' ') + kBar +
                         std::string(14, ' ') + kVertical);
  EXPECT_TRUE(attrsAre(23, 15, 14 + static_cast<int>(kBar.size()), kBarAttr));
  EXPECT_TRUE(view.commandBarShown);
  EXPECT_EQ(rig->queuedKeys(), 0);
}

// In Add and Insert, 1 is yes, NEW and Return give the name, 3 is the dollar class, which asks
// nothing more, and the blank leaves the status panel. The full table refuses right after the yes,
// so no name follows. For the refused letter the text that stays is the bar itself.
INSTANTIATE_TEST_SUITE_P(
    Commands, BarAfterCommandTest,
    ::testing::Values(BarCase{"Add", 3, "A1NEW\r3 ", ""}, BarCase{"Delete", 3, "D1 ", ""},
                      BarCase{"Insert", 3, "I1NEW\r3 ", ""},
                      BarCase{"EditWithReturn", 3, "\r\r2\r", ""},
                      BarCase{"MovePlaced", 3, "M1" + kDown + "\r", ""},
                      BarCase{"HelpNotFound", 3, "H", ""}, BarCase{"Print", 3, "P1 ", ""},
                      BarCase{"WriteLeft", 3, "W1\r", ""},
                      BarCase{"AddToAFullTable", 200, "A1", "DATAFILE NOW FULL AT 200 FILEDS."},
                      BarCase{"RefusedLetter", 3, "X", "Add  Delete"}),
    CaseName{});

TEST_F(EditorTest, AddAppendsAndShowsTheEndOfTheList) {
  loadNumbered(table, 10);
  run(kDown + "A1" + "NEW\r" + "3" + " ");
  ASSERT_EQ(table.fieldCount(), 11);
  // Class 3 fixes the rest of the entry: 8 bytes and 2 decimals. The serial continues after the
  // ten loaded fields.
  EXPECT_EQ(table.entryAt(11), (FieldEntry{"NEW", Dollar, 8, 2, 11}));
  // With 11 fields the last page starts at 11 - 8 = 3. The flasher keeps its list row and not its
  // field: it was on field 2 and is now on field 4, while the new field is on the last row.
  EXPECT_EQ(view.topField, 3);
  EXPECT_EQ(view.flasherRow, 1);
  EXPECT_EQ(row(19), listRowText("# 11 ", "NEW", "NUMERIC: DOLLAR FMT", " BYTES: 8 "));
  EXPECT_TRUE(attrsAre(5, 3, 6, kFlasherAttr));
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);
}

// ---- Return

TEST_F(EditorTest, ReturnEditsTheFieldUnderTheFlasherWithoutAStatusPanel) {
  load(table, {stringField("NAME", 20), field("COUNT", Numeric, 8, 0), stringField("CITY", 9)});
  bool panelSeen = false;
  // Looks at rows 2 to 24 at each key handed over, since a panel that came and went between keys
  // would leave no trace in the final screen.
  rig->onKey([&](const std::string&) {
    for (int r = 2; r <= 24; ++r) {
      if (row(r).find("FIELDS USED:") != std::string::npos) panelSeen = true;
    }
  });
  // The typed S is added to the existing name, giving COUNTS. The class is not asked for again, so
  // 4 is the number of decimals, and the field keeps its serial 2.
  run(kDown + "\r" + "S\r" + "4");

  EXPECT_EQ(table.entryAt(2), (FieldEntry{"COUNTS", Numeric, 8, 4, 2}));
  EXPECT_EQ(row(5), listRowText("# 2 ", "COUNTS", "NUMERIC:  4 DECIMALS", " BYTES: 8 "));
  EXPECT_EQ(row(3), listRowText("# 1 ", "NAME", "STRING:  NOT INDEXED", " BYTES: 20 "));
  EXPECT_TRUE(attrsAre(5, 3, 6, kFlasherAttr));
  EXPECT_EQ(row(23), std::string(1, kVertical) + std::string(13, ' ') + kBar +
                         std::string(14, ' ') + kVertical);
  EXPECT_FALSE(panelSeen);
}

// ---- Move mode

TEST_F(EditorTest, MoveModeEndToEnd) {
  // The lengths 1 to 5 differ and add up to 15, so the byte total shows whether moving an entry
  // counted it twice or dropped it.
  load(table, {stringField("A", 1), stringField("B", 2), stringField("C", 3), stringField("D", 4),
               stringField("E", 5)});
  run(kDown + "m1");
  EXPECT_TRUE(view.moveMode);
  EXPECT_EQ(view.moveSource, 2);
  // The prompt is longer than the bar, 55 characters against 51, and starts at column 12, three
  // columns further left. Both have to be cleared fully when one takes the other's place.
  EXPECT_EQ(row(23), std::string(1, kVertical) + std::string(10, ' ') + kMovePrompt +
                         std::string(13, ' ') + kVertical);
  EXPECT_TRUE(attrsAre(23, 12, 11 + static_cast<int>(kMovePrompt.size()), kBarAttr));

  // The cursor keys work as usual; the list keeps the old order until Return.
  resume(kDown + kDown);
  EXPECT_EQ(view.flasherPosition(), 4);
  EXPECT_EQ(text(5, 12, 1), "B");
  EXPECT_EQ(text(9, 12, 1), "D");
  EXPECT_TRUE(attrsAre(9, 3, 6, kFlasherAttr));

  resume("\r");
  EXPECT_FALSE(view.moveMode);
  std::string order;
  for (int position = 1; position <= 5; ++position) order += table.entryAt(position).name;
  // Taking B from position 2 to 4 moves C and D up by one, so B ends on the very position the
  // flasher marked and not before it.
  EXPECT_EQ(order, "ACDBE");
  // The serial travels with the field and does not follow the position: B is fourth now and still
  // has serial 2.
  EXPECT_EQ(table.entryAt(4).serial, 2);
  EXPECT_EQ(table.bytesUsed, 15);
  for (int listRow = 0; listRow < 5; ++listRow) {
    EXPECT_EQ(text(2 * listRow + 3, 12, 1), order.substr(static_cast<std::size_t>(listRow), 1));
  }
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);
  EXPECT_EQ(view.flasherPosition(), 4);

  // Placed on its own position, a moved field leaves the order as it was.
  resume("M1\r");
  order.clear();
  for (int position = 1; position <= 5; ++position) order += table.entryAt(position).name;
  EXPECT_EQ(order, "ACDBE");
  EXPECT_FALSE(view.moveMode);
}

TEST_F(EditorTest, InMoveModeEveryOtherKeyRingsAndShowsTheMovePromptAgain) {
  loadNumbered(table, 3);
  run("M1");
  ASSERT_TRUE(view.moveMode);
  // Includes letters that are commands outside move mode. They must neither open their question
  // nor end the run, or a second command could change the table while a move is pending.
  for (const char* key : {"a", "Q", "d", "x", "5", "\x1b", "p"}) {
    SCOPED_TRACE(key);
    const int beeps = rig->beeps();
    // Here the marker must disappear, the reverse of a refused character outside move mode: the
    // prompt is drawn again and the flag stays up.
    beforeKey(1, [&] { mark(23, 12, "####"); });
    resume(key);
    EXPECT_EQ(rig->beeps(), beeps + 1);
    EXPECT_EQ(text(23, 12, static_cast<int>(kMovePrompt.size())), kMovePrompt);
    EXPECT_TRUE(view.moveMode);
    EXPECT_TRUE(view.commandBarShown);
  }
  EXPECT_FALSE(ended.has_value());
  EXPECT_EQ(table.fieldCount(), 3);
}

// ---- A loaded definition without fields

TEST_F(EditorTest, EmptyDefinitionShowsNoListAndNoFlasher) {
  // Nothing is loaded, so the table has no fields. The view still rests on top field 1 and row 0,
  // although no field is there.
  run("");
  for (int r = 2; r <= 20; ++r) EXPECT_EQ(row(r), blankRow()) << "row " << r;
  EXPECT_TRUE(attrsAre(3, 2, 79, 0x00));
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);

  // These keys need a field to act on, so in an empty table they ring without asking anything and
  // leave the view where it was.
  for (const std::string& key :
       {std::string("\r"), std::string("d"), std::string("I"), std::string("m"), kUp, kDown}) {
    const int beeps = rig->beeps();
    resume(key);
    EXPECT_EQ(rig->beeps(), beeps + 1);
    EXPECT_EQ(view.topField, 1);
    EXPECT_EQ(view.flasherRow, 0);
  }
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);

  const int beeps = rig->beeps();
  // The page keys stay silent here as well, and the top must not drop below 1 although the field
  // count less 8 is negative.
  resume(kHome + kEnd + kPgUp + kPgDn);
  EXPECT_EQ(rig->beeps(), beeps);
  EXPECT_EQ(view.topField, 1);
  for (int r = 2; r <= 20; ++r) EXPECT_EQ(row(r), blankRow()) << "row " << r;

  resume("h");
  EXPECT_EQ(rig->beeps(), beeps + 1);

  // Add defines field 1; the list and the flasher come back.
  resume("a1FIRST\r3 ");
  ASSERT_EQ(table.fieldCount(), 1);
  EXPECT_EQ(row(3), listRowText("# 1 ", "FIRST", "NUMERIC: DOLLAR FMT", " BYTES: 8 "));
  EXPECT_TRUE(attrsAre(3, 3, 6, kFlasherAttr));
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 0);
}

}  // namespace
}  // namespace zelk::test
