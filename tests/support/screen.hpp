// The screen read as the program counts it, rows and columns from 1: the text of a row or of a
// stretch of it, the attribute of a cell, and the whole screen for a failure message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"

namespace zelk::test {

// The 80 characters of a row.
inline std::string rowText(const Grid& grid, int row) {
  return grid.rowText(row);
}

// `length` characters of a row from a column.
inline std::string textAt(const Grid& grid, int row, int column, int length) {
  return grid.rowText(row).substr(static_cast<std::size_t>(column - 1),
                                  static_cast<std::size_t>(length));
}

inline int attrAt(const Grid& grid, int row, int column) {
  return grid.at(row, column).attr;
}

// Every cell of row, columns first..last, has the attribute.
inline ::testing::AssertionResult attrsAre(const Grid& grid, int row, int first, int last,
                                           int expected) {
  for (int column = first; column <= last; ++column) {
    if (attrAt(grid, row, column) != expected) {
      return ::testing::AssertionFailure()
             << "row " << row << " column " << column << ": attribute " << attrAt(grid, row, column)
             << ", expected " << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

// Every cell of the screen, row by row.
inline std::vector<Cell> screenCells(const Grid& grid) {
  std::vector<Cell> cells;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) cells.push_back(grid.at(row, column));
  }
  return cells;
}

// One numbered line per row.
inline std::string dump(const Grid& grid) {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    text += (row < 10 ? " " : "") + std::to_string(row) + "|" + grid.rowText(row) + "|\n";
  }
  return text;
}

}  // namespace zelk::test
