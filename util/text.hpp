// The text rules that the console's text functions and the installer's own code share, as plain
// functions of their arguments: a number with its sign position, the text without its trailing
// blanks, the characters a text entry takes, a-z as A-Z, the value of a number item. Header-only
// and standard C++ only, so that the run-time library and the installer each compile the one rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

// The sign position (a blank, or "-" for a negative value) and the digits, for any value.
inline std::string numberText(long long value) {
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  return (value < 0 ? "-" : " ") + std::to_string(magnitude);
}

// Without its trailing blanks (character 32 only); leading blanks stay.
inline std::string trimRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// A character that the text entry of any text takes: codes 32 to 125 but the double quote, which
// the definition files put around a text.
inline bool isTextEntryCharacter(unsigned char ch) {
  return ch >= 32 && ch <= 125 && ch != '"';
}

// a-z become A-Z; every other character stays.
inline std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& ch : result) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return result;
}

// The value of a number item's text as a number is read from a text file: an optional sign, the
// leading digits (0 when there are none), rounded half away from zero by the first fraction digit
// alone; the rest of the text is ignored. Nothing when the value does not fit 16 bits.
inline std::optional<int> numberItemValue(std::string_view text) {
  constexpr long kLimit = 32768;  // past every 16-bit magnitude; accumulation stops there
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  long whole = 0;
  bool tooLarge = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    whole = whole * 10 + (text[at++] - '0');
    if (whole > kLimit) {
      whole = kLimit + 1;
      tooLarge = true;
    }
  }
  if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '5' && text[at + 1] <= '9') {
    ++whole;
  }
  const long value = negative ? -whole : whole;
  if (tooLarge || value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace zelk::text
