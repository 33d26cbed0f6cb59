// Inside the library: the one console implementation, over either backend.
#pragma once

#include <memory>

#include "console/backend.hpp"

namespace zelk::detail {

// The console over the given backend; the console owns it.
std::unique_ptr<Console> makeConsole(std::unique_ptr<Backend> backend);

// The terminal backend: ncursesw on the process's terminal. Takes over the terminal at once.
std::unique_ptr<Backend> makeTerminalBackend();

}  // namespace zelk::detail
