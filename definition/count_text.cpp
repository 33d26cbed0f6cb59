// Counts and sums of bytes as the dialogs and the status panel show them.
#include <cstdint>
#include <limits>
#include <string>

#include "definition/definition_internal.hpp"

namespace zelk {

std::string countText(const Console& con, std::int64_t value) {
  if (value >= std::numeric_limits<std::int16_t>::min() &&
      value <= std::numeric_limits<std::int16_t>::max()) {
    return con.numberText(static_cast<int>(value));
  }
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

}  // namespace zelk
