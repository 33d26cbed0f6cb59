// Placeholder until the terminal backend lands.
#include <stdexcept>

#include "console/console_impl.hpp"

namespace zelk::detail {
std::unique_ptr<Backend> makeTerminalBackend() { throw std::logic_error("terminal not built yet"); }
}  // namespace zelk::detail
