// Inside the library: terminal input turned into PC keys as pollKey returns them, one character
// 1-255 or NUL and a scan code, and pasted text held as one piece. The decoder is fed the bytes
// the terminal sent, so that it works without a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/core/backend.hpp"

namespace zelk::detail {

// Scan codes of keys beyond those the console names.
namespace scan_extra {
inline constexpr int kShiftTab = 15;
inline constexpr int kF1 = 59;  // F1-F10 are 59-68
inline constexpr int kCentre = 76;
inline constexpr int kF11 = 133, kF12 = 134;
}  // namespace scan_extra

// The key strings of a terminal description (its kcuu1, khome, kf1 ... capabilities), each with
// the PC key it stands for. A complete escape sequence found here is that key, whatever the
// general rules below would make of it (vt100's F5 is ESC O t, which is keypad 4 elsewhere).
using KeyTable = std::map<std::string, std::string>;

// The terminfo capability names of the keys the console knows, with their PC keys: the arrows,
// Home, End, PageUp, PageDown, Insert, Delete, F1-F12, the keypad corners and centre, Shift-Tab,
// Enter and Backspace. The Find and Select keys of VT keyboards (kfnd, kslt) stand where Home and
// End stand on a PC keyboard.
struct KeyCapability {
  const char* name;
  std::string key;
};
const std::vector<KeyCapability>& keyCapabilities();

// Input bytes are read by these rules, after the table:
// - ESC "[" and ESC "O" start a sequence that runs to its final byte; a complete sequence that is
//   no known key is one unknown extended key.
// - ESC followed by any other byte is Escape, then that byte as a key of its own; ESC ESC is two
//   Escapes. An ESC that nothing follows within the escape delay is Escape.
// - ESC [ 200 ~ and ESC [ 201 ~ open and close a paste: what lies between is pasted text, handed
//   over whole as one input, its characters as code page 437 codes (control codes as they came).
// - DEL and BS are Backspace (8), CR and LF are Return (13), NUL is dropped; with utf8 the bytes
//   from 128 up are UTF-8, otherwise each is one Latin-1 character; a character that code page
//   437 lacks is one unknown extended key.
class KeyDecoder {
 public:
  explicit KeyDecoder(bool utf8, KeyTable table = {}) : utf8_(utf8), table_(std::move(table)) {}

  // One byte as the terminal sent it.
  void feedByte(std::uint8_t byte);
  // The terminal has sent nothing for the escape delay: an Escape not followed by anything is
  // Escape, a sequence still waiting for bytes is one unknown key (or, inside a paste, text).
  void timeOut();
  // True while an Escape or a started sequence (CSI, SS3, UTF-8) awaits more bytes.
  bool waiting() const { return state_ != State::Ground; }
  // True between the opening and the closing marker of a paste.
  bool inPaste() const { return pasting_; }
  // The terminal has gone quiet inside a paste whose closing marker never came: what was pasted
  // so far is handed over as the paste.
  void endPaste();

  // The oldest decoded input, or nothing.
  std::optional<TerminalInput> take();

  // Pasted text beyond this many characters is dropped.
  static constexpr std::size_t kMaxPaste = 4096;

 private:
  enum class State { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };

  void ground(std::uint8_t byte);
  void key(std::string pcKey);
  void character(std::uint8_t code);
  void sequence(std::string generalKey);
  void unknownSequence();
  void finishCsi(std::uint8_t final);
  void finishSs3(std::uint8_t final);
  void startUtf8(std::uint8_t lead);

  bool utf8_;
  KeyTable table_;
  State state_ = State::Ground;
  std::string raw_;     // the bytes of the sequence read so far, from its ESC
  std::string params_;  // CSI or SS3 parameter and intermediate bytes
  char32_t character_ = 0;
  int remaining_ = 0;  // UTF-8 continuation bytes still expected
  bool pasting_ = false;
  std::string pasted_;
  std::deque<TerminalInput> inputs_;
};

}  // namespace zelk::detail
