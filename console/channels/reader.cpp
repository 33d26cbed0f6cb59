/*
 * Turns a byte source into items, numbers and lines by buffering 16 KiB reads in bytes_ and
 * scanning ahead in it. An operation works on offsets into the buffer, which grows whenever a scan
 * reaches its end, and commits only through moveTo once nothing more can throw. That is how a
 * failed operation keeps its position. Consumed bytes are dropped in atEnd, which the operations
 * reach through requireMore before they compute an offset, since the erase shifts every offset.
 */
#include "console/channels/reader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "console/console.hpp"
#include "util/text.hpp"

namespace zelk::detail {
namespace {

constexpr char kEndOfText = 26;
constexpr std::size_t kReadSize = std::size_t{16} << 10;  // bytes asked of the file at a time

}  // namespace

bool TextReader::has(std::size_t at) {
  while (at >= bytes_.size()) {
    if (complete_) return false;
    readMore();
  }
  return true;
}

// A source that throws leaves bytes_ and complete_ untouched, so the read can be tried again.
// Whatever follows character 26 in the chunk is discarded.
void TextReader::readMore() {
  char chunk[kReadSize];
  const std::size_t got = source_(chunk, sizeof chunk);
  const auto* stop = static_cast<const char*>(std::memchr(chunk, kEndOfText, got));
  bytes_.append(chunk, stop != nullptr ? static_cast<std::size_t>(stop - chunk) : got);
  complete_ = got == 0 || stop != nullptr;
}

void TextReader::forgetConsumed() {
  // Waiting for a full read's worth of consumed bytes avoids shifting the buffer for every short
  // item.
  if (position_ < kReadSize) return;
  bytes_.erase(0, position_);
  position_ = 0;
}

bool TextReader::atEnd() {
  forgetConsumed();
  return !has(position_);
}

std::size_t TextReader::seek(std::size_t at, std::string_view stops, std::size_t most) {
  const std::size_t limit = at + most;
  for (std::size_t from = at;;) {
    const std::size_t end = std::min(bytes_.size(), limit);
    // Each search looks only before the nearest stop found so far.
    std::size_t found = end;
    // For "ab,c" and CR, the comma is hit at 2, so CR and LF are then sought in the first two
    // bytes alone.
    for (char stop : stops) {
      const void* hit = std::memchr(bytes_.data() + from, stop, found - from);
      if (hit != nullptr) {
        found = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_.data());
      }
    }
    if (found < end || end == limit || complete_) return found;
    // Bytes already searched held no stop, so the next round starts at the new ones.
    from = end;
    readMore();
  }
}

std::size_t TextReader::skipBlanks(std::size_t at) {
  for (;;) {
    while (at < bytes_.size() && bytes_[at] == ' ') ++at;
    if (at < bytes_.size() || complete_) return at;
    readMore();
  }
}

std::size_t TextReader::lineEndAfter(std::size_t at) {
  if (!has(at)) return at;
  if (bytes_[at] == '\n') return at + 1;
  if (bytes_[at] != '\r') return at;
  ++at;
  // The has call matters when CR is the last byte buffered: it fetches the next chunk, so an LF
  // there joins this line end.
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

std::size_t TextReader::itemEnd(std::size_t first, std::string_view stops) {
  // With the limit at 256, 255 bytes and then a stop pass, while 256 bytes without one are
  // refused.
  const std::size_t stop = seek(first, stops, kLongestItem + 1);
  if (stop - first > kLongestItem) throw DeviceFailure("Input item too long");
  return stop;
}

void TextReader::moveTo(std::size_t next) {
  for (std::size_t at = position_; at < next; ++at) {
    // CR LF is one line end; a CR at the end of the text is one too.
    const bool pairedCr = bytes_[at] == '\r' && at + 1 < bytes_.size() && bytes_[at + 1] == '\n';
    if ((bytes_[at] == '\r' && !pairedCr) || bytes_[at] == '\n') ++lineEnds_;
  }
  position_ = next;
}

InputPlace TextReader::place() const {
  return InputPlace{lineEnds_ + 1, complete_ && position_ >= bytes_.size(), lastItem_};
}

std::string TextReader::item() {
  lastItem_.clear();
  requireMore();
  std::size_t first = skipBlanks(position_);
  std::size_t stop = first;
  std::size_t next = first;
  if (has(first) && bytes_[first] == '"') {
    ++first;
    stop = itemEnd(first, "\"");
    // Without a closing quote the item runs to the end of the text. In "A"B the separator step
    // takes nothing, and B begins the next item.
    next = skipBlanks(has(stop) ? stop + 1 : stop);
  } else {
    stop = itemEnd(first, ",\r\n");
    next = stop;
  }
  next = pastSeparator(next);
  lastItem_.assign(bytes_, first, stop - first);
  moveTo(next);
  return lastItem_;
}

std::size_t TextReader::nextNumberItem() {
  lastItem_.clear();
  requireMore();
  const std::size_t first = skipBlanks(position_);
  const std::size_t stop = itemEnd(first, " ,\r\n");
  lastItem_.assign(bytes_, first, stop - first);
  return stop;
}

int TextReader::numberItem() {
  const std::size_t stop = nextNumberItem();
  const std::optional<int> value = text::numberItemValue(lastItem_);
  // Thrown before moveTo, so the refused item stays unread while lastItem_ still holds it.
  if (!value) throw DeviceFailure("Overflow in number input");
  moveTo(pastSeparator(skipBlanks(stop)));
  return *value;
}

std::string TextReader::numberText() {
  moveTo(pastSeparator(skipBlanks(nextNumberItem())));
  return lastItem_;
}

std::string TextReader::line() {
  lastItem_.clear();
  requireMore();
  // Blanks are kept here, and an empty line gives an empty string.
  const std::size_t stop = seek(position_, "\r\n", kLongestItem + 1);
  if (stop - position_ > kLongestItem) throw DeviceFailure("Input line too long");
  std::string text = bytes_.substr(position_, stop - position_);
  moveTo(lineEndAfter(stop));
  return text;
}

}  // namespace zelk::detail
