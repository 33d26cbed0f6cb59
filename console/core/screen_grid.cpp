/*
 * Turns output items, cursor moves and scrolls into cells of a grid and notes, row by row, which
 * columns changed. Every cell change goes through put(), which compares before it stores, so
 * rewriting identical content marks nothing. The spans only widen until markShown() empties them,
 * so that call belongs after the changes were presented.
 */
#include "console/core/screen_grid.hpp"

#include <algorithm>

namespace zelk::detail {

std::uint8_t attributeOf(int foreground, int background) {
  // The remainder of a negative number is negative in C++, hence the second step: -1 becomes 31.
  const int fg = ((foreground % 32) + 32) % 32;
  const int bg = ((background % 8) + 8) % 8;
  // Blinking is bit 7: foreground 20 on background 1 gives 16 + 4 + 128 = 148.
  return static_cast<std::uint8_t>(bg * 16 + (fg & 15) + (fg >= 16 ? 128 : 0));
}

// The first frame shows every cell: what the display held before is unknown.
ScreenGrid::ScreenGrid() {
  for (DirtySpan& span : dirty_) span = DirtySpan{0, kColumns - 1};
  changed_ = true;
}

void ScreenGrid::markShown() {
  for (DirtySpan& span : dirty_) span = DirtySpan{};
  changed_ = false;
}

void ScreenGrid::moveTo(int row, int column) {
  row = std::clamp(row, 1, kRows);
  column = std::clamp(column, 1, kColumns);
  if (row != row_ || column != column_) changed_ = true;
  row_ = row;
  column_ = column;
}

void ScreenGrid::setShape(const CursorShape& shape) {
  if (!(shape == shape_)) changed_ = true;
  shape_ = shape;
}

void ScreenGrid::put(int row, int column, std::uint8_t ch, std::uint8_t attr) {
  Cell& cell = grid_.cells[row - 1][column - 1];
  const Cell wanted{ch, attr};
  if (cell == wanted) return;
  cell = wanted;
  dirty_[row - 1].add(column - 1);
  changed_ = true;
}

void ScreenGrid::clear() {
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) put(r, c, ' ', attr_);
  }
  moveTo(1, 1);
}

void ScreenGrid::advance() {
  if (column_ < kColumns) {
    ++column_;
  } else if (row_ < kRows) {
    ++row_;
    column_ = 1;
  } else {
    // The row stays the last one; pastEnd_ makes writeRun drop the rest instead of overwriting
    // this row.
    column_ = 1;
    pastEnd_ = true;
  }
  changed_ = true;
}

void ScreenGrid::writeRun(std::string_view text) {
  pastEnd_ = false;
  for (char ch : text) {
    if (pastEnd_) break;
    put(row_, column_, static_cast<std::uint8_t>(ch), attr_);
    advance();
  }
  pastEnd_ = false;
}

void ScreenGrid::writeItem(std::string_view text) {
  // At column 71 ten columns are left: ten characters stay, eleven move to the next row.
  const auto columnsLeft = static_cast<std::size_t>(kColumns - column_ + 1);
  if (column_ != 1 && text.size() > columnsLeft) lineEnd();
  writeRun(text);
}

void ScreenGrid::lineEnd() {
  moveTo(std::min(row_ + 1, kRows), 1);
}

void ScreenGrid::scrollWindow(int top, int left, int bottom, int right, int rows, bool up,
                              std::uint8_t fill) {
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kColumns - 1);
  if (top < 0 || left < 0 || top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // A full-height scroll leaves the copy loops nothing to do, and blanking stays inside the
  // window.
  if (rows <= 0 || rows >= height) rows = height;
  // Rows counted from 0 here; put() counts from 1.
  auto copyRow = [&](int from, int to) {
    for (int c = left; c <= right; ++c) {
      const Cell cell = grid_.cells[from][c];
      put(to + 1, c + 1, cell.ch, cell.attr);
    }
  };
  auto blankRow = [&](int r) {
    for (int c = left; c <= right; ++c) put(r + 1, c + 1, ' ', fill);
  };
  if (up) {
    // Top row first, so each source is read before it is overwritten; scrolling down needs the
    // reverse order.
    for (int r = top; r + rows <= bottom; ++r) copyRow(r + rows, r);
    for (int r = bottom - rows + 1; r <= bottom; ++r) blankRow(r);
  } else {
    for (int r = bottom; r - rows >= top; --r) copyRow(r - rows, r);
    for (int r = top; r < top + rows; ++r) blankRow(r);
  }
}

}  // namespace zelk::detail
