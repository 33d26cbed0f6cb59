// The installer's entry point: bind to the run-time library, start its console, then run.
#include <exception>
#include <new>

#include "shell/binding.hpp"
#include "shell/shell.hpp"

int main() {
  // Until the console has started, an exception that cannot even be thrown for want of memory
  // ends with the binding's line for it rather than an abort.
  const std::terminate_handler previous =
      std::set_terminate([] { zelk::FailBinding(zelk::BindFailure::OutOfMemory); });
  const zelk::RuntimeEntry* runtime = zelk::BindRuntime();
  zelk::Console* console = nullptr;
  try {
    console = runtime->openTerminalConsole();
  } catch (const std::bad_alloc&) {
    // Starting the library's console is the last step of loading it.
    zelk::FailBinding(zelk::BindFailure::OutOfMemory);
  }
  std::set_terminate(previous);
  try {
    zelk::RunInstaller(*console);
  } catch (const std::exception& escaped) {
    zelk::EndEscapedRun(*console, escaped);
  }
}
