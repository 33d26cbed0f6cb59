// Wake-ups of the installer's process while it waits: its context switches (voluntary and
// nonvoluntary, from /proc/PID/status) at the main menu with no key, over message pauses, and
// over message pauses with one key typed ahead, as switches a second and a pause. Each window
// begins and ends with the process asleep in poll(2), so that every wake-up in it counts once
// (as the switch of going back to sleep) and the drawing around it not at all. A process that
// sleeps until a key comes or the clock's second moves on makes one a second in a pause and none
// at the menu. Prints figures only.
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "bench/bench_support.hpp"

namespace {

using bench::Clock;
using e2e::Screen;

const std::string kPathPrompt = "ENTER PATHNAME OF FILE TO EDIT:";
const std::string kPathError = " INVALID PATHNAME OR DISK ERROR, TRY AGAIN.";
constexpr auto kPoll = std::chrono::milliseconds(2);

// Context switches, time and CPU time summed over the windows measured.
struct Tally {
  long switches = 0;
  double seconds = 0;
  double cpuMilliseconds = 0;
  int windows = 0;

  // A message pause ends when the clock's seconds have moved on by 4, so it lasts 3 to 4 s by
  // when in its second it began: the switches a pause are the figure that does not depend on it.
  void print(const char* what) const {
    std::printf(
        "  %-42s %3ld switches in %5.2f s: %5.2f a second, %5.2f a window of %d"
        " (CPU %.2f ms)\n",
        what, switches, seconds, seconds > 0 ? switches / seconds : 0.0,
        windows > 0 ? static_cast<double>(switches) / windows : 0.0, windows, cpuMilliseconds);
  }
};

// Waits (a second at the most) until the process sleeps in poll(2): its wait channel names it.
void waitUntilAsleep(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  while (e2e::readFile(wchan).find("poll") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Measures the process from its next sleep until the screen satisfies the condition and the
// process sleeps again.
class Window {
 public:
  explicit Window(pid_t pid) : pid_(pid) {
    waitUntilAsleep(pid);
    switches_ = bench::contextSwitches(pid);
    cpu_ = bench::cpuNanoseconds(pid);
    start_ = Clock::now();
  }

  void endWhen(e2e::TmuxSession& session, const std::function<bool(const Screen&)>& condition,
               const std::string& what, Tally& tally) {
    session.waitForScreen(condition, what, e2e::kDefaultTimeout, kPoll);
    waitUntilAsleep(pid_);
    tally.switches += bench::contextSwitches(pid_) - switches_;
    tally.seconds += bench::millisecondsSince(start_) / 1000.0;
    tally.cpuMilliseconds += (bench::cpuNanoseconds(pid_) - cpu_) / 1e6;
    ++tally.windows;
  }

 private:
  pid_t pid_;
  long switches_ = 0;
  long long cpu_ = 0;
  Clock::time_point start_;
};

// Sleeps until this fraction of the wall clock's current second. A pause lasts from when in its
// second it begins to the fourth second after: the pauses measured begin at different fractions,
// not all just after the second the last one ended in.
void sleepUntilFraction(double fraction) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long intoSecond =
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000;
  const long long target = static_cast<long long>(fraction * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds((target - intoSecond + 1000) % 1000));
}

bool pathErrorShown(const Screen& screen) {
  return screen.text(23, 19, static_cast<int>(kPathError.size())) == kPathError;
}

// The title screen's pause, with a key typed as soon as the title shows when typeAhead is set.
void titlePause(bool typeAhead, Tally& tally) {
  sleepUntilFraction(0.5);
  e2e::TempDir work;
  e2e::TmuxSession session(bench::installerSession(work, work / "terminal-output.bin"));
  const pid_t pid = bench::installerPid(session);
  session.waitForScreen(bench::titleShown, "the title screen", e2e::kDefaultTimeout, kPoll);
  Window window(pid);
  if (typeAhead) session.sendKeys({"Right"});
  window.endWhen(
      session, [&](const Screen& s) { return bench::menuShown(s, typeAhead ? 2 : 1); },
      "the main menu", tally);
  session.typeText("3");
  session.waitForExit();
}

int run() {
  const int kPauses = 3;
  e2e::TempDir work;
  e2e::TmuxSession session(bench::installerSession(work, work / "terminal-output.bin"));
  const pid_t pid = bench::installerPid(session);
  session.waitForScreen([](const Screen& s) { return bench::menuShown(s, 1); }, "the main menu",
                        e2e::kDefaultTimeout, kPoll);

  Tally menu;
  {
    Window window(pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    window.endWhen(
        session, [](const Screen& s) { return bench::menuShown(s, 1); }, "the main menu still",
        menu);
  }

  // Main menu choice 2 and a directory that does not exist: the message, its pause, and the main
  // menu again. A Right typed during the pause is taken by the menu when it comes.
  Tally pauses, pausesTypedAhead;
  const double kFractions[kPauses] = {0.1, 0.4, 0.7};
  for (int round = 0; round < 2 * kPauses; ++round) {
    const bool typeAhead = round >= kPauses;
    session.typeText("2");
    session.waitForText(23, 4, kPathPrompt);
    session.typeText("x");
    sleepUntilFraction(kFractions[round % kPauses]);
    session.sendKeys({"Enter"});
    session.waitForScreen(pathErrorShown, "the message of the bad path", e2e::kDefaultTimeout,
                          kPoll);
    Window window(pid);
    if (typeAhead) session.sendKeys({"Right"});
    window.endWhen(
        session, [&](const Screen& s) { return bench::menuShown(s, typeAhead ? 2 : 1); },
        "the main menu after the pause", typeAhead ? pausesTypedAhead : pauses);
    if (typeAhead) {
      session.sendKeys({"Left"});
      session.waitForScreen([](const Screen& s) { return bench::menuShown(s, 1); },
                            "choice 1 again");
    }
  }
  session.typeText("3");
  session.waitForExit();

  Tally title, titleTypedAhead;
  titlePause(false, title);
  titlePause(true, titleTypedAhead);

  std::printf(
      "wakeup_bench (TERM=%s): context switches of the installer's process, voluntary + "
      "nonvoluntary\n",
      session.terminalType().c_str());
  menu.print("main menu, no key:");
  title.print("title screen's pause:");
  titleTypedAhead.print("title screen's pause, one key typed ahead:");
  pauses.print("message pause (bad path):");
  pausesTypedAhead.print("message pause, one key typed ahead:");
  return 0;
}

}  // namespace

int main() {
  return bench::runReporting("wakeup_bench", run);
}
