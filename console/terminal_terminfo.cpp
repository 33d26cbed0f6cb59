// Kept apart from the rest of the backend: term.h defines a macro for every capability name.
#include "console/terminal_terminfo.hpp"

#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace zelk::detail {
namespace {

// tputs hands the expanded bytes to a plain function; one expansion at a time.
std::string* collected = nullptr;

// Padding comes as NULs, which no terminal here needs.
int collect(int byte) {
  if (byte != 0) collected->push_back(static_cast<char>(byte));
  return byte;
}

const char* capabilityString(const char* capability) {
  const char* value = tigetstr(capability);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return nullptr;
  return value;
}

}  // namespace

bool hasTerminfoString(const char* capability) {
  return capabilityString(capability) != nullptr;
}

std::string terminfoBytes(const char* capability) {
  const char* value = capabilityString(capability);
  if (value == nullptr) return {};
  std::string bytes;
  collected = &bytes;
  tputs(value, 1, collect);
  collected = nullptr;
  return bytes;
}

}  // namespace zelk::detail
