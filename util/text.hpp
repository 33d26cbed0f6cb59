// The text rules that the console's text functions and the installer's own code share, as plain
// functions of their arguments: a number with its sign position, the text without its trailing
// blanks, the characters a text entry takes, a-z as A-Z, the value of a number item, a name with
// its control characters shown. Header-only and standard C++ only, so that the run-time library
// and the installer each compile the one rule.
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

// The bytes of the well-formed UTF-8 character of two to four bytes that begins at `at`; 0 when
// none does.
inline std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || text.size() - at < length) return 0;
  // After E0, ED, F0 and F4 the second byte is narrower: no overlong form, surrogate or number
  // past U+10FFFF.
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// A name or a path for a line of output, each control character in it shown as "?": the codes
// below 32, 127, and the codes 128 to 159, which terminals act on as they act on ESC (155 is
// CSI), as one byte or in UTF-8 (C2 80 to C2 9F). Every other byte stays, so that a name in UTF-8
// keeps its characters and one in Latin-1 its letters.
inline std::string controlsShown(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (const std::size_t length = utf8Length(text, at); length > 0) {
      const bool control = byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
      shown += control ? std::string_view("?") : text.substr(at, length);
      at += length;
    } else {
      shown += byte < 0x20 || (byte >= 0x7F && byte < 0xA0) ? '?' : text[at];
      ++at;
    }
  }
  return shown;
}

}  // namespace zelk::text
