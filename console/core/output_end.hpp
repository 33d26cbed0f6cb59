// Inside the library: where an output of the print job or a text file ends, and where it ended
// when the current step began.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::detail {

// The bytes an output holds and the column (from 1) at which its next byte goes; CR and LF start
// a new line. A guarded step marks the end as it begins; a step that fails goes back to the mark,
// so that performing it again never leaves a partial or doubled line.
class OutputEnd {
 public:
  std::int64_t size() const { return size_; }
  int column() const { return column_; }
  // The bytes were appended to the output.
  void advance(std::string_view bytes) {
    size_ += static_cast<std::int64_t>(bytes.size());
    for (char c : bytes) column_ = (c == '\r' || c == '\n') ? 1 : column_ + 1;
  }
  void mark() { mark_ = Mark{size_, column_}; }
  // Goes back to the mark, when there is one. True when bytes were appended since, which the
  // output must cut off at size().
  bool backToMark() {
    if (!mark_) return false;
    const bool cut = size_ > mark_->size;
    if (cut) size_ = mark_->size;
    column_ = mark_->column;
    return cut;
  }

 private:
  struct Mark {
    std::int64_t size;
    int column;
  };
  std::int64_t size_ = 0;
  int column_ = 1;
  std::optional<Mark> mark_;
};

}  // namespace zelk::detail
