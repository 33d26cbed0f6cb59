// The text rules that the console's text functions and the installer's own code share, as plain
// functions of their arguments: a number with its sign position, the text without its trailing
// blanks, a-z as A-Z. Header-only and standard C++ only, so that the run-time library and the
// installer each compile the one rule.
#pragma once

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

// a-z become A-Z; every other character stays.
inline std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& ch : result) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return result;
}

}  // namespace zelk::text
