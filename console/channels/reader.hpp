// Inside the library: the items, numbers and lines of a text input file, read from the file as
// they are asked for.
//
// The text ends at its first character 26 or at its physical end. A line ends with CR, CR LF or
// LF alone. Blanks are character 32 only. Every reading operation, atEnd included, either
// succeeds whole or throws DeviceFailure and leaves the position where it was. Bytes that came
// from the file before a read of it failed stay taken: the next operation goes on reading from
// where the file stood.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "console/console.hpp"

namespace zelk::detail {

class TextReader {
 public:
  static constexpr std::size_t kLongestItem = 255;  // bytes of one item or line

  // Puts the next bytes of the file into the room given and answers how many; 0 at its end.
  // Throws DeviceFailure when the file cannot be read.
  using Source = std::function<std::size_t(char* room, std::size_t size)>;

  explicit TextReader(Source source) : source_(std::move(source)) {}

  // True when nothing more can be read; reads the file when nothing of it is waiting.
  bool atEnd();
  // Leading blanks skipped; a quoted item runs to the closing quote (quotes dropped), then blanks
  // up to one comma or line end are consumed; an unquoted item runs to a comma or a line end,
  // which is consumed, and keeps its trailing blanks.
  std::string item();
  // Leading blanks skipped; the item runs to a blank, comma or line end; then blanks and one
  // comma or line end are consumed. The item's leading decimal number (optional sign, digits, an
  // optional fraction) rounded to the nearest whole number, halves away from zero; 0 when the
  // item holds no number. A value outside -32768..32767 is refused.
  int numberItem();
  // The item numberItem takes next, as its characters, whatever its value; taken as numberItem
  // takes it.
  std::string numberText();
  // The characters up to the line end, as they are; the line end is consumed.
  std::string line();
  // Where the reading stands: the line the next operation begins on, whether the end of the text
  // has been found with nothing of it left, and the item that the last item, numberItem or
  // numberText took, or numberItem refused for its value. Reads nothing.
  InputPlace place() const;

 private:
  // Whether the text holds a byte at `at`, reading on through the file as far as needed.
  bool has(std::size_t at);
  // The first position from `at` on whose byte is one of `stops`, reading on through the file as
  // needed; the end of the text when there is none. Looks at `most` bytes at most: at + most when
  // none of them is a stop.
  std::size_t seek(std::size_t at, std::string_view stops, std::size_t most);
  // Where an item from `first` ends: at the first of the stop characters or the end of the text.
  // Refuses an item longer than kLongestItem, having looked at one byte more.
  std::size_t itemEnd(std::size_t first, std::string_view stops);
  // Finds the next number item, which lastItem_ then holds, and answers where it ends.
  std::size_t nextNumberItem();
  void readMore();
  // Drops the consumed bytes once they are many, between two operations.
  void forgetConsumed();
  std::size_t skipBlanks(std::size_t at);
  std::size_t lineEndAfter(std::size_t at);   // past one CR LF, CR or LF at `at`, if any
  std::size_t pastSeparator(std::size_t at);  // past one comma at `at`, or else one line end
  void requireMore();
  // Takes the bytes up to `next`, counting the line ends among them.
  void moveTo(std::size_t next);

  Source source_;
  std::string bytes_;  // what was read of the text; bytes_[position_] is the next one
  std::size_t position_ = 0;
  bool complete_ = false;   // bytes_ runs to the end of the text
  long long lineEnds_ = 0;  // taken: before position_
  std::string lastItem_;    // what the last item, numberItem or numberText took, or numberItem
                            // refused for its value
};

}  // namespace zelk::detail
