// The video service: scrolling and blanking windows, and the cursor shape.
#include <vector>

#include "support/headless_fixture.hpp"

namespace zelk::test {
namespace {

// Calls the video service with register-style arguments and compares the whole screen, characters
// and attributes, with what should be left. Windows are given by their top left (ch, cl) and
// bottom right (dh, dl) corners counted from 0, while the grid and the expectations count from 1.
// Service 6 scrolls up, 7 scrolls down and 1 sets the cursor shape. The window tests first fill
// every row with its own letter and park the cursor, so that a misplaced row or a moved cursor
// shows.
class VideoBios : public HeadlessTest {
 protected:
  // Row r holds the letter 'A' + r - 1 in all 80 columns, attribute 7.
  void fillRows() {
    for (int r = 1; r <= kRows; ++r) {
      console_.locate(r, 1);
      console_.write(letters(r));
    }
    // Set last, since writing the rows moves the cursor.
    console_.locate(9, 33);
  }
  static std::string letters(int r) { return std::string(80, static_cast<char>('A' + r - 1)); }

  void call(int bh, int dh, int dl, int ch, int cl, int al, int ah) {
    console_.videoBiosCall(bh, dh, dl, ch, cl, al, ah);
  }

  // The window rows r1-r2, columns c1-c2 (from 1) are blanks in `fill`; all else is as filled.
  void expectBlankWindow(int r1, int c1, int r2, int c2, int fill) {
    // The loops cover the whole screen and not just the window, so a cell changed outside it is
    // found as well.
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        const bool inside = r >= r1 && r <= r2 && c >= c1 && c <= c2;
        const Cell expected = inside ? Cell{' ', static_cast<std::uint8_t>(fill)}
                                     : Cell{static_cast<std::uint8_t>('A' + r - 1), 0x07};
        // ASSERT stops at the first wrong cell instead of reporting up to 2000. It leaves only
        // this helper; the calling test goes on.
        ASSERT_EQ(console_.grid().at(r, c), expected) << "row " << r << " column " << c << "\n"
                                                      << dump();
      }
    }
  }
  void expectCursorUnmoved() {
    EXPECT_EQ(console_.cursorRow(), 9);
    EXPECT_EQ(console_.cursorColumn(), 33);
  }
};

TEST_F(VideoBios, BlankingWindows) {
  struct Case {
    const char* name;
    int bh, dh, dl, ch, cl, al, ah;
    int r1, c1, r2, c2;  // the blanked window, from 1
  };
  // An al of 0, or one at least as large as the window height, blanks the whole window: rows 1 to
  // 19 from 0 are 19 rows, so 19 and 200 act alike. Corners past the edge are clamped, 200
  // becoming row 25 and column 80. Arguments count by their low 8 bits, so 0x113 is 19 and 0x14E
  // is 78.
  const std::vector<Case> cases = {
      {"clear interior", 0, 23, 78, 1, 1, 0, 7, 2, 2, 24, 79},
      {"clear message area", 0, 23, 78, 21, 1, 0, 7, 22, 2, 24, 79},
      {"scroll up al 0", 0x1E, 19, 78, 1, 1, 0, 6, 2, 2, 20, 79},
      {"al is the height", 0x70, 19, 78, 1, 1, 19, 6, 2, 2, 20, 79},
      {"al beyond the height", 0x70, 19, 78, 1, 1, 200, 7, 2, 2, 20, 79},
      {"one cell", 0x4F, 0, 0, 0, 0, 0, 6, 1, 1, 1, 1},
      {"whole screen", 0, 24, 79, 0, 0, 0, 7, 1, 1, 25, 80},
      {"edges clamped", 0x07, 200, 200, 22, 70, 0, 6, 23, 71, 25, 80},
      {"only the low 8 bits", 0x100, 0x113, 0x14E, 0x201, 0x301, 0x100, 0x107, 2, 2, 20, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The screen is filled anew for each case, or blanks from the previous window would remain.
    fillRows();
    call(c.bh, c.dh, c.dl, c.ch, c.cl, c.al, c.ah);
    expectBlankWindow(c.r1, c.c1, c.r2, c.c2, c.bh & 0xFF);
    expectCursorUnmoved();
  }
}

TEST_F(VideoBios, WindowsThatDoNothing) {
  struct Case {
    const char* name;
    int bh, dh, dl, ch, cl, al, ah;
  };
  const std::vector<Case> cases = {
      {"top below bottom", 0, 5, 78, 10, 1, 0, 6},
      {"left right of right", 0, 19, 40, 1, 50, 0, 7},
      {"top below the screen", 0, 40, 78, 30, 1, 0, 6},
      {"left beyond the screen", 0, 19, 120, 1, 90, 0, 7},
      {"another service", 0, 19, 78, 1, 1, 0, 2},
      {"service 0", 0, 19, 78, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fillRows();
    call(c.bh, c.dh, c.dl, c.ch, c.cl, c.al, c.ah);
    // Rows and columns count from 1, so a window of zeros matches no cell and the whole screen
    // must be as filled.
    expectBlankWindow(0, 0, 0, 0, 0);
    expectCursorUnmoved();
  }
}

TEST_F(VideoBios, ScrollWorkAreaUpAndDown) {
  fillRows();
  // The window is rows 2 to 20, columns 2 to 79. Moved up by two, row 18 gets the letters of row
  // 20, and rows 19 and 20 become blanks in the attribute from bh.
  call(0, 19, 78, 1, 1, 2, 6);
  SCOPED_TRACE(dump());
  // Row 2 shows what row 4 held; columns 1 and 80 stay.
  EXPECT_EQ(row(2), "B" + std::string(78, 'D') + "B");
  EXPECT_EQ(row(18), "R" + std::string(78, 'T') + "R");
  EXPECT_EQ(row(19), "S" + blanks(78) + "S");
  EXPECT_EQ(row(20), "T" + blanks(78) + "T");
  EXPECT_EQ(row(1), letters(1));
  EXPECT_EQ(row(21), letters(21));
  EXPECT_EQ(attr(19, 2), 0x00);
  expectCursorUnmoved();

  fillRows();
  // Downwards the blanks come in at the top: rows 2 and 3 are cleared and row 4 gets what row 2
  // held.
  call(0x07, 19, 78, 1, 1, 2, 7);
  EXPECT_EQ(row(2), "B" + blanks(78) + "B");
  EXPECT_EQ(row(3), "C" + blanks(78) + "C");
  EXPECT_EQ(row(4), "D" + std::string(78, 'B') + "D");
  EXPECT_EQ(row(20), "T" + std::string(78, 'R') + "T");
  EXPECT_EQ(row(21), letters(21));
  expectCursorUnmoved();
}

TEST_F(VideoBios, ArgumentsAreNotChanged) {
  // Variables are passed so that a change made through a reference would show; 0x1234 has bits
  // above the low 8 that must survive.
  int bh = 0x1234, dh = 19, dl = 78, ch = 1, cl = 1, al = 2, ah = 6;
  console_.videoBiosCall(bh, dh, dl, ch, cl, al, ah);
  EXPECT_EQ(std::vector<int>({bh, dh, dl, ch, cl, al, ah}),
            std::vector<int>({0x1234, 19, 78, 1, 1, 2, 6}));
}

TEST_F(VideoBios, CursorShapes) {
  EXPECT_TRUE(console_.cursorShape().hidden);
  struct Case {
    int ch, cl;
    CursorShape shape;
  };
  // The order matters, as the last cases must bring the cursor back after 32 in ch has hidden it.
  // 0x106 again counts as 6.
  const std::vector<Case> cases = {
      {6, 7, {6, 7, false}},                             // underline
      {0, 7, {0, 7, false}},                             // block
      {32, 0, {0, 0, true}},                             // hidden
      {0x106, 7, {6, 7, false}}, {0, 7, {0, 7, false}},  // visible again after being hidden
  };
  for (const Case& c : cases) {
    call(0, 0, 0, c.ch, c.cl, 0, 1);
    EXPECT_EQ(console_.cursorShape(), c.shape) << c.ch << "," << c.cl;
  }
  // Neither moving nor writing changes the shape; nor does the screen change.
  console_.locate(5, 5);
  console_.write("text");
  console_.clearScreen();
  EXPECT_EQ(console_.cursorShape(), (CursorShape{0, 7, false}));
  call(0, 0, 0, 32, 0, 0, 1);
  EXPECT_EQ(row(1), blanks(80));
  EXPECT_EQ(console_.cursorRow(), 1);
}

}  // namespace
}  // namespace zelk::test
