// The local time of day that both backends with a real clock read, and the waits on it.
#include "console/system/wall_clock.hpp"

#include <time.h>

#include <cstdio>

#include "console/core/backend.hpp"

namespace zelk::detail {

std::string localTimeOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

long long millisecondsUntilClockSeconds(int seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const long long ahead = ((seconds - local.tm_sec) % 60 + 60) % 60;
  if (ahead == 0 || ahead > kLongestClockWait) return 0;
  // A little late rather than early: the wall clock may run slower than the monotonic one while
  // it is being slewed, and a wait that ends before its second has begun costs another one.
  constexpr long long kMargin = 5;
  return ahead * 1000 - now.tv_nsec / 1000000 + kMargin;
}

}  // namespace zelk::detail
