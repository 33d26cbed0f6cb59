// Placeholder until the console core lands.
#include <stdexcept>

#include "console/console_impl.hpp"

namespace zelk::detail {
std::unique_ptr<Console> makeConsole(std::unique_ptr<Backend>) {
  throw std::logic_error("console not built yet");
}
}  // namespace zelk::detail
