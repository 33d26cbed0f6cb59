// The installer's start and its use of the machine: time from start to the first byte and to the
// title screen, CPU used in the title screen's pause and while the main menu waits for a key,
// and the peak resident memory at the main menu. Prints figures only.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"

namespace {

using bench::Clock;
using bench::median;
using e2e::Screen;

// Callers declare the directory before the session, so the session, whose log lies there, is
// destroyed first.
e2e::SessionOptions optionsIn(const e2e::TempDir& work) {
  return bench::installerSession(work, work / "terminal-output.bin");
}

// Each run has its own directory and session, so no run sees the bytes of an earlier log. Both
// times count from commandStarted, so the title figure includes the wait for the first byte.
void startTimes() {
  const int kRuns = 5;
  std::vector<double> firstByte, title;
  for (int run = 0; run < kRuns; ++run) {
    e2e::TempDir work;
    e2e::SessionOptions options = optionsIn(work);
    e2e::TmuxSession session(options);
    // fileSize answers 0 for a log that does not exist yet, so one test covers a missing and an
    // empty file. The sleep limits how finely the first byte is timed.
    while (bench::fileSize(options.outputLog) == 0 &&
           Clock::now() - session.commandStarted() < e2e::kDefaultTimeout) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    firstByte.push_back(bench::millisecondsSince(session.commandStarted()));
    session.waitForScreen(bench::titleShown, "the title screen", e2e::kDefaultTimeout,
                          std::chrono::milliseconds(1));
    title.push_back(bench::millisecondsSince(session.commandStarted()));
  }
  std::printf("  start to first byte on the terminal: median %7.1f ms, min %7.1f ms (%d runs)\n",
              median(firstByte), *std::min_element(firstByte.begin(), firstByte.end()), kRuns);
  std::printf("  start to title screen shown:         median %7.1f ms, min %7.1f ms (%d runs)\n",
              median(title), *std::min_element(title.begin(), title.end()), kRuns);
}

void cpuAndMemory() {
  e2e::TempDir work;
  e2e::TmuxSession session(optionsIn(work));
  // The command is an exec, so the shell's pid becomes the installer's; waiting for that keeps the
  // shell's own CPU time out of the differences below.
  const pid_t pid = bench::installerPid(session);

  session.waitForScreen(bench::titleShown, "the title screen", e2e::kDefaultTimeout,
                        std::chrono::milliseconds(2));
  const auto pauseStart = Clock::now();
  const long pauseTicks = bench::cpuTicks(pid);
  const long long pauseNs = bench::cpuNanoseconds(pid);
  session.waitForScreen([](const Screen& s) { return bench::menuShown(s, 1); }, "the main menu",
                        e2e::kDefaultTimeout, std::chrono::milliseconds(2));
  const double pauseSeconds = bench::millisecondsSince(pauseStart) / 1000.0;
  const long pauseUsed = bench::cpuTicks(pid) - pauseTicks;
  const long long pauseUsedNs = bench::cpuNanoseconds(pid) - pauseNs;

  // A fresh baseline leaves out work done between the two measurements. The counters are read
  // before the clock starts and after it stops, so their span encloses the timed one.
  const long idleTicks = bench::cpuTicks(pid);
  const long long idleNs = bench::cpuNanoseconds(pid);
  const auto idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double idleSeconds = bench::millisecondsSince(idleStart) / 1000.0;
  const long idleUsed = bench::cpuTicks(pid) - idleTicks;
  const long long idleUsedNs = bench::cpuNanoseconds(pid) - idleNs;

  // VmHWM is a high-water mark, so it also covers the title screen. Both values must be read while
  // the process lives, before choice 3 ends it.
  const long peak = bench::statusNumber(pid, "VmHWM:");
  const long resident = bench::statusNumber(pid, "VmRSS:");

  const double tick = bench::ticksPerSecond();
  std::printf(
      "  CPU in the title screen's pause:     %6.3f %% of one core (%.1f ms run in %.2f s;"
      " utime+stime %ld ticks)\n",
      100.0 * pauseUsedNs / 1e9 / pauseSeconds, pauseUsedNs / 1e6, pauseSeconds, pauseUsed);
  // At 100 ticks a second, one tick in 10 s is 0.10 %, the smallest step of the last figure;
  // 5000000 ns in 10 s shows as 0.050 % in the first.
  std::printf(
      "  CPU at the main menu, no key:        %6.3f %% of one core (%.1f ms run in %.2f s;"
      " utime+stime %ld ticks, %.2f %%)\n",
      100.0 * idleUsedNs / 1e9 / idleSeconds, idleUsedNs / 1e6, idleSeconds, idleUsed,
      100.0 * idleUsed / tick / idleSeconds);
  std::printf("  peak resident memory (VmHWM):        %6ld kB (VmRSS %ld kB)\n", peak, resident);
  session.typeText("3");
  session.waitForExit();
}

}  // namespace

int main() {
  return bench::runReporting("installer_bench", [] {
    std::printf("installer_bench (one tick = %.0f ms)\n", 1000.0 / bench::ticksPerSecond());
    startTimes();
    cpuAndMemory();
    return 0;
  });
}
