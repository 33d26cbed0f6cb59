// The library's entry point and its marker note.
#include "console/console_impl.hpp"
#include "console/marker.hpp"

// The marker note (see marker.hpp), in a section of its own so that it can be found by name.
#define ZELK_MARKER_DESC "RUN_ZELK " ZELK_RUNTIME_VERSION " " ZELK_BUILD_TOKEN
asm(".pushsection .note.zelk,\"a\",@note\n"
    ".balign 4\n"
    ".long 5\n"
    ".long 2f - 1f\n"
    ".long 0x4b4c455a\n"
    ".asciz \"ZELK\"\n"
    ".balign 4\n"
    "1: .asciz \"" ZELK_MARKER_DESC "\"\n"
    "2: .balign 4\n"
    ".popsection\n");

namespace {

zelk::Console* openTerminalConsole() {
  // Lives for the whole run; the program ends through the console, never by returning.
  static std::unique_ptr<zelk::Console> console =
      zelk::detail::makeConsole(zelk::detail::makeTerminalBackend());
  return console.get();
}

const zelk::RuntimeEntry entry{zelk::kInterfaceVersion, &openTerminalConsole};

}  // namespace

extern "C" __attribute__((visibility("default"))) const zelk::RuntimeEntry* zelk_runtime_entry() {
  return &entry;
}
