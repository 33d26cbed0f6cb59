// Keys the layout editor handles per second on the headless console, in process: a long seeded
// random stream of commands, dialogs and cursor keys from the KORAPOST preset, and a stream of
// cursor keys only (flasher moves, two-row scrolls and page keys). Prints figures only. The
// stream's Write commands make their directories in a temporary directory, removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "console/headless/headless.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "editor/editor.hpp"
#include "editor/editor_key_stream.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Types the keys into the editor from the preset, starting afresh whenever Quit ends a run,
// until all are used. Answers the seconds the editor took.
// Typing the keys into the queue is not counted.
double handle(const std::vector<std::string>& keys) {
  std::chrono::duration<double> spent{};
  std::size_t next = 0;
  while (next < keys.size()) {
    std::unique_ptr<zelk::Headless> rig = zelk::makeHeadless();
    zelk::Ui ui(rig->console());
    zelk::FieldTable table;
    zelk::EditorView view;
    zelk::DefinitionPlace place;
    long handed = 0;
    rig->onKey([&](const std::string&) { ++handed; });
    rig->typeKeys("1");
    for (std::size_t i = next; i < keys.size(); ++i) rig->typeKeys(keys[i]);
    const auto start = Clock::now();
    bool usedUp = false;
    try {
      zelk::startNewDefinition(ui, table, view, place);
    } catch (const zelk::ScriptEnded&) {
      usedUp = true;
    } catch (const zelk::ProgramEnded&) {
    }
    spent += Clock::now() - start;
    if (usedUp) break;
    next += static_cast<std::size_t>(std::max(handed - 1, 0L));
  }
  return spent.count();
}

void measure(const char* what, const std::vector<std::string>& keys) {
  const int kRuns = 3;
  std::vector<double> rates;
  for (int run = 0; run < kRuns; ++run) rates.push_back(keys.size() / handle(keys));
  std::sort(rates.begin(), rates.end());
  std::printf("  %-34s median %10.0f keys/s, min %10.0f keys/s (%zu keys, %d runs)\n", what,
              rates[rates.size() / 2], rates.front(), keys.size(), kRuns);
}

void measureBoth() {
  std::printf("layout editor on the headless console\n");
  measure("random commands, dialogs, cursor:", zelk::test::EditorKeyStream(7).keys(50000));

  const std::string cursor[] = {
      zelk::extendedKey(zelk::scan::kDown),   zelk::extendedKey(zelk::scan::kDown),
      zelk::extendedKey(zelk::scan::kUp),     zelk::extendedKey(zelk::scan::kPageDown),
      zelk::extendedKey(zelk::scan::kPageUp), zelk::extendedKey(zelk::scan::kEnd),
      zelk::extendedKey(zelk::scan::kHome)};
  std::vector<std::string> cursorKeys;
  for (unsigned i = 0; cursorKeys.size() < 50000; i = i * 1103515245u + 12345u) {
    cursorKeys.push_back(cursor[(i >> 16) % std::size(cursor)]);
  }
  measure("cursor keys only:", cursorKeys);
}

}  // namespace

int main() {
  try {
    const zelk::test::WorkDir work("zelk-editor-bench");
    measureBoth();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "editor_bench: %s\n", failure.what());
    return 1;
  }
}
