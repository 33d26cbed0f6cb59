/*
 * Runs controlsShown over a table of byte strings, each with the exact output expected. The cases
 * cover control codes as single bytes and in UTF-8, and bytes from 128 to 159 that must stay
 * because they continue a whole character.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/case_names.hpp"

namespace zelk::text {
namespace {

struct ShownCase {
  // CaseName builds the gtest name from this, and gtest needs unique ones: descriptions that
  // differ in punctuation alone would collide.
  const char* name;
  std::string text;
  std::string shown;
};

class ControlsShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ControlsShown, ShowsEachControlCharacterAsAQuestionMark) {
  EXPECT_EQ(controlsShown(GetParam().text), GetParam().shown);
}

// Some literals are split because a \x escape takes in every hex digit after it. In the last case
// C0 and E0 start no valid character and stay as single bytes, while 9B, 80 and 9B each become
// "?".
INSTANTIATE_TEST_SUITE_P(
    Names, ControlsShown,
    ::testing::Values(
        ShownCase{"printable ASCII", "AB cd~}/", "AB cd~}/"},
        ShownCase{"ESC, tab, newline and DEL", "A\x1b[2J\tB\nC\x7f", "A?[2J?B?C?"},
        ShownCase{"CSI as one byte",
                  "A\x9b"
                  "31mB",
                  "A?31mB"},
        ShownCase{"CSI in UTF-8",
                  "A\xc2\x9b"
                  "31mB",
                  "A?31mB"},
        ShownCase{"OSC and ST in UTF-8",
                  "\xc2\x9d"
                  "0;T\xc2\x9c",
                  "?0;T?"},
        ShownCase{"UTF-8 letters stay whole", "\xc3\xa9\xc5\x9b\xe2\x82\xac\xf0\x9f\x98\x80",
                  "\xc3\xa9\xc5\x9b\xe2\x82\xac\xf0\x9f\x98\x80"},
        ShownCase{"no-break space in UTF-8", "\xc2\xa0", "\xc2\xa0"},
        ShownCase{"Latin-1 letters",
                  "\xe9\xc5"
                  "A\xff",
                  "\xe9\xc5"
                  "A\xff"},
        ShownCase{"continuations of a whole character stay", "\xc3\x9b\xe2\x82\x9b",
                  "\xc3\x9b\xe2\x82\x9b"},
        ShownCase{"continuations of a cut character are controls",
                  "\xe2\x82"
                  "A\x9b",
                  "\xe2?A?"},
        ShownCase{"overlong forms are no characters", "\xc0\x9b\xe0\x80\x9b", "\xc0?\xe0??"}),
    test::CaseName{});

}  // namespace
}  // namespace zelk::text
