// Inside the library: the system's local time of day, which both backends with a real clock
// read, and the waits on it.
#pragma once

#include <string>

namespace zelk::detail {

// The system's local time of day, "hh:mm:ss".
std::string localTimeOfDay();
// Milliseconds from now to the start of the next second at which the seconds of the local time
// of day read this value (0-59), less than half a minute; 0 when they read it now or passed it
// less than half a minute ago. A wait of this
// length on the monotonic clock is not stretched by the wall clock being set back meanwhile.
long long millisecondsUntilClockSeconds(int seconds);

}  // namespace zelk::detail
