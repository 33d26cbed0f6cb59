// Text and number operations of the console.
#include <cmath>
#include <vector>

#include "support/headless_fixture.hpp"

namespace zelk::test {
namespace {

using TextFunctions = HeadlessTest;

// Checks the console's conversions between numbers and text and its string helpers, using tables
// of inputs and expected results. Number text starts with a blank or a minus sign, and reading a
// number back accepts leading blanks, so the two directions fit together. Positions in strings
// count from 1, with 0 for "not found", and input that is empty or out of range gives a defined
// result instead of a failure.
TEST_F(TextFunctions, NumberTextOfIntegers) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, " 0"}, {-5, "-5"}, {189, " 189"}, {-32768, "-32768"}, {32767, " 32767"}};
  for (const auto& [value, shown] : cases) EXPECT_EQ(console_.numberText(value), shown) << value;
}

TEST_F(TextFunctions, NumberTextOfSinglePrecision) {
  // At most seven significant digits are shown, with no zero before the point. A value that needs
  // more places changes to exponent form: 12345678 is rounded to 1.234568E+07, and 0.0001234567
  // would need ten decimals. 0.0000001 still fits in seven. Negative zero shows no minus sign.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {0.5f, " .5"},
      {-0.25f, "-.25"},
      {12.5f, " 12.5"},
      {250.0f, " 250"},
      {-3.0f, "-3"},
      {2.5f, " 2.5"},
      {0.1f, " .1"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {1234567.0f, " 1234567"},
      {9999999.0f, " 9999999"},
      {12345678.0f, " 1.234568E+07"},
      {100000000.0f, " 1E+08"},
      {-150000000.0f, "-1.5E+08"},
      {0.01f, " .01"},
      {0.0000001f, " .0000001"},
      {0.00000001f, " 1E-08"},
      {0.0001234567f, " 1.234567E-04"},
      {123.4567f, " 123.4567"},
      {32000.0f, " 32000"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(console_.numberText(value), shown) << value;
}

TEST_F(TextFunctions, NumberValue) {
  // Reading skips leading blanks, takes an optional minus, digits and one point, and stops at the
  // first character that does not fit: "1.2.3" gives 1.2 and "1 2" gives 1. A plus sign is not
  // accepted, so "+4" gives 0.
  const std::vector<std::pair<std::string, double>> cases = {
      {"", 0.0},      {"-", 0.0},      {"A", 0.0},         {"A12", 0.0}, {"12.5", 12.5},
      {"-3", -3.0},   {".5", 0.5},     {"  42", 42.0},     {"7X", 7.0},  {"3.", 3.0},
      {"1 2", 1.0},   {"-.25", -0.25}, {"+4", 0.0},        {"007", 7.0}, {"250", 250.0},
      {"1.2.3", 1.2}, {" -0", 0.0},    {"32000", 32000.0},
  };
  for (const auto& [text, value] : cases)
    EXPECT_DOUBLE_EQ(console_.numberValue(text), value) << text;
}

TEST_F(TextFunctions, NumberValueOfLongDigitStrings) {
  EXPECT_DOUBLE_EQ(console_.numberValue(std::string(30, '9')), 1e30);
  // The value is 1e-401, below the smallest double, so it comes out as zero.
  EXPECT_DOUBLE_EQ(console_.numberValue("0." + std::string(400, '0') + "1"), 0.0);
  // A number of 100000 digits is beyond the range of a double; the result must stay large but
  // finite.
  const double huge = console_.numberValue(std::string(100000, '7'));
  EXPECT_GT(huge, 1e300);
  EXPECT_FALSE(std::isinf(huge));
  EXPECT_DOUBLE_EQ(console_.numberValue("-" + std::string(500, '1')),
                   -console_.numberValue(std::string(500, '1')));
  // Digits past the precision of a double must neither overflow nor disturb the value.
  EXPECT_DOUBLE_EQ(console_.numberValue("1." + std::string(1000, '5')), 1.5555555555555556);
}

TEST_F(TextFunctions, TrimRightAndUpperCase) {
  EXPECT_EQ(console_.trimRight("   "), "");
  EXPECT_EQ(console_.trimRight(""), "");
  EXPECT_EQ(console_.trimRight("  AB C  "), "  AB C");
  EXPECT_EQ(console_.trimRight("AB\t"), "AB\t");  // blanks only
  // Only a to z change. "{" directly follows "z" in ASCII and so tests the upper edge of that
  // range; the byte above 127 stays as it is.
  EXPECT_EQ(console_.upperCase("name, City 9 z\xE4{"), "NAME, CITY 9 Z\xE4{");
}

TEST_F(TextFunctions, FindText) {
  struct Case {
    std::string text, wanted;
    int position;
  };
  // The search is case-sensitive. An empty wanted text is found at 1, except in an empty text,
  // where the answer is 0.
  const std::vector<Case> cases = {
      {"HEADINGS.SAD", ".", 9}, {"ABCABC", "BC", 2}, {"ABC", "X", 0}, {"ABC", "ABCD", 0},
      {"ABC", "C", 3},          {"ABC", "", 1},      {"", "", 0},     {"", "A", 0},
      {"abc", "B", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_.findText(c.text, c.wanted), c.position) << c.text << " / " << c.wanted;
  }
}

TEST_F(TextFunctions, ReplaceCharsKeepsTheLength) {
  struct Case {
    std::string variable;
    int position;
    std::string text, result;
  };
  // Characters are overwritten from the position on and whatever runs past the end is dropped:
  // "xyz" at 5 of six characters places only "xy". Positions 0 and 7 change nothing.
  const std::vector<Case> cases = {
      {"ABCDEF", 2, "xy", "AxyDEF"},
      {"ABCDEF", 5, "xyz", "ABCDxy"},
      {"ABCDEF", 1, "", "ABCDEF"},
      {"ABCDEF", 6, "xy", "ABCDEx"},
      {"ABCDEF", 7, "x", "ABCDEF"},
      {"ABCDEF", 0, "x", "ABCDEF"},
      {"", 1, "x", ""},
  };
  for (const Case& c : cases) {
    // A copy, because replaceChars changes its argument in place.
    std::string variable = c.variable;
    console_.replaceChars(variable, c.position, c.text);
    EXPECT_EQ(variable, c.result) << c.variable << " " << c.position << " " << c.text;
  }
}

TEST_F(TextFunctions, IntegerBytesAndFitLeft) {
  // The low byte comes first: 264 is 0x0108 and gives 08 01. The explicit length 2 is needed where
  // a byte is zero, since a plain literal would end there.
  const std::vector<std::pair<int, std::string>> bytes = {{0, std::string("\0\0", 2)},
                                                          {264, std::string("\x08\x01", 2)},
                                                          {-1, "\xFF\xFF"},
                                                          {-32768, std::string("\0\x80", 2)},
                                                          {32767, "\xFF\x7F"}};
  for (const auto& [value, expected] : bytes)
    EXPECT_EQ(console_.integerBytes(value), expected) << value;
  EXPECT_EQ(console_.fitLeft("AB", 5), "AB   ");
  EXPECT_EQ(console_.fitLeft("ABCDEF", 3), "ABC");
  EXPECT_EQ(console_.fitLeft("ABC", 0), "");
}

}  // namespace
}  // namespace zelk::test
