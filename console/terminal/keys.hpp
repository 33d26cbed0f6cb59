// Inside the library: terminal input turned into PC keys as pollKey returns them, one character
// 1-255 or NUL and a scan code, and pasted text held as one piece. The decoder is fed the bytes
// the terminal sent with the time each came, and told when time has passed, so that it works
// without a terminal and without a real clock.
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
// general rules below would make of it (vt100's F5 is ESC O t, which is keypad 4 elsewhere). A
// key string with an empty PC key is a key of that terminal that no PC key stands for (st's
// kdl1, a Shift+F1 given as kf13): it is refused with one bell where the general rules would make
// no key of it, and is never taken for a reply or a mouse report.
using KeyTable = std::map<std::string, std::string>;

// The terminfo capability names of the keys the console knows, with their PC keys: the arrows,
// Home, End, PageUp, PageDown, Insert, Delete, F1-F12, the keypad corners and centre, Shift-Tab,
// Enter and Backspace. The Find and Select keys of VT keyboards (kfnd, kslt) stand where Home and
// End stand on a PC keyboard.
struct KeyCapability {
  const char* name;
  std::string key;
  // A key of the numeric keypad: where its string is one that the keypad sends in application
  // mode for a digit, the point or an operator, that character is meant and the table leaves
  // the string out (PuTTY's and xterm's descriptions give ESC O p to End, ESC O w to Home).
  bool keypad = false;
};
const std::vector<KeyCapability>& keyCapabilities();

// True for the strings of the numeric keypad in application mode: ESC O j to ESC O y (the
// operators, the point and the digits), ESC O X (=) and ESC O M (Enter).
bool isApplicationKeypadKey(const std::string& bytes);

// How long the decoder waits for the rest of a key, in milliseconds.
// After a lone Escape: the escape delay, from the ESCDELAY environment variable as in ncurses.
inline constexpr int kDefaultEscapeDelay = 100;
// Between the bytes of a sequence once ESC [ or ESC O (or the start of a terminal's reply) has
// come, and of a UTF-8 character; longer when the escape delay is longer.
inline constexpr int kSequenceWait = 1000;
// A paste whose closing marker never comes ends when the terminal has been quiet this long.
inline constexpr int kPasteQuiet = 1000;
// The rest of a sequence given up after the wait is dropped when it comes within this long of the
// sequence's last byte (a link held up), each of its bytes within the sequence wait of the one
// before; a byte that comes later is a key again, so that a key typed long after a stray Escape
// and "[" is never lost.
inline constexpr int kStalledTailWait = 30000;

// The escape delay an ESCDELAY value gives: a whole number of milliseconds from 0 up (blanks and
// signs not allowed); kDefaultEscapeDelay for no value, an empty one or any other text.
int escapeDelayFrom(const char* value);

// Input bytes are read by these rules, after the table:
// - The 8-bit controls CSI (0x9B), SS3 (0x8F), DCS (0x90), SOS (0x98), ST (0x9C), OSC (0x9D),
//   PM (0x9E) and APC (0x9F), raw or as UTF-8 (C2 9B ...), are their 7-bit forms ESC [, ESC O,
//   ESC P, ESC X, ESC \, ESC ], ESC ^ and ESC _, in every locale, wherever they begin something.
// - ESC "[" and ESC "O" start a sequence that runs to its final byte, awaited for up to
//   kSequenceWait between two bytes. A sequence that never ends, or that is no key, is refused
//   whole with one bell (the backend rings it); none of its bytes is ever a key. When one is given
//   up after the wait, the parameter and intermediate bytes (0x20-0x3F) and the one final byte
//   (0x40-0x7E) that come after it, within kStalledTailWait, are its tail and are dropped with
//   it; the first other byte, or one that comes later, is a key again. So is a UTF-8
//   character's continuation after its wait ran out.
// - ESC followed within the escape delay by a key that begins no sequence (a character, a control
//   code, a UTF-8 character) is that key with Alt, which no dialog binds: one bell and nothing
//   else. So is ESC ESC followed at once by a whole key sequence (rxvt's Alt+Up, ESC ESC [ A).
//   Otherwise ESC ESC is Escape, and the second ESC starts anew. An ESC that nothing follows
//   within the escape delay is Escape.
// - What terminals send unasked is dropped whole without a word: the strings ESC ] (OSC), ESC P
//   (DCS), ESC X (SOS), ESC ^ (PM) and ESC _ (APC) that reach their ST (ESC \), or BEL for OSC; an
//   X10 mouse report (ESC [ M and three bytes, each NUL or a code from 32 up) whose three bytes
//   came with it, in the same read; other mouse reports (ESC [ < ... M or m, ESC [ n ; n ; n M);
//   focus in and out (ESC [ I, ESC [ O); and every CSI reply with a private marker (ESC [ ? ... c,
//   ESC [ > ... c) or an intermediate byte. A string whose end does not come within kSequenceWait
//   of its last byte, or that another ESC cuts short, was typed: its opening is Alt with that key
//   (one bell), and the bytes held since are keys, in order. An ESC [ M without its three bytes is
//   no key.
// - xterm's modifyOtherKeys form ESC [ 27 ; m ; code ~ and the fixterms form ESC [ code ; m u are
//   the character `code` with the modifiers m - 1 (Shift 1, Alt 2, Ctrl 4): with none or with
//   Shift that character (a letter in upper case), with Ctrl a letter's control code, with Alt
//   as above; any other combination is a key no dialog binds (one bell).
// - ESC [ 200 ~ and ESC [ 201 ~ open and close a paste: what lies between is pasted text, handed
//   over whole as one input, its characters as code page 437 codes (control codes as they came).
//   Inside a paste nothing else is a key or a reply, and every wait is kSequenceWait. A sequence
//   in a paste that stalls past the wait (the closing marker held up) ends the paste there and
//   is dropped with its tail; a stalled sequence whose tail makes the opening marker opens one.
// - DEL and BS are Backspace (8), CR and LF are Return (13), NUL is dropped. Bytes from 128 up
//   that form a UTF-8 character are that one character, in any locale; otherwise, with utf8 they
//   are one unknown extended key, and without it each is one Latin-1 character. A character that
//   code page 437 lacks is one unknown extended key.
class KeyDecoder {
 public:
  explicit KeyDecoder(bool utf8, const KeyTable& table = {}, int escapeDelay = kDefaultEscapeDelay);

  // One byte as the terminal sent it, at `now` milliseconds on a monotonic clock.
  void feedByte(std::uint8_t byte, long long now);
  // When the decoder stops waiting for more bytes, on the same clock; -1 while it waits for
  // nothing.
  long long deadline() const;
  // Time has come to `now` with no byte since the last one: what waited past its deadline is
  // decided (a lone Escape is Escape, an unfinished sequence is refused, a paste ends).
  void expire(long long now);
  // True while an Escape, a started sequence or a UTF-8 character awaits more bytes.
  bool waiting() const { return state_ != State::Ground && state_ != State::Stalled; }
  // True between the opening and the closing marker of a paste.
  bool inPaste() const { return pasting_; }

  // The oldest decoded input, or nothing.
  std::optional<TerminalInput> take();
  // How many sequences were refused since the last call; each is owed one bell.
  int takeRefused();

  // Pasted text beyond this many characters is dropped.
  static constexpr std::size_t kMaxPaste = 4096;

 private:
  enum class State {
    Ground,
    Escape,
    EscapeEscape,  // two ESCs, the second within the escape delay of the first
    Csi,
    Ss3,
    LinuxFunction,
    Mouse,
    String,
    StringEscape,
    Utf8,
    Stalled,  // a sequence given up after the wait, whose tail may still come
  };

  // One byte, once 8-bit controls are taken apart.
  void dispatch(std::uint8_t byte);
  // What a byte does in each state.
  void ground(std::uint8_t byte);
  void escape(std::uint8_t byte);
  void escapeEscape(std::uint8_t byte);
  void csi(std::uint8_t byte);
  void ss3(std::uint8_t byte);
  void linuxFunction(std::uint8_t byte);
  void mouse(std::uint8_t byte, long long now);
  void inString(std::uint8_t byte);
  void startUtf8(std::uint8_t lead);
  void continueUtf8(std::uint8_t byte);
  void stalled(std::uint8_t byte);
  void timeOut();

  void reset();
  void push(std::string pcKey);
  void key(std::string pcKey);
  void character(std::uint8_t code);
  void unknownCharacter();
  void latin1(std::uint8_t byte);
  void brokenUtf8();
  void complete(std::optional<std::string> generalKey);
  void refuse();
  void dropSilently();
  void cutShort(std::uint8_t byte);
  void giveUp();
  // rxvt's Shift with an editing key: digits and "$" (ESC [ 2 $).
  bool endsRxvtKey(std::uint8_t byte) const;
  void stringTyped();
  void replay(const std::string& bytes);
  void finishCsi(std::uint8_t final);
  void finishSs3(std::uint8_t final);
  std::optional<std::string> modifiedCharacter(std::uint8_t final) const;
  void endPaste();

  bool utf8_;
  KeyTable table_;
  int escapeDelay_;
  int sequenceWait_;
  State state_ = State::Ground;
  long long lastByte_ = 0;     // when the last byte came
  long long reportTime_ = 0;   // when the M of an X10 mouse report came
  std::string raw_;            // the sequence or character read so far, from its first byte
  std::string params_;         // CSI or SS3 parameter and intermediate bytes
  bool intermediate_ = false;  // params_ holds an intermediate byte (0x20-0x2F)
  bool alt_ = false;           // the key being read came right after an ESC: Alt with it
  bool tailBegun_ = false;     // a byte of a stalled sequence's tail has come
  bool osc_ = false;           // the string is an OSC, which BEL also ends
  std::string held_;           // the bytes of a string or a mouse report, kept until it ends
  bool heldAll_ = true;        // held_ has every byte of the string (it is not too long for that)
  int remaining_ = 0;          // bytes of a mouse report or a UTF-8 character still to come
  std::uint8_t utf8Lead_ = 0;  // the lead byte of a UTF-8 character in a string, or that stalled
  bool pasting_ = false;
  std::string pasted_;
  int refused_ = 0;
  std::deque<TerminalInput> inputs_;
};

}  // namespace zelk::detail
