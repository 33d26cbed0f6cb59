// Bytes the installer sends to the terminal: for one move of the main menu's highlight, against
// a whole screen drawn (the title screen at start, and the redraw after the window was made
// smaller and then 80 x 25 again). Prints figures only.
#include <cstdio>
#include <string>

#include "bench/bench_support.hpp"

namespace {

using e2e::Screen;

int run() {
  e2e::TempDir work;
  const auto log = work / "terminal-output.bin";
  const e2e::SessionOptions options = bench::installerSession(work, log);
  e2e::TmuxSession session(options);

  const auto [titleBytes, menuBytes] = bench::awaitMainMenu(session, log);

  // One move, shown as bytes, then the mean over a round of moves.
  long before = menuBytes;
  session.sendKeys({"Right"});
  session.waitForScreen([](const Screen& s) { return bench::menuShown(s, 2); }, "choice 2");
  long after = bench::settledSize(log);
  const std::string firstMove = e2e::readFile(log).substr(before, after - before);

  const int kMoves = 30;
  before = after;
  int highlighted = 2;
  for (int i = 0; i < kMoves; ++i) {
    session.sendKeys({"Right"});
    highlighted = highlighted % 3 + 1;
    session.waitForScreen([&](const Screen& s) { return bench::menuShown(s, highlighted); },
                          "the next choice", e2e::kDefaultTimeout, std::chrono::milliseconds(5));
  }
  after = bench::settledSize(log);
  const double meanMove = static_cast<double>(after - before) / kMoves;

  // A redraw forced by a change of window size.
  before = after;
  session.resizeWindow(60, 20);
  bench::settledSize(log);
  const long smaller = bench::fileSize(log);
  session.resizeWindow(80, 25);
  session.waitForScreen([&](const Screen& s) { return bench::menuShown(s, highlighted); },
                        "the menu after the resize");
  after = bench::settledSize(log);

  std::printf("terminal_bench (TERM=%s)\n", session.terminalType().c_str());
  std::printf("  title screen drawn at start:        %7ld bytes\n", titleBytes);
  std::printf("  up to the main menu shown:          %7ld bytes\n", menuBytes);
  std::printf("  one highlight move (Right):         %7zu bytes: %s\n", firstMove.size(),
              bench::escaped(firstMove).c_str());
  std::printf("  mean of %d highlight moves:         %9.1f bytes\n", kMoves, meanMove);
  std::printf("  window made 60 x 20:                %7ld bytes\n", smaller - before);
  std::printf("  window back to 80 x 25 (redraw):    %7ld bytes\n", after - smaller);
  if (titleBytes > 0) {
    std::printf("  one move / title screen:            %9.2f %%\n",
                100.0 * static_cast<double>(firstMove.size()) / titleBytes);
  }
  session.typeText("3");
  session.waitForExit();
  return 0;
}

}  // namespace

int main() {
  return bench::runReporting("terminal_bench", run);
}
