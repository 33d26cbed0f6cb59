// A test on the headless console, with the screen read as the program counts it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/headless/headless.hpp"
#include "support/screen.hpp"

namespace zelk::test {

class HeadlessTest : public ::testing::Test {
 protected:
  HeadlessTest() : headless_(makeHeadless()), console_(headless_->console()) {}

  std::string row(int r) const { return rowText(console_.grid(), r); }
  std::string text(int r, int column, int count) const {
    return textAt(console_.grid(), r, column, count);
  }
  int attr(int r, int column) const { return attrAt(console_.grid(), r, column); }
  std::string dump() const { return headless_->dump(); }
  std::string blanks(int count) const { return std::string(static_cast<std::size_t>(count), ' '); }

  std::unique_ptr<Headless> headless_;
  Console& console_;
};

}  // namespace zelk::test
