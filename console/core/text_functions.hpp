// Inside the library: the text and number operations of the console and the texts of the output
// items, as plain functions of their arguments.
#pragma once

#include <string>

namespace zelk::detail {

// The sign position (blank, or "-" for a negative value) and the digits. This one, trimRight
// and upperCase are the rules of util/text.hpp, which the installer compiles too.
std::string numberText(long long value);
// The sign position, then at most 7 significant digits: a point only with a fraction, no zero
// before the point. The plain form is used when it needs at most 7 digits; otherwise the form
// d.ddddddE+nn (trailing zeros of the mantissa dropped). Not-a-number gives " 0".
std::string numberText(float value);
// The value of the leading decimal number after leading blanks: optional "-", digits, optional
// point and digits. 0 when there is none. Any length of digits is read without overflow; values
// beyond the range of a double become the largest double.
double numberValue(const std::string& text);
std::string trimRight(const std::string& text);
std::string upperCase(const std::string& text);
// 1-based position of the first occurrence, 0 when absent. An empty `wanted` is found at 1 in any
// text but the empty one.
int findText(const std::string& text, const std::string& wanted);
// Overwrites from `position` (from 1) without changing the length; a position outside the text
// changes nothing.
void replaceChars(std::string& variable, int position, const std::string& text);
// The low 16 bits of the value: low byte, then high byte.
std::string integerBytes(int value);
std::string fitLeft(const std::string& text, int width);

// The number layout of an output item: sign position, digits, one trailing blank.
std::string numberItem(int value);
// The format laid out with the value: "#" is a digit position, "_" makes the next character plain,
// every other character stands for itself. The value goes right-aligned into the first run of
// digit positions (its "-" takes a position); with more digits than positions all are written.
// A second run of digit positions would need a second value: the text ends before it.
std::string formattedNumber(const std::string& format, int value);

// Zones start at columns 1, 15, 29, ... (every 14 columns).
inline constexpr int kZoneWidth = 14;
// The first zone start strictly after the column (from 1).
inline int nextZoneStart(int column) {
  return ((column - 1) / kZoneWidth + 1) * kZoneWidth + 1;
}

}  // namespace zelk::detail
