// The installer's entry point: bind to the run-time library, then run.
#include <exception>

#include "shell/binding.hpp"
#include "shell/shell.hpp"

int main() {
  const zelk::RuntimeEntry* runtime = zelk::BindRuntime();
  zelk::Console& console = *runtime->openTerminalConsole();
  try {
    zelk::RunInstaller(console);
  } catch (const zelk::DeviceFailure& failure) {
    // A device step that no phase guards: the run ends with the failure named.
    console.fail(failure.what());
  } catch (const std::exception& failure) {
    console.fail(failure.what());
  }
}
