#include "console/channels_reader.hpp"

#include "console/console.hpp"

namespace zelk::detail {
namespace {

constexpr char kEndOfText = 26;

bool endsLine(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

TextReader::TextReader(std::string bytes) : bytes_(std::move(bytes)) {
  end_ = bytes_.find(kEndOfText);
  if (end_ == std::string::npos) end_ = bytes_.size();
}

std::size_t TextReader::skipBlanks(std::size_t at) const {
  while (at < end_ && bytes_[at] == ' ') ++at;
  return at;
}

std::size_t TextReader::lineEndAfter(std::size_t at) const {
  if (at >= end_) return at;
  if (bytes_[at] == '\n') return at + 1;
  if (bytes_[at] != '\r') return at;
  ++at;
  if (at < end_ && bytes_[at] == '\n') ++at;
  return at;
}

void TextReader::requireMore() const {
  if (atEnd()) throw DeviceFailure("Input past end of file");
}

std::string TextReader::item() {
  requireMore();
  std::size_t at = skipBlanks(position_);
  std::size_t first = at;
  std::size_t stop = at;
  std::size_t next = at;
  if (at < end_ && bytes_[at] == '"') {
    first = at + 1;
    stop = first;
    while (stop < end_ && bytes_[stop] != '"') ++stop;
    next = skipBlanks(stop < end_ ? stop + 1 : stop);
  } else {
    while (stop < end_ && bytes_[stop] != ',' && !endsLine(bytes_[stop])) ++stop;
    next = stop;
  }
  if (stop - first > kLongestItem) throw DeviceFailure("Input item too long");
  if (next < end_ && bytes_[next] == ',') {
    ++next;
  } else {
    next = lineEndAfter(next);
  }
  std::string text = bytes_.substr(first, stop - first);
  position_ = next;
  return text;
}

int TextReader::numberItem() {
  requireMore();
  std::size_t first = skipBlanks(position_);
  std::size_t stop = first;
  while (stop < end_ && bytes_[stop] != ' ' && bytes_[stop] != ',' && !endsLine(bytes_[stop])) {
    ++stop;
  }
  if (stop - first > kLongestItem) throw DeviceFailure("Input item too long");
  int value = 0;
  if (!numberItemValue(bytes_.substr(first, stop - first), value)) {
    throw DeviceFailure("Overflow in number input");
  }
  std::size_t next = skipBlanks(stop);
  if (next < end_ && bytes_[next] == ',') {
    ++next;
  } else {
    next = lineEndAfter(next);
  }
  position_ = next;
  return value;
}

std::string TextReader::line() {
  requireMore();
  std::size_t stop = position_;
  while (stop < end_ && !endsLine(bytes_[stop])) ++stop;
  if (stop - position_ > kLongestItem) throw DeviceFailure("Input line too long");
  std::string text = bytes_.substr(position_, stop - position_);
  position_ = lineEndAfter(stop);
  return text;
}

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
  if (signedValue < -32768 || signedValue > 32767) return false;
  value = static_cast<int>(signedValue);
  return true;
}

}  // namespace zelk::detail
