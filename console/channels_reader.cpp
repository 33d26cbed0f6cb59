/*
 * Parses items, numbers and lines byte by byte from a buffer that grows as has asks for positions
 * beyond it. The scans keep local indexes and commit position_ last, so a failure in between loses
 * no input. Consumed bytes are erased only through atEnd, which requireMore calls before an
 * operation takes its first index. The conversion of a number's text stands apart in
 * numberItemValue, which touches no reader state.
 */
#include "console/channels_reader.hpp"

#include "console/console.hpp"

namespace zelk::detail {
namespace {

constexpr char kEndOfText = 26;
constexpr std::size_t kReadSize = std::size_t{64} << 10;  // bytes asked of the file at a time

bool endsLine(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

bool TextReader::has(std::size_t at) {
  while (at >= bytes_.size()) {
    if (complete_) return false;
    readMore();
  }
  return true;
}

// Reads straight into the tail of bytes_: the buffer grows by kReadSize, is filled, and is cut
// back to the bytes that came.
void TextReader::readMore() {
  const std::size_t have = bytes_.size();
  bytes_.resize(have + kReadSize);
  std::size_t got = 0;
  try {
    got = source_(bytes_.data() + have, kReadSize);
  } catch (const DeviceFailure&) {
    // Without this cut the zero bytes added by the resize would be read as text after a failed
    // read.
    bytes_.resize(have);
    throw;
  }
  bytes_.resize(have + got);
  // Earlier reads were already cut at character 26, so only the new bytes need searching.
  const std::size_t stop = bytes_.find(kEndOfText, have);
  if (stop != std::string::npos) bytes_.resize(stop);
  complete_ = got == 0 || stop != std::string::npos;
}

void TextReader::forgetConsumed() {
  // Below this threshold the consumed bytes stay, which saves moving the remaining text for each
  // small item.
  if (position_ < kReadSize) return;
  bytes_.erase(0, position_);
  position_ = 0;
}

bool TextReader::atEnd() {
  forgetConsumed();
  return !has(position_);
}

std::size_t TextReader::skipBlanks(std::size_t at) {
  while (has(at) && bytes_[at] == ' ') ++at;
  return at;
}

std::size_t TextReader::lineEndAfter(std::size_t at) {
  if (!has(at)) return at;
  if (bytes_[at] == '\n') return at + 1;
  if (bytes_[at] != '\r') return at;
  ++at;
  // The second has call may read more, so a CR LF split between two reads still counts as one line
  // end.
  if (has(at) && bytes_[at] == '\n') ++at;
  return at;
}

std::size_t TextReader::pastSeparator(std::size_t at) {
  if (has(at) && bytes_[at] == ',') return at + 1;
  return lineEndAfter(at);
}

void TextReader::requireMore() {
  if (atEnd()) throw DeviceFailure("Input past end of file");
}

// Each scan stops one byte past the longest item: a longer one is refused whatever follows.
std::string TextReader::item() {
  requireMore();
  std::size_t at = skipBlanks(position_);
  std::size_t first = at;
  std::size_t stop = at;
  std::size_t next = at;
  if (has(at) && bytes_[at] == '"') {
    first = at + 1;
    stop = first;
    while (stop - first <= kLongestItem && has(stop) && bytes_[stop] != '"') ++stop;
    if (stop - first > kLongestItem) throw DeviceFailure("Input item too long");
    // For "A,B" ,C in the file, the blank after the quote is skipped here and pastSeparator takes
    // the comma, leaving C next. If the text ended before a closing quote, stop is already its
    // end.
    next = skipBlanks(has(stop) ? stop + 1 : stop);
  } else {
    while (stop - first <= kLongestItem && has(stop) && bytes_[stop] != ',' &&
           !endsLine(bytes_[stop])) {
      ++stop;
    }
    if (stop - first > kLongestItem) throw DeviceFailure("Input item too long");
    next = stop;
  }
  next = pastSeparator(next);
  std::string text = bytes_.substr(first, stop - first);
  position_ = next;
  return text;
}

int TextReader::numberItem() {
  requireMore();
  std::size_t first = skipBlanks(position_);
  std::size_t stop = first;
  while (stop - first <= kLongestItem && has(stop) && bytes_[stop] != ' ' && bytes_[stop] != ',' &&
         !endsLine(bytes_[stop])) {
    ++stop;
  }
  // The loop stops at 256 bytes at the latest: an item of exactly 255 passes, and one byte more is
  // refused.
  if (stop - first > kLongestItem) throw DeviceFailure("Input item too long");
  int value = 0;
  if (!numberItemValue(bytes_.substr(first, stop - first), value)) {
    throw DeviceFailure("Overflow in number input");
  }
  // A line end right after a comma is not consumed with it: after "5," and CR LF, the next read
  // starts at the CR and finds an empty item.
  position_ = pastSeparator(skipBlanks(stop));
  return value;
}

std::string TextReader::line() {
  requireMore();
  std::size_t stop = position_;
  while (stop - position_ <= kLongestItem && has(stop) && !endsLine(bytes_[stop])) ++stop;
  if (stop - position_ > kLongestItem) throw DeviceFailure("Input line too long");
  std::string text = bytes_.substr(position_, stop - position_);
  position_ = lineEndAfter(stop);
  return text;
}

// Parses sign, digits and one fraction digit and ignores whatever follows: "12AB" gives 12, "-2.5"
// gives -3, and "" or "AB" gives 0. value is written only on success.
bool numberItemValue(const std::string& text, int& value) {
  constexpr long kLimit = 32768;  // past every 16-bit magnitude; accumulation stops there
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  long whole = 0;
  bool tooLarge = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    whole = whole * 10 + (text[at++] - '0');
    if (whole > kLimit) {
      // Holding the sum at 32769 keeps the next multiplication small however many digits follow;
      // tooLarge remembers the overflow.
      whole = kLimit + 1;
      tooLarge = true;
    }
  }
  // Only the first fraction digit decides the rounding: halves go away from zero.
  if (at < text.size() && text[at] == '.' && at + 1 < text.size() && text[at + 1] >= '5' &&
      text[at + 1] <= '9') {
    ++whole;
  }
  if (tooLarge) return false;
  long signedValue = negative ? -whole : whole;
  // Checked after rounding and with the sign applied: "-32768" fits, while "32768" and "32767.5"
  // are refused.
  if (signedValue < -32768 || signedValue > 32767) return false;
  value = static_cast<int>(signedValue);
  return true;
}

}  // namespace zelk::detail
