// Kept apart from the rest of the backend: term.h defines a macro for every capability name.
#include "console/terminal/terminfo.hpp"

#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include <cstdlib>
#include <cstring>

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

std::string expanded(const char* value) {
  std::string bytes;
  collected = &bytes;
  tputs(value, 1, collect);
  collected = nullptr;
  return bytes;
}

// The description loadTerminalType loaded, kept apart from the one curses works with.
TERMINAL* loaded = nullptr;

}  // namespace

std::string shownTerminalType(const char* type) {
  if (type == nullptr || *type == '\0') return "(none: TERM is not set)";
  std::string shown;
  for (const char* at = type; *at != '\0'; ++at) {
    if (shown.size() == kShownTypeLength) return shown + "...";
    const auto byte = static_cast<unsigned char>(*at);
    shown += byte < 32 || byte > 126 ? '?' : *at;
  }
  return shown;
}

bool hasTerminfoString(const char* capability) {
  return capabilityString(capability) != nullptr;
}

std::string terminfoBytes(const char* capability) {
  const char* value = capabilityString(capability);
  return value == nullptr ? std::string() : expanded(value);
}

std::string terminfoBytes(const char* capability, int parameter) {
  const char* value = capabilityString(capability);
  if (value == nullptr) return {};
  const char* withParameter = tiparm(value, parameter);
  return withParameter == nullptr ? std::string() : expanded(withParameter);
}

TerminalFitness checkTerminalType(const char* type, int fd) {
  TERMINAL* previous = cur_term;
  int status = 0;
  if (setupterm(type, fd, &status) != OK || status != 1) {
    set_curterm(previous);
    return TerminalFitness::Unknown;
  }
  // A terminal that cannot put a character at a given place, or cannot clear, shows nothing of
  // the screen that is worth showing.
  const bool usable = hasTerminfoString("cup") && hasTerminfoString("clear");
  del_curterm(set_curterm(previous));
  return usable ? TerminalFitness::Usable : TerminalFitness::CannotShow;
}

bool loadTerminalType(const char* type, int fd) {
  if (loaded != nullptr) {
    del_curterm(loaded);
    loaded = nullptr;
  }
  int status = 0;
  if (setupterm(type, fd, &status) != OK || status != 1) return false;
  loaded = cur_term;
  return true;
}

namespace {

// Only escape sequences need the table: single bytes have one meaning for every terminal.
bool isSequence(const char* value) {
  return value != nullptr && value[0] == '\x1b' && value[1] != '\0';
}

}  // namespace

KeyTable terminalKeyTable() {
  KeyTable table;
  for (const KeyCapability& capability : keyCapabilities()) {
    const char* value = capabilityString(capability.name);
    if (!isSequence(value)) continue;
    if (capability.keypad && isApplicationKeypadKey(value)) continue;
    table.emplace(value, capability.key);
  }
  // Every other key string of the description (kf13, kDC, kdl1 ...) is a key that no PC key
  // stands for. kmous is no key but the start of a mouse report.
  for (int i = 0; strnames[i] != nullptr; ++i) {
    const char* name = strnames[i];
    if (name[0] != 'k' || std::strcmp(name, "kmous") == 0) continue;
    const char* value = capabilityString(name);
    if (!isSequence(value) || isApplicationKeypadKey(value)) continue;
    table.emplace(value, std::string());
  }
  return table;
}

std::string keypadTransmitBytes() {
  std::string bytes = terminfoBytes("smkx");
  if (const std::size_t applicationMode = bytes.find("\x1b=");
      applicationMode != std::string::npos) {
    bytes.replace(applicationMode, 2, "\x1b>");
  }
  return bytes;
}

namespace {

bool isXterm(const char* type) {
  if (type == nullptr) type = std::getenv("TERM");
  return type != nullptr && std::strncmp(type, "xterm", 5) == 0;
}

}  // namespace

std::string keyModesOn(const char* type) {
  return keypadTransmitBytes() + (isXterm(type) ? "\x1b[?1036s\x1b[?1036h" : "");
}

std::string keyModesOff(const char* type) {
  return terminfoBytes("rmkx") + (isXterm(type) ? "\x1b[?1036r" : "");
}

}  // namespace zelk::detail
