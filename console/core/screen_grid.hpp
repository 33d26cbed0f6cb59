// Inside the library: the screen as a value with its writing rules, the cursor and the record of
// what changed since the screen was last shown. Knows nothing of the terminal.
//
// Writing never scrolls. Row 25 has no next row: a line end or a wrap on row 25 leaves the cursor
// at column 1 of row 25, and the part of an item that would run past the last cell of the screen
// is dropped. Nothing is ever written outside the grid.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.hpp"

namespace zelk::detail {

// The columns of a row changed since the grid was last shown; empty when first > last.
struct DirtySpan {
  int first = kColumns;  // column index from 0
  int last = -1;
  bool empty() const { return first > last; }
  void add(int column) {
    if (column < first) first = column;
    if (column > last) last = column;
  }
};

// The attribute of a foreground (0-15, 16-31 blinking) on a background (0-7). Values out of range
// are taken modulo 32 and 8.
std::uint8_t attributeOf(int foreground, int background);

class ScreenGrid {
 public:
  ScreenGrid();

  const Grid& grid() const { return grid_; }
  const DirtySpan* dirty() const { return dirty_; }
  // True when a cell, the cursor position or the cursor shape changed since markShown().
  bool changed() const { return changed_; }
  void markShown();

  int row() const { return row_; }        // 1-25
  int column() const { return column_; }  // 1-80
  // Positions out of range are clamped to the screen.
  void moveTo(int row, int column);

  void setAttribute(std::uint8_t attr) { attr_ = attr; }
  std::uint8_t attribute() const { return attr_; }

  CursorShape shape() const { return shape_; }
  void setShape(const CursorShape& shape);

  // Blanks every cell in the current attribute; cursor to row 1, column 1.
  void clear();
  // One output item from the cursor in the current attribute, with the fit rule: an item longer
  // than the columns left on the row, the cursor not in column 1, starts at column 1 of the next
  // row. Longer than a row, it continues on the next row. The cursor ends just behind it.
  void writeItem(std::string_view text);
  // Characters from the cursor without the fit rule (blanks of a zone or a tab).
  void writeRun(std::string_view text);
  // Cursor to column 1 of the next row (row 25 stays row 25).
  void lineEnd();

  // Scrolls the window of rows top-bottom and columns left-right (counted from 0) up or down by
  // `rows`; the rows that come in are blanks in attribute `fill`. rows 0, or at least the window's
  // height, blanks the whole window. The bottom and right edges are clamped to the screen; a window
  // whose top lies below its bottom or whose left lies right of its right does nothing. The cursor
  // does not move.
  void scrollWindow(int top, int left, int bottom, int right, int rows, bool up, std::uint8_t fill);

 private:
  void put(int row, int column, std::uint8_t ch, std::uint8_t attr);  // from 1
  void advance();

  Grid grid_;
  DirtySpan dirty_[kRows];
  bool changed_ = false;
  int row_ = 1;
  int column_ = 1;
  // Set when the cursor was on row 25 and an item ran past column 80: the rest of the item goes
  // nowhere.
  bool pastEnd_ = false;
  std::uint8_t attr_ = 0x07;
  CursorShape shape_;
};

}  // namespace zelk::detail
