// The headless console and the screen helpers every dialog test uses. Rows and columns count
// from 1, as the program counts them.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/headless/headless.hpp"
#include "dialogs/dialogs.hpp"
#include "support/screen.hpp"

namespace zelk::test {

// PC attribute of a foreground on a background.
constexpr int attr(int foreground, int background = 0) {
  return background * 16 + foreground;
}

template <class Base>
class WithConsole : public Base {
 protected:
  void SetUp() override {
    headless_ = makeHeadless();
    ASSERT_NE(headless_, nullptr) << "the headless console is not available";
    ui_.emplace(headless_->console());
  }
  void TearDown() override {
    if (this->HasFailure() && headless_) std::cout << headless_->dump() << std::flush;
  }

  Headless& h() { return *headless_; }
  Console& con() { return headless_->console(); }
  Ui& ui() { return *ui_; }

  // The screen, through the helpers of support/screen.hpp.
  const Grid& grid() const { return headless_->console().grid(); }
  std::string rowText(int row) const { return test::rowText(grid(), row); }
  std::string textAt(int row, int column, int length) const {
    return test::textAt(grid(), row, column, length);
  }
  int attrAt(int row, int column) const { return test::attrAt(grid(), row, column); }
  std::vector<Cell> screenCells() const { return test::screenCells(grid()); }
  ::testing::AssertionResult attrsAre(int row, int first, int last, int expected) const {
    return test::attrsAre(grid(), row, first, last, expected);
  }

  // A screen where every cell can be told apart from a blank: row r holds the letter 'A' + r - 1
  // in every column except the digit of the column's last place, in colour 14 on 1.
  static char patternChar(int row, int column) {
    return column % 10 == 0 ? static_cast<char>('0' + column / 10 % 10)
                            : static_cast<char>('A' + row - 1);
  }
  static std::string patternRow(int row) {
    std::string text;
    for (int column = 1; column <= kColumns; ++column) text += patternChar(row, column);
    return text;
  }
  void fillPattern() {
    con().setColour(14, 1);
    for (int row = 1; row <= kRows; ++row) {
      con().locate(row, 1);
      con().write(patternRow(row));
    }
    con().setColour(7, 0);
  }

  std::unique_ptr<Headless> headless_;
  std::optional<Ui> ui_;
};

using DialogsTest = WithConsole<::testing::Test>;
template <class Param>
using DialogsParamTest = WithConsole<::testing::TestWithParam<Param>>;

}  // namespace zelk::test
