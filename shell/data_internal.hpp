// Inside the modes that keep definitions as data: what their lines and their ends share.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.hpp"

namespace zelk::data {

// A name or a path for a line of output: each control character shown as "?".
inline std::string shown(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return result;
}

[[noreturn]] inline void endRun(Console& con, int exitCode) {
  con.endProgram(exitCode);
  std::abort();  // endProgram does not return; the call through the interface hides that
}

}  // namespace zelk::data
