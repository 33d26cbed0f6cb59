// The installer's program shell: the start-up sequence, the permanent frame and the main menu.
#pragma once

#include "console/console.hpp"

namespace zelk {

// Draws the frame and the title, shows the welcome line, pauses and offers the main menu.
// Never returns normally: the run ends through the console (START, the fallback end, or a
// failure nobody handled).
[[noreturn]] void RunInstaller(Console& console);

}  // namespace zelk
