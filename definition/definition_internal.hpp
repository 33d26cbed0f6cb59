// Inside the definition: what its dialogs and panels share.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.hpp"

namespace zelk {

// A count or a sum of bytes as numberText writes a number: the sign position (a blank, or "-")
// and the digits. Values of 16 bits go through the console; larger ones, which only a loaded
// definition far over the limits has, are written here in the same way, so that every figure
// shown is the true one.
std::string countText(const Console& con, std::int64_t value);

}  // namespace zelk
