// Inside the library: the one console implementation, over either backend.
#pragma once

#include <memory>
#include <string>

#include "console/backend.hpp"

namespace zelk::detail {

// The console over the given backend; the console owns it.
std::unique_ptr<Console> makeConsole(std::unique_ptr<Backend> backend);

// What the terminal backend may be given; the library's own console takes the defaults.
struct TerminalSettings {
  // How long the print spooler may take to read a job and end before it counts as failed.
  int spoolerTimeoutMilliseconds = 30000;
};

// The terminal backend: ncursesw on the process's terminal. Takes over the terminal at once.
std::unique_ptr<Backend> makeTerminalBackend(const TerminalSettings& settings = {});

// The report backend: no terminal, no keys, the printed jobs on standard output.
std::unique_ptr<Backend> makeReportBackend();

// The system's local time of day, "hh:mm:ss".
std::string localTimeOfDay();
// Milliseconds from now to the start of the next second at which the seconds of the local time
// of day read this value (0-59), less than a minute; 0 when they read it now. A wait of this
// length on the monotonic clock is not stretched by the wall clock being set back meanwhile.
long long millisecondsUntilClockSeconds(int seconds);

}  // namespace zelk::detail
