// Inside the library: the items, numbers and lines of a text input file held in memory.
//
// The text ends at its first character 26 or at its physical end. A line ends with CR, CR LF or
// LF alone. Blanks are character 32 only. Every reading operation either succeeds whole or throws
// DeviceFailure and leaves the position where it was.
#pragma once

#include <cstddef>
#include <string>

namespace zelk::detail {

class TextReader {
 public:
  static constexpr std::size_t kLongestItem = 255;  // bytes of one item or line

  explicit TextReader(std::string bytes);

  bool atEnd() const { return position_ >= end_; }
  // Leading blanks skipped; a quoted item runs to the closing quote (quotes dropped), then blanks
  // up to one comma or line end are consumed; an unquoted item runs to a comma or a line end,
  // which is consumed, and keeps its trailing blanks.
  std::string item();
  // Leading blanks skipped; the item runs to a blank, comma or line end; then blanks and one
  // comma or line end are consumed. The item's leading decimal number (optional sign, digits, an
  // optional fraction) rounded to the nearest whole number, halves away from zero; 0 when the
  // item holds no number. A value outside -32768..32767 is refused.
  int numberItem();
  // The characters up to the line end, as they are; the line end is consumed.
  std::string line();

 private:
  std::size_t skipBlanks(std::size_t at) const;
  std::size_t lineEndAfter(std::size_t at) const;  // past one CR LF, CR or LF at `at`, if any
  void requireMore() const;

  std::string bytes_;
  std::size_t end_;
  std::size_t position_ = 0;
};

// The value of a number item's text as numberItem reads it; false when it does not fit 16 bits.
bool numberItemValue(const std::string& text, int& value);

}  // namespace zelk::detail
