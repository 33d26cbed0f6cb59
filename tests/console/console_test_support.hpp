// Helpers of the console tests: a headless console and the screen read as the program counts it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/headless/headless.hpp"

namespace zelk::testing {

class HeadlessTest : public ::testing::Test {
 protected:
  HeadlessTest() : headless_(makeHeadless()), console_(headless_->console()) {}

  // The characters of a row, 80 of them; rows count from 1.
  std::string row(int r) const { return console_.grid().rowText(r); }
  // Characters of a row from a column (from 1), `count` of them.
  std::string text(int r, int column, int count) const {
    return row(r).substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(count));
  }
  int attr(int r, int column) const { return console_.grid().at(r, column).attr; }
  std::string dump() const { return headless_->dump(); }
  std::string blanks(int count) const { return std::string(static_cast<std::size_t>(count), ' '); }

  std::unique_ptr<Headless> headless_;
  Console& console_;
};

}  // namespace zelk::testing
