// Output items on the screen: the fit rule, wraps, line ends, the last cell, number layout,
// zones, tabs, formatted numbers and colours.
#include <vector>

#include "support/headless_fixture.hpp"

namespace zelk::test {
namespace {

using ScreenWriting = HeadlessTest;

// Distinct characters, so that a misplaced piece shows.
std::string sample(int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

struct FitCase {
  int row, column, length;
  std::vector<std::string> rows;  // the screen rows from `row` on, after the write
  int cursorRow, cursorColumn;
};

TEST_F(ScreenWriting, FitRuleAndWrap) {
  const std::string a = sample(100);
  const std::vector<FitCase> cases = {
      // 20 characters at column 70 do not fit the 11 columns left: they start on the next row.
      {5, 70, 20, {std::string(80, ' '), a.substr(0, 20) + std::string(60, ' ')}, 6, 21},
      // Exactly the 11 columns left: the item stays, the cursor goes to the next row.
      {5, 70, 11, {std::string(69, ' ') + a.substr(0, 11), std::string(80, ' ')}, 6, 1},
      // From column 1 a longer item fills the row and continues on the next.
      {5, 1, 100, {a.substr(0, 80), a.substr(80, 20) + std::string(60, ' ')}, 6, 21},
      // Not in column 1 and longer than a row: next row first, then the wrap.
      {5,
       10,
       100,
       {std::string(80, ' '), a.substr(0, 80), a.substr(80, 20) + std::string(60, ' ')},
       7,
       21},
      {5, 80, 1, {std::string(79, ' ') + "A", std::string(80, ' ')}, 6, 1},
      {5, 80, 2, {std::string(80, ' '), "AB" + std::string(78, ' ')}, 6, 3},
  };
  for (const FitCase& c : cases) {
    console_.clearScreen();
    console_.locate(c.row, c.column);
    console_.write(a.substr(0, static_cast<std::size_t>(c.length)));
    SCOPED_TRACE("at " + std::to_string(c.row) + "," + std::to_string(c.column) + " length " +
                 std::to_string(c.length) + "\n" + dump());
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(row(c.row + static_cast<int>(i)), c.rows[i]);
    EXPECT_EQ(row(c.row - 1), std::string(80, ' '));
    EXPECT_EQ(console_.cursorRow(), c.cursorRow);
    EXPECT_EQ(console_.cursorColumn(), c.cursorColumn);
  }
}

TEST_F(ScreenWriting, EmptyItemMovesNothing) {
  console_.locate(4, 77);
  console_.write("");
  EXPECT_EQ(console_.cursorRow(), 4);
  EXPECT_EQ(console_.cursorColumn(), 77);
}

TEST_F(ScreenWriting, LastCellOfTheScreenNeverScrolls) {
  for (int r = 1; r <= 24; ++r) {
    console_.locate(r, 1);
    console_.write(std::string(80, static_cast<char>('a' + r % 26)));
  }
  console_.locate(25, 1);
  console_.write(std::string(79, '='));
  console_.write("\xBC");
  SCOPED_TRACE(dump());
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(r), std::string(80, static_cast<char>('a' + r % 26)));
  EXPECT_EQ(row(25), std::string(79, '=') + "\xBC");
  // Row 25 has no next row: the cursor stays on it.
  EXPECT_EQ(console_.cursorRow(), 25);
  EXPECT_EQ(console_.cursorColumn(), 1);
}

TEST_F(ScreenWriting, ItemRunningPastTheLastCellIsCut) {
  console_.locate(24, 1);
  console_.write(std::string(80, 'x'));  // cursor to row 25
  console_.locate(25, 71);
  console_.write(std::string(10, '-'));
  console_.locate(25, 1);
  console_.write(sample(90));  // the last 10 characters have nowhere to go
  console_.writeLine("Z");     // a line end on row 25 stays on row 25
  SCOPED_TRACE(dump());
  EXPECT_EQ(row(24), std::string(80, 'x'));
  EXPECT_EQ(row(25), "Z" + sample(80).substr(1));
  EXPECT_EQ(console_.cursorRow(), 25);
  EXPECT_EQ(console_.cursorColumn(), 1);
}

TEST_F(ScreenWriting, CursorAfterItems) {
  console_.locate(3, 5);
  console_.write("ABC");
  EXPECT_EQ(console_.cursorColumn(), 8);
  console_.writeLine("DE");
  EXPECT_EQ(console_.cursorRow(), 4);
  EXPECT_EQ(console_.cursorColumn(), 1);
  console_.locateColumn(30);
  console_.endLine();
  EXPECT_EQ(console_.cursorRow(), 5);
  EXPECT_EQ(console_.cursorColumn(), 1);
  EXPECT_EQ(text(3, 1, 12), "    ABCDE   ");
}

TEST_F(ScreenWriting, NumberLayout) {
  struct Case {
    int value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {7, " 7 "}, {-12, "-12 "}, {0, " 0 "}, {-32768, "-32768 "}, {32767, " 32767 "}};
  for (const Case& c : cases) {
    console_.locate(2, 1);
    console_.write(std::string(10, '*'));
    console_.locate(2, 1);
    console_.writeNumber(c.value);
    EXPECT_EQ(text(2, 1, 10), c.shown + std::string(10 - c.shown.size(), '*')) << c.value;
    EXPECT_EQ(console_.cursorColumn(), static_cast<int>(c.shown.size()) + 1) << c.value;
  }
}

TEST_F(ScreenWriting, FitRuleTakesTheWholeNumber) {
  console_.locate(7, 78);  // three columns left; "-12 " has four characters
  console_.writeNumber(-12);
  EXPECT_EQ(text(7, 78, 3), "   ");
  EXPECT_EQ(text(8, 1, 5), "-12  ");
  EXPECT_EQ(console_.cursorColumn(), 5);
}

TEST_F(ScreenWriting, NextZone) {
  struct Case {
    int column;
    int toRow, toColumn;  // row relative to the start row
  };
  const std::vector<Case> cases = {{1, 0, 15},  {2, 0, 15},  {14, 0, 15}, {15, 0, 29},
                                   {43, 0, 57}, {70, 0, 71}, {71, 1, 1},  {80, 1, 1}};
  for (const Case& c : cases) {
    console_.locate(10, 1);
    console_.write(std::string(80, 'x'));
    console_.locate(10, c.column);
    console_.nextZone(kScreen);
    EXPECT_EQ(console_.cursorRow(), 10 + c.toRow) << c.column;
    EXPECT_EQ(console_.cursorColumn(), c.toColumn) << c.column;
    // The columns passed are blanked; a zone change to the next row blanks nothing.
    const int passed = c.toRow == 0 ? c.toColumn - c.column : 0;
    EXPECT_EQ(row(10), std::string(static_cast<std::size_t>(c.column - 1), 'x') +
                           std::string(static_cast<std::size_t>(passed), ' ') +
                           std::string(static_cast<std::size_t>(81 - c.column - passed), 'x'))
        << c.column;
  }
}

TEST_F(ScreenWriting, NumbersInZones) {
  console_.locate(3, 1);
  for (int value : {1, 22, -333}) {
    console_.writeNumber(value);
    console_.nextZone(kScreen);
  }
  console_.writeNumber(4444);
  EXPECT_EQ(text(3, 1, 50),
            " 1" + blanks(13) + "22" + blanks(11) + "-333" + blanks(10) + " 4444" + blanks(3));
  EXPECT_EQ(console_.cursorColumn(), 49);
}

TEST_F(ScreenWriting, TabTo) {
  console_.locate(6, 1);
  console_.write(std::string(80, 'y'));
  console_.locate(5, 1);
  console_.write(sample(50));
  console_.tabTo(42);  // already past: the next row, then blanks up to 42
  console_.write("!");
  SCOPED_TRACE(dump());
  EXPECT_EQ(row(5), sample(50) + blanks(30));
  EXPECT_EQ(row(6), blanks(41) + "!" + std::string(38, 'y'));

  console_.locate(8, 10);
  console_.tabTo(20);
  EXPECT_EQ(console_.cursorRow(), 8);
  EXPECT_EQ(console_.cursorColumn(), 20);
  console_.tabTo(20);  // already there: nothing
  EXPECT_EQ(console_.cursorRow(), 8);
  EXPECT_EQ(console_.cursorColumn(), 20);
}

TEST_F(ScreenWriting, WriteFormatted) {
  struct Case {
    std::string format;
    int value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"###_. ", 7, "  7. "},     {"###_. ", 100, "100. "},
      {"###_. ", 1234, "1234. "},                    // more digits than positions: all of them
      {"###_. ", -5, " -5. "},    {"_##", 5, "#5"},  // "_" makes the next character plain
      {"[##]", 3, "[ 3]"},        {"No. ##", 0, "No.  0"},
  };
  for (const Case& c : cases) {
    console_.locate(12, 1);
    console_.write(std::string(10, '*'));
    console_.locate(12, 1);
    console_.writeFormatted(kScreen, c.format, c.value);
    EXPECT_EQ(text(12, 1, 10), c.shown + std::string(10 - c.shown.size(), '*'))
        << c.format << c.value;
    EXPECT_EQ(console_.cursorColumn(), static_cast<int>(c.shown.size()) + 1) << c.format;
  }
}

TEST_F(ScreenWriting, ColoursAndAttributes) {
  EXPECT_EQ(attr(1, 1), 0x07);
  struct Case {
    int foreground, background;  // background -1: only the foreground is set
    int attribute;
  };
  const std::vector<Case> cases = {
      {3, 0, 0x03},  {12, -1, 0x0C}, {0, 7, 0x70},   {12, -1, 0x7C},  // background kept
      {25, 0, 0x89}, {25, 7, 0xF9},  {16, -1, 0xF0}, {15, 1, 0x1F},
  };
  int column = 1;
  for (const Case& c : cases) {
    if (c.background < 0) {
      console_.setColour(c.foreground);
    } else {
      console_.setColour(c.foreground, c.background);
    }
    console_.locate(2, column);
    console_.write("#");
    EXPECT_EQ(attr(2, column), c.attribute) << c.foreground << " on " << c.background;
    EXPECT_EQ(attr(2, column + 1), 0x07);
    ++column;
  }
  console_.setColour(14, 1);
  console_.clearScreen();
  EXPECT_EQ(attr(1, 1), 0x1E);
  EXPECT_EQ(attr(25, 80), 0x1E);
  EXPECT_EQ(row(2), blanks(80));
  EXPECT_EQ(console_.cursorRow(), 1);
  EXPECT_EQ(console_.cursorColumn(), 1);
}

TEST_F(ScreenWriting, LocateClampsToTheScreen) {
  console_.locate(0, 0);
  EXPECT_EQ(console_.cursorRow(), 1);
  EXPECT_EQ(console_.cursorColumn(), 1);
  console_.locate(30, 99);
  EXPECT_EQ(console_.cursorRow(), 25);
  EXPECT_EQ(console_.cursorColumn(), 80);
}

}  // namespace
}  // namespace zelk::test
