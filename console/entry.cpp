// The library's entry point and its marker note, and the library's two consoles: each over its
// backend, with its file channels on the system's files.
#include <memory>
#include <utility>

#include "console/channels/channels.hpp"
#include "console/core/console_core.hpp"
#include "console/marker.hpp"
#include "console/report/backend.hpp"
#include "console/terminal/backend.hpp"

// The marker note (see marker.hpp), in a section of its own so that it can be found by name.
asm(ZELK_MARKER_NOTE_ASM(ZELK_MARKER_DESCRIPTOR));

namespace {

std::unique_ptr<zelk::Console> consoleOver(std::unique_ptr<zelk::detail::Backend> backend) {
  zelk::detail::StepHook& steps = zelk::detail::noStepHook();
  return zelk::detail::makeCoreConsole(std::move(backend),
                                       std::make_unique<zelk::detail::Channels>(steps), steps);
}

zelk::Console* openTerminalConsole() {
  // Lives for the whole run and is never destroyed: the program ends through the console, never
  // by returning, and when curses ends it with exit() the console is still in use on the stack
  // (the terminal backend's exit watch gives the terminal back then).
  static zelk::Console* const console = consoleOver(zelk::detail::makeTerminalBackend()).release();
  return console;
}

zelk::Console* openReportConsole() {
  static std::unique_ptr<zelk::Console> console = consoleOver(zelk::detail::makeReportBackend());
  return console.get();
}

const zelk::RuntimeEntry entry{zelk::kInterfaceVersion, &openTerminalConsole, &openReportConsole};

}  // namespace

extern "C" __attribute__((visibility("default"))) const zelk::RuntimeEntry* zelk_runtime_entry() {
  return &entry;
}
