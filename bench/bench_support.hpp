// Small helpers shared by the benchmark programs: medians, output byte counts, process figures
// from /proc and the main menu's state on a captured screen.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_session.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

// The installer found through PATH, started in `work` with every byte it sends to the terminal
// appended to `log`; its title screen pauses as for a user, since some benchmarks measure that
// pause.
inline e2e::SessionOptions installerSession(const e2e::TempDir& work,
                                            const std::filesystem::path& log) {
  e2e::SessionOptions options;
  options.command = "exec zelk-install";
  options.directory = work.path();
  options.path = e2e::binDir().string() + ":/usr/bin:/bin";
  options.outputLog = log;
  options.titlePause = true;
  return options;
}

inline double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value; the mean of the two middle ones for an even count.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline long fileSize(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<long>(size);
}

// The size of a growing file once nothing has been added to it for `quiet`.
inline long settledSize(const std::filesystem::path& file,
                        std::chrono::milliseconds quiet = std::chrono::milliseconds(400)) {
  long size = fileSize(file);
  auto unchangedSince = Clock::now();
  while (Clock::now() - unchangedSince < quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    long now = fileSize(file);
    if (now != size) {
      size = now;
      unchangedSince = Clock::now();
    }
  }
  return size;
}

// User plus system time of a process, in clock ticks (/proc/PID/stat fields 14 and 15).
inline long cpuTicks(pid_t pid) {
  std::string stat = e2e::readFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int index = 3; index <= 15 && rest >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Time the process has run on a CPU, in nanoseconds (/proc/PID/schedstat, first field): finer
// than the clock ticks of utime and stime.
inline long long cpuNanoseconds(pid_t pid) {
  std::istringstream in(e2e::readFile("/proc/" + std::to_string(pid) + "/schedstat"));
  long long onCpu = -1;
  in >> onCpu;
  return onCpu;
}

inline double ticksPerSecond() {
  return static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The number on a line of /proc/PID/status, after its key: "VmHWM:" gives kB,
// "voluntary_ctxt_switches:" a count; -1 when absent.
inline long statusNumber(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// The times the process has been switched off a CPU: voluntary switches, one each time it went to
// sleep (so one for each wake-up), and nonvoluntary ones, when it was preempted.
inline long contextSwitches(pid_t pid) {
  return statusNumber(pid, "voluntary_ctxt_switches:") +
         statusNumber(pid, "nonvoluntary_ctxt_switches:");
}

inline const std::string kWelcome = "THE ZELK BIDS YOU WELCOME TO VERSION:  4.0";
inline const std::string kMenuLine =
    "YOU MAY:  1=DEFINE A NEW FILE  2=EDIT AN EXISTING FILE  3=EXIT";

inline bool titleShown(const e2e::Screen& screen) {
  return screen.text(23, 19, static_cast<int>(kWelcome.size())) == kWelcome;
}

// The main menu with the highlight (white background) on choice 1, 2 or 3.
inline bool menuShown(const e2e::Screen& screen, int highlighted) {
  static const int kColumns[] = {20, 41, 66};
  static const int kLengths[] = {19, 23, 6};
  if (screen.text(23, 10, static_cast<int>(kMenuLine.size())) != kMenuLine) return false;
  for (int i = 0; i < 3; ++i) {
    for (int c = kColumns[i]; c < kColumns[i] + kLengths[i]; ++c) {
      if ((screen.at(23, c).pcBackground() == 7) != (i + 1 == highlighted)) return false;
    }
  }
  return true;
}

// The bytes sent to the terminal up to the title screen and up to the main menu, each once the
// output has settled.
struct StartBytes {
  long title = 0;
  long menu = 0;
};
inline StartBytes awaitMainMenu(e2e::TmuxSession& session, const std::filesystem::path& log) {
  StartBytes bytes;
  session.waitForScreen(titleShown, "the title screen");
  bytes.title = settledSize(log, std::chrono::milliseconds(300));
  session.waitForScreen([](const e2e::Screen& s) { return menuShown(s, 1); }, "the main menu");
  bytes.menu = settledSize(log);
  return bytes;
}

// The pid of the installer once the pane's shell has become it.
inline pid_t installerPid(e2e::TmuxSession& session) {
  auto deadline = Clock::now() + e2e::kDefaultTimeout;
  for (;;) {
    pid_t pid = session.state().pid;
    if (e2e::readFile("/proc/" + std::to_string(pid) + "/comm") == "zelk-install\n") return pid;
    if (Clock::now() > deadline) throw e2e::WaitTimeout("the installer did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Bytes shown with control characters escaped, for a reader of the figures.
inline std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A benchmark's main: runs it and gives its exit status; a failure is one line on standard error
// that starts with the program's name, and exit status 1.
template <class Run>
int runReporting(const char* program, Run&& run) {
  try {
    return run();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", program, failure.what());
    return 1;
  }
}

}  // namespace bench
