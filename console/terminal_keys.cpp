/*
 * Turns terminal input into PC key strings: a one-byte string for a character, or what extendedKey
 * makes of a scan code. Raw bytes go through feedByte, a state machine for escape sequences and
 * UTF-8, while keys curses has recognised are translated by pcKeyForCursesKey and enter through
 * feedKey. Finished keys all pass through emit into one queue, which take empties in order. After
 * the last byte at hand the caller must call endOfBurst, since only the pause tells the Escape key
 * from the start of a sequence, and abandon once an unfinished sequence has waited too long.
 */
#include "console/terminal_keys.hpp"

#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

#include "console/console.hpp"
#include "console/terminal_glyphs.hpp"

namespace zelk::detail {
namespace {

constexpr std::uint8_t kEscape = 27;

std::string character(int code) {
  return std::string(1, static_cast<char>(code));
}

// The key of a VT "CSI n ~" sequence, 0 when there is none.
int scanForTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kInsert;
    case 3:
      return scan::kDelete;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPageUp;
    case 6:
      return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // The numbers 11 to 15 run on without a gap: 13 gives kF1 + 2, F3.
      return scan_extra::kF1 + n - 11;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      // The numbering skips 16, so F6 to F10 need their own offset: 17 gives kF1 + 5, F6.
      return scan_extra::kF1 + 5 + n - 17;
    case 23:
      return scan_extra::kF11;
    case 24:
      return scan_extra::kF12;
    default:
      return 0;
  }
}

// Cursor keys shared by CSI and SS3 sequences; 0 when the final byte is none of them.
int scanForCursorFinal(std::uint8_t final) {
  switch (final) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'E':
      return scan_extra::kCentre;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    default:
      return 0;
  }
}

}  // namespace

std::string pcKeyForCursesKey(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(10)) return extendedKey(scan_extra::kF1 + code - KEY_F(1));
  switch (code) {
    case KEY_BACKSPACE:
      return character(8);
    case KEY_ENTER:
      return character(13);
    case KEY_HOME:
    case KEY_A1:
      return extendedKey(scan::kHome);
    case KEY_UP:
      return extendedKey(scan::kUp);
    case KEY_PPAGE:
    case KEY_A3:
      return extendedKey(scan::kPageUp);
    case KEY_LEFT:
      return extendedKey(scan::kLeft);
    case KEY_B2:
      return extendedKey(scan_extra::kCentre);
    case KEY_RIGHT:
      return extendedKey(scan::kRight);
    case KEY_END:
    case KEY_C1:
      return extendedKey(scan::kEnd);
    case KEY_DOWN:
      return extendedKey(scan::kDown);
    case KEY_NPAGE:
    case KEY_C3:
      return extendedKey(scan::kPageDown);
    case KEY_IC:
      return extendedKey(scan::kInsert);
    case KEY_DC:
      return extendedKey(scan::kDelete);
    case KEY_BTAB:
      return extendedKey(scan_extra::kShiftTab);
    default:
      break;
  }
  if (code == KEY_F(11)) return extendedKey(scan_extra::kF11);
  if (code == KEY_F(12)) return extendedKey(scan_extra::kF12);
  // A key without a PC counterpart is still reported, as unknown, not dropped.
  return extendedKey(scan::kUnknown);
}

// Every finished key ends here. A pending Alt turns it into the unknown key, whatever it was; then
// the Alt, the parameters and the state are reset for the next key.
void KeyDecoder::emit(std::string key) {
  keys_.push_back(alt_ ? extendedKey(scan::kUnknown) : std::move(key));
  alt_ = false;
  params_.clear();
  state_ = State::Ground;
}

void KeyDecoder::emitUnknown() {
  emit(extendedKey(scan::kUnknown));
}

// A byte that cannot continue a CSI, SS3, Linux or UTF-8 sequence ends it as one unknown key and
// is then read afresh by ground. That order matters: emitUnknown sets the state to Ground, so
// called second it would wipe out a sequence the byte had just begun.
void KeyDecoder::feedByte(std::uint8_t byte) {
  if (byte == 0) return;  // a NUL from the terminal carries nothing
  switch (state_) {
    case State::Ground:
      ground(byte);
      return;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else if (byte == kEscape) {
        alt_ = true;  // Escape, then an escape sequence: Alt with a key
      } else if (byte >= 0x80 && utf8_) {
        // The whole character must be read before Alt makes it unknown; otherwise its continuation
        // bytes would count as further keys.
        alt_ = true;
        startUtf8(byte);
      } else {
        emitUnknown();  // Alt with a character
      }
      return;
    case State::Csi:
      if (byte >= 0x20 && byte <= 0x3F) {
        params_ += static_cast<char>(byte);
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finishCsi(byte);
      } else {
        emitUnknown();
        ground(byte);
      }
      return;
    case State::Ss3:
      if (byte >= 0x20 && byte <= 0x3F) {
        params_ += static_cast<char>(byte);
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finishSs3(byte);
      } else {
        emitUnknown();
        ground(byte);
      }
      return;
    case State::LinuxFunction:
      if (byte >= 'A' && byte <= 'E') {
        emit(extendedKey(scan_extra::kF1 + byte - 'A'));
      } else if (byte >= 0x40 && byte <= 0x7E) {
        emitUnknown();
      } else {
        emitUnknown();
        ground(byte);
      }
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        emitUnknown();
        ground(byte);
        return;
      }
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      character_ = (character_ << 6) | (byte & 0x3F);
      if (--remaining_ == 0) {
        std::optional<std::uint8_t> code;
        // Values below 0x80 come only from overlong forms: E0 80 9B would give 0x1B, and is
        // reported as unknown instead of as Escape.
        if (character_ >= 0x80) code = unicodeToCp437(character_);
        if (code) {
          emit(character(*code));
        } else {
          emitUnknown();
        }
      }
      return;
  }
}

void KeyDecoder::ground(std::uint8_t byte) {
  if (byte == 0) return;
  if (byte == kEscape) {
    state_ = State::Escape;
  } else if (byte == 127 || byte == 8) {
    emit(character(8));
  } else if (byte == 10 || byte == 13) {
    emit(character(13));
  } else if (byte < 0x80) {
    // Control bytes keep their own code, so Ctrl-C arrives as character 3.
    emit(character(byte));
  } else if (utf8_) {
    startUtf8(byte);
  } else if (std::optional<std::uint8_t> code = unicodeToCp437(byte)) {
    emit(character(*code));
  } else {
    emitUnknown();
  }
}

// Stray continuation bytes, C0 and C1 (overlong forms) and F5 upwards (beyond Unicode) cannot lead
// a character; each gives one unknown key.
void KeyDecoder::startUtf8(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    remaining_ = 1;
    character_ = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    remaining_ = 2;
    character_ = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    remaining_ = 3;
    character_ = lead & 0x07;
  } else {
    emitUnknown();
    return;
  }
  state_ = State::Utf8;
}

void KeyDecoder::finishCsi(std::uint8_t final) {
  // Modified keys have more parameters, such as "1;5" in ESC [ 1 ; 5 A, and end as unknown.
  const bool plain = params_.empty() || params_ == "1";
  if (final == '[' && params_.empty()) {
    state_ = State::LinuxFunction;  // the Linux console's F1-F5: ESC [ [ A to E
    return;
  }
  if (plain && scanForCursorFinal(final) != 0) {
    emit(extendedKey(scanForCursorFinal(final)));
    return;
  }
  if (plain && final == 'Z') {
    emit(extendedKey(scan_extra::kShiftTab));
    return;
  }
  // Digits only, and at most three of them, so that stoi can neither throw nor overflow.
  if (final == '~' && !params_.empty() &&
      params_.find_first_not_of("0123456789") == std::string::npos && params_.size() <= 3) {
    if (const int code = scanForTilde(std::stoi(params_)); code != 0) {
      emit(extendedKey(code));
      return;
    }
  }
  emitUnknown();
}

void KeyDecoder::finishSs3(std::uint8_t final) {
  if (!params_.empty()) {
    emitUnknown();
    return;
  }
  if (const int code = scanForCursorFinal(final); code != 0) {
    emit(extendedKey(code));
  } else if (final >= 'P' && final <= 'S') {
    // 'R' gives kF1 + 2, F3.
    emit(extendedKey(scan_extra::kF1 + final - 'P'));
  } else if (final == 'M') {
    emit(character(13));  // keypad Enter
  } else if (final >= 'p' && final <= 'y') {
    emit(character('0' + final - 'p'));  // keypad digits in application mode
  } else if (final >= 'j' && final <= 'o') {
    static constexpr char kKeypad[] = "*+,-./";  // keypad j k l m n o
    // 'm' is three after 'j' and gives '-'.
    emit(character(kKeypad[final - 'j']));
  } else {
    emitUnknown();
  }
}

// After a lone Escape the key counts as Alt with that key, hence unknown. Any other unfinished
// sequence is reported as unknown first, and the key follows it.
void KeyDecoder::feedKey(const std::string& pcKey) {
  if (state_ == State::Escape) {
    alt_ = true;
    emit(pcKey);
    return;
  }
  if (state_ != State::Ground) emitUnknown();
  emit(pcKey);
}

// Only a waiting Escape is settled here; two in a row give one unknown key. Longer sequences stay
// open, as their remaining bytes may come in the next burst.
void KeyDecoder::endOfBurst() {
  if (state_ != State::Escape) return;
  if (alt_) {
    emitUnknown();
  } else {
    emit(character(kEscape));
  }
}

// Closes whatever is unfinished, so that a sequence cut short, such as ESC [ alone, does not
// swallow the next key typed.
void KeyDecoder::abandon() {
  if (state_ == State::Ground) return;
  if (state_ == State::Escape) {
    endOfBurst();
  } else {
    emitUnknown();
  }
}

std::optional<std::string> KeyDecoder::take() {
  if (keys_.empty()) return std::nullopt;
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

}  // namespace zelk::detail
