// The installer's program shell: the start-up sequence, the permanent frame and the main menu.
#pragma once

#include <exception>

#include "console/console.hpp"

namespace zelk {

// Draws the frame and the title, shows the welcome line, pauses and offers the main menu.
// Never returns normally: the run ends through the console (START, the fallback end, or a
// failure nobody handled).
[[noreturn]] void RunInstaller(Console& console);

// Ends the program for an exception that escaped RunInstaller, through the console's failure
// path: the terminal restored, then one line that names the failure, "Out of memory" when
// memory ran out.
[[noreturn]] void EndEscapedRun(Console& console, const std::exception& escaped);

}  // namespace zelk
