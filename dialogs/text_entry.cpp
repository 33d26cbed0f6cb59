// The text entry field: one line of typed text in a framed field, edited in place.
#include <algorithm>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "dialogs/dialogs.hpp"
#include "dialogs/screen_areas_internal.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

constexpr int kFrameColour = 12;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kEscape = 27;

std::string box(int code) {
  return std::string(1, static_cast<char>(code));
}

// One entry. Buffer positions count from 1 (p = column - left + 1); the buffer always holds
// exactly `width` characters, blanks behind the text.
class Entry {
 public:
  Entry(Ui& ui, int width, int colour, bool numberKind)
      : ui_(ui),
        con_(ui.con),
        row_(ui.con.cursorRow()),
        left_(ui.con.cursorColumn()),
        width_(width),
        callerColour_(colour),
        textColour_(colour < 8 ? colour + 8 : colour),
        numberKind_(numberKind) {}

  // Without a starting text the buffer is blank and nothing is written: the field shows what
  // the screen holds there.
  void start(const std::optional<std::string>& text) {
    length_ = 0;
    column_ = left_;
    insert_ = false;
    drawFrame();
    con_.locate(row_, left_);
    con_.setColour(textColour_);
    if (text) {
      const std::string wanted = con_.trimRight(*text);
      buffer_ = con_.fitLeft(wanted, width_);
      length_ = std::min(static_cast<int>(wanted.size()), width_);
      con_.write(buffer_);
      con_.endLine();
      column_ = left_ + length_;
      con_.locate(row_, column_);
    } else {
      buffer_.assign(width_, ' ');
    }
    updatePoint();
  }

  // Runs the key loop until Return (or, with escapeEndsEmpty, Escape on a field without text);
  // the result is the buffer without its trailing blanks.
  std::string run(bool escapeEndsEmpty) {
    for (;;) {
      SetCursorShape(ui_, insert_ ? Cursor::Block : Cursor::Underline);
      const std::string key = WaitForKey(ui_);
      if (key.size() == 2 && key[0] == '\0') {
        onExtendedKey(static_cast<unsigned char>(key[1]));
      } else {
        const auto ch = static_cast<unsigned char>(key[0]);
        if (ch == kReturn) break;
        if (ch == kEscape && escapeEndsEmpty && con_.trimRight(buffer_).empty()) break;
        if (ch == kEscape) {
          con_.beep();
          con_.locate(row_, left_);
          con_.write(std::string(width_, ' '));
          con_.locate(row_, left_);
          start(std::nullopt);  // a starting text is not restored
        } else if (ch == kBackspace) {
          if (column_ > left_) {
            --column_;
            deleteUnderCursor();
          } else {
            con_.beep();
          }
        } else if (!accepts(ch)) {
          con_.beep();
        } else {
          place(ch);
        }
      }
      con_.locate(row_, column_);
    }
    con_.setColour(callerColour_);
    SetCursorShape(ui_, Cursor::Hidden);
    return con_.trimRight(buffer_);
  }

 private:
  int position() const { return column_ - left_ + 1; }
  char underCursor() const { return position() <= width_ ? buffer_[position() - 1] : ' '; }
  // The point flag follows the buffer, so that no text ever holds two points.
  void updatePoint() { point_ = buffer_.find('.') != std::string::npos; }

  // Right border (middle, top, bottom), the two lines from right to left, then the left border.
  void drawFrame() {
    con_.setColour(kFrameColour);
    const int right = left_ + width_;
    auto put = [&](int row, int column, int code) {
      con_.locate(row, column);
      con_.write(box(code));
    };
    put(row_, right, 186);
    put(row_ - 1, right, 187);
    put(row_ + 1, right, 188);
    for (int column = right - 1; column >= left_; --column) {
      put(row_ - 1, column, 205);
      put(row_ + 1, column, 205);
    }
    put(row_, left_ - 1, 186);
    put(row_ - 1, left_ - 1, 201);
    put(row_ + 1, left_ - 1, 200);
  }

  void onExtendedKey(int scanCode) {
    switch (scanCode) {
      case scan::kHome:
        column_ = left_;
        break;
      case scan::kEnd:
        column_ = left_ + length_;
        break;
      case scan::kLeft:
        if (column_ > left_) {
          --column_;
        } else {
          con_.beep();
        }
        break;
      case scan::kRight:
        if (column_ < left_ + length_) {
          ++column_;
        } else {
          con_.beep();
        }
        break;
      case scan::kInsert:
        insert_ = !insert_;
        break;
      case scan::kDelete:
        deleteUnderCursor();
        break;
      default:
        con_.beep();
        break;
    }
  }

  bool accepts(unsigned char ch) const {
    if (!numberKind_) return text::isTextEntryCharacter(ch);
    if (ch >= '0' && ch <= '9') return true;
    if (ch == '-') return column_ == left_ && (!insert_ || buffer_[0] != '-');
    if (ch == '.') return insert_ ? !point_ : (!point_ || underCursor() == '.');
    return false;
  }

  void place(unsigned char ch) {
    const int p = position();
    if (!insert_) {
      if (p > width_) {
        con_.beep();
        return;
      }
      if (p > length_) ++length_;
      buffer_[p - 1] = static_cast<char>(ch);
      con_.locate(row_, column_);
      con_.write(buffer_.substr(p - 1, 1));
      ++column_;
    } else {
      if (length_ == width_) {
        con_.beep();
        return;
      }
      // Typing at the end of the text appends and leaves insert mode.
      if (p > length_) insert_ = false;
      ++length_;
      buffer_.insert(buffer_.begin() + (p - 1), static_cast<char>(ch));
      buffer_.resize(width_);
      con_.locate(row_, left_);
      con_.write(buffer_);
      ++column_;
    }
    updatePoint();
  }

  void deleteUnderCursor() {
    const int p = position();
    if (length_ == 0 || p > length_) {
      con_.beep();
      return;
    }
    buffer_.erase(buffer_.begin() + (p - 1));
    buffer_.push_back(' ');
    --length_;
    con_.locate(row_, column_);
    con_.write(buffer_.substr(p - 1));
    con_.locate(row_, column_);
    updatePoint();
  }

  Ui& ui_;
  Console& con_;
  const int row_;
  const int left_;
  const int width_;
  const int callerColour_;  // restored on return
  const int textColour_;    // the bright version of the caller's colour
  const bool numberKind_;
  std::string buffer_;
  int length_ = 0;
  int column_ = 0;
  bool insert_ = false;
  bool point_ = false;
};

}  // namespace

std::string EnterText(Ui& ui, int maxLength, int colour, EntryKind kind,
                      const std::optional<std::string>& start, bool escapeEndsEmpty) {
  // Text pasted while the field reads keys is typed into it.
  struct PasteTyping {
    Console& con;
    explicit PasteTyping(Console& console) : con(console) { con.setPasteTyping(true); }
    ~PasteTyping() { con.setPasteTyping(false); }
  } pasteTyping(ui.con);
  Entry entry(ui, std::max(1, maxLength), colour, kind == EntryKind::Number);
  entry.start(start);
  return entry.run(escapeEndsEmpty);
}

}  // namespace zelk
