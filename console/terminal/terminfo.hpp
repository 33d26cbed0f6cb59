// Inside the library: what the terminal's terminfo description says, and its strings expanded to
// the bytes that go to the terminal. Valid once a description has been loaded (by curses or by
// loadTerminalType), also after endwin.
#pragma once

#include <cstddef>
#include <string>

#include "console/terminal/keys.hpp"

namespace zelk::detail {

// The capability's string (e.g. "sgr0", "clear") with its padding expanded; empty when the
// terminal has none.
std::string terminfoBytes(const char* capability);
// The same for a capability that takes one number (e.g. "Ss", the cursor style).
std::string terminfoBytes(const char* capability, int parameter);

// True when the terminal has this string capability.
bool hasTerminfoString(const char* capability);

// The terminal type (nullptr: not set) as a message names it: "(none: TERM is not set)" when it is
// not set or empty; else each byte outside printable ASCII as "?", and a type longer than
// kShownTypeLength cut to that many characters and "...".
inline constexpr std::size_t kShownTypeLength = 64;
std::string shownTerminalType(const char* type);

// Whether the screen can be shown on a terminal of this type.
enum class TerminalFitness {
  Usable,
  Unknown,     // no description of the type can be found
  CannotShow,  // the description has no cursor addressing or no way to clear the screen
};
// Looks the type up (nullptr: the TERM variable) without touching the terminal on fd, and
// unloads the description again.
TerminalFitness checkTerminalType(const char* type, int fd);

// Loads the description of a terminal type as the current one, for reading its strings; false
// when there is none. The description stays loaded until the next call.
bool loadTerminalType(const char* type, int fd);

// The current terminal's key strings for the keys the console knows.
KeyTable terminalKeyTable();

// What the program sends to make the keys send the strings of the current terminal's key table:
// its keypad-transmit string (smkx), but with the numeric keypad in numeric mode (DECKPNM,
// ESC >) where the string puts it in application mode (DECKPAM, ESC =). The cursor keys are then
// in application mode as the description expects, and the keypad's digits, point, operators and
// Enter send the characters of the main keyboard; with NumLock off its arrows and editing keys
// send the sequences of those keys. rmkx puts both back.
std::string keypadTransmitBytes();

// What the program sends so that the keys send what the decoder reads, and what puts that back:
// keypadTransmitBytes() (rmkx puts it back); and for a terminal of type xterm (nullptr: the TERM
// variable), Meta sending ESC and the key (xterm's mode 1036, its setting saved before and
// restored after), so that Alt with a key comes as ESC and that key, and not as the key with its
// eighth bit set, which is another character (Alt+a would be a-acute).
std::string keyModesOn(const char* type);
std::string keyModesOff(const char* type);

}  // namespace zelk::detail
