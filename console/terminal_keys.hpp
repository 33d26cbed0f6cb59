// Inside the library: terminal input turned into PC keys as pollKey returns them, one character
// 1-255 or NUL and a scan code. The decoder is fed bytes and the keys curses recognised, so that
// it works without a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace zelk::detail {

// Scan codes of keys beyond those the console names.
namespace scan_extra {
inline constexpr int kShiftTab = 15;
inline constexpr int kF1 = 59;  // F1-F10 are 59-68
inline constexpr int kCentre = 76;
inline constexpr int kF11 = 133, kF12 = 134;
}  // namespace scan_extra

// The PC key for a curses key code (KEY_UP, KEY_BACKSPACE, KEY_F(1) ...): Backspace is
// character 8, Enter character 13; codes without a PC key give the unknown extended key.
std::string pcKeyForCursesKey(int code);

class KeyDecoder {
 public:
  // With utf8 the bytes from 128 up are UTF-8; otherwise each is one Latin-1 character.
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

  // One byte as the terminal sent it.
  void feedByte(std::uint8_t byte);
  // A key that curses recognised from its key definitions, already as a PC key.
  void feedKey(const std::string& pcKey);
  // Nothing more is waiting: an Escape not yet followed by anything was a lone Escape.
  // (curses has already waited the escape delay before it handed the Escape over.)
  void endOfBurst();
  // A sequence still waiting for bytes gets none: it becomes one unknown key.
  void abandon();
  // True while a sequence (CSI, SS3, UTF-8) has started and awaits more bytes.
  bool midSequence() const { return state_ != State::Ground && state_ != State::Escape; }

  // The oldest decoded key, or nothing.
  std::optional<std::string> take();

 private:
  enum class State { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };

  void ground(std::uint8_t byte);
  void emit(std::string key);
  void emitUnknown();
  void finishCsi(std::uint8_t final);
  void finishSs3(std::uint8_t final);
  void startUtf8(std::uint8_t lead);

  bool utf8_;
  State state_ = State::Ground;
  bool alt_ = false;    // the sequence follows an Escape: whatever it is, it is one unknown key
  std::string params_;  // CSI or SS3 parameter and intermediate bytes
  char32_t character_ = 0;
  int remaining_ = 0;  // UTF-8 continuation bytes still expected
  std::deque<std::string> keys_;
};

}  // namespace zelk::detail
