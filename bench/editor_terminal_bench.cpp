// Bytes the installer sends to the terminal in the field layout editor, on the eleven KORAPOST
// preset fields: one flasher move, one two-row scroll each way and one page key, against whole
// screens drawn (the title screen at start, and the redraw after the window was made smaller
// and then 80 x 25 again). Prints figures only.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"

namespace {

using e2e::Screen;

const std::string kKorapost = "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?  1=YES  2=NO";
const std::string kCommandBar = "Add  Delete  Insert  Move  Print  Write  Quit  Help";

// "#" and the position as the list prints it, without the blank behind.
std::string label(int position) {
  return "# " + std::to_string(position);
}

// The list from `topField` with the flasher (blinking) on list row `flasherRow`, the row above
// and below it not blinking, and the command bar below.
bool editorShown(const Screen& screen, int topField, int flasherRow) {
  if (screen.text(23, 15, static_cast<int>(kCommandBar.size())) != kCommandBar) return false;
  if (screen.text(3, 3, static_cast<int>(label(topField).size())) != label(topField)) {
    return false;
  }
  for (int row = 0; row <= 8; ++row) {
    const int screenRow = 2 * row + 3;
    const std::string expected = label(topField + row);
    if (screen.text(screenRow, 3, static_cast<int>(expected.size())) != expected) return false;
    if (screen.at(screenRow, 3).blink != (row == flasherRow)) return false;
  }
  return true;
}

struct Figure {
  const char* what;
  long bytes;
  std::string sample;  // the bytes themselves, escaped, when short enough to read
};

int run() {
  e2e::TempDir work;
  const auto log = work / "terminal-output.bin";
  const e2e::SessionOptions options = bench::installerSession(work, log);
  e2e::TmuxSession session(options);

  const long titleBytes = bench::awaitMainMenu(session, log).title;
  session.typeText("1");
  session.waitForText(23, 9, kKorapost);
  long before = bench::settledSize(log);

  // Sends keys, waits for the editor to show the list from `topField` with the flasher on
  // `flasherRow`, and returns the bytes sent since the last step.
  auto step = [&](const std::vector<std::string>& keys, int topField, int flasherRow,
                  const std::string& what) {
    session.sendKeys(keys);
    session.waitForScreen([&](const Screen& s) { return editorShown(s, topField, flasherRow); },
                          what, e2e::kDefaultTimeout, std::chrono::milliseconds(5));
    const long after = bench::settledSize(log);
    std::string bytes = e2e::readFile(log).substr(before, after - before);
    before = after;
    return bytes;
  };

  const std::string listDrawn = step({"1"}, 1, 0, "the preset list");
  const std::string oneMove = step({"Down"}, 1, 1, "the flasher on list row 1");

  const int kMoves = 20;
  long movesBytes = 0;
  for (int i = 0; i < kMoves; ++i) {
    const bool up = i % 2 == 0;
    movesBytes += static_cast<long>(
        step({up ? "Up" : "Down"}, 1, up ? 0 : 1, "the flasher on the next row").size());
  }

  step(std::vector<std::string>(7, "Down"), 1, 8, "the flasher on the bottom row");
  const std::string scrollUp = step({"Down"}, 2, 8, "the list scrolled to field 2");
  step(std::vector<std::string>(8, "Up"), 2, 0, "the flasher on the top row");
  const std::string scrollDown = step({"Up"}, 1, 0, "the list scrolled back to field 1");
  const std::string pageDown = step({"NPage"}, 3, 0, "the list from field 3");
  const std::string home = step({"Home"}, 1, 0, "the list from field 1");

  // A whole screen drawn again after a change of window size.
  session.resizeWindow(60, 20);
  before = bench::settledSize(log);
  session.resizeWindow(80, 25);
  session.waitForScreen([](const Screen& s) { return editorShown(s, 1, 0); },
                        "the list after the resize");
  const long redrawBytes = bench::settledSize(log) - before;

  std::printf("editor_terminal_bench (TERM=%s)\n", session.terminalType().c_str());
  std::printf("  title screen drawn at start:           %7ld bytes\n", titleBytes);
  std::printf("  window back to 80 x 25 (full redraw):  %7ld bytes\n", redrawBytes);
  const Figure figures[] = {
      {"preset list and command bar drawn", static_cast<long>(listDrawn.size()), ""},
      {"one flasher move (Down)", static_cast<long>(oneMove.size()), bench::escaped(oneMove)},
      {"two-row scroll up (Down on row 8)", static_cast<long>(scrollUp.size()),
       bench::escaped(scrollUp)},
      {"two-row scroll down (Up on row 0)", static_cast<long>(scrollDown.size()),
       bench::escaped(scrollDown)},
      {"page key (PgDn, list redrawn)", static_cast<long>(pageDown.size()), ""},
      {"Home (list redrawn)", static_cast<long>(home.size()), ""},
  };
  for (const Figure& figure : figures) {
    std::printf("  %-38s %7ld bytes", (std::string(figure.what) + ":").c_str(), figure.bytes);
    if (redrawBytes > 0) {
      std::printf("  %6.2f %% of the full redraw", 100.0 * figure.bytes / redrawBytes);
    }
    if (titleBytes > 0) {
      std::printf(", %6.2f %% of the title screen", 100.0 * figure.bytes / titleBytes);
    }
    std::printf("\n");
    if (!figure.sample.empty()) std::printf("      %s\n", figure.sample.c_str());
  }
  std::printf("  mean of %d flasher moves (Up, Down):   %9.1f bytes\n", kMoves,
              static_cast<double>(movesBytes) / kMoves);
  return 0;
}

}  // namespace

int main() {
  return bench::runReporting("editor_terminal_bench", run);
}
