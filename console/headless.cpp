// Placeholder until the headless backend lands.
#include "console/headless.hpp"

namespace zelk {
std::unique_ptr<Headless> makeHeadless() { return nullptr; }
}  // namespace zelk
