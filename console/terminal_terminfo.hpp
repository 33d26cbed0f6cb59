// Inside the library: terminfo strings of the terminal curses was started on, expanded to the
// bytes that go to the terminal. Valid once curses has been started, also after endwin.
#pragma once

#include <string>

namespace zelk::detail {

// The capability's string (e.g. "sgr0", "clear") with its padding expanded; empty when the
// terminal has none.
std::string terminfoBytes(const char* capability);

// True when the terminal has this string capability.
bool hasTerminfoString(const char* capability);

}  // namespace zelk::detail
