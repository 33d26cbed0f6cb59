// Inside the library: the console's backend on the process's terminal.
#pragma once

#include <memory>

#include "console/core/backend.hpp"

namespace zelk::detail {

// What the terminal backend may be given; the library's own console takes the defaults.
struct TerminalSettings {
  // How long the print spooler may take to read a job and end before it counts as failed.
  int spoolerTimeoutMilliseconds = 30000;
};

// The terminal backend: ncursesw on the process's terminal. Takes over the terminal at once.
std::unique_ptr<Backend> makeTerminalBackend(const TerminalSettings& settings = {});

}  // namespace zelk::detail
