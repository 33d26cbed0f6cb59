// The installer's entry point: read the command line, bind to the run-time library, start its
// console, then run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "binding/binding.hpp"
#include "console/console.hpp"
#include "shell/command_line_internal.hpp"
#include "shell/shell.hpp"

namespace {

// Opens each standard descriptor that is closed on /dev/null, so that no descriptor the program
// or its library opens later takes its number: a file or pipe of the program's own would then be
// read as the keyboard or written as the terminal. Opened for reading only, the descriptor gives
// the end of the input at once and refuses a write as a closed one does.
void fillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, those below it being open.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  fillClosedStandardDescriptors();
  const zelk::CommandLine command = zelk::parseCommandLine(argc, argv);
  switch (command.action) {
    case zelk::CommandLine::Help:
      return zelk::printOutput(zelk::usageText());
    case zelk::CommandLine::Version:
      return zelk::printOutput(zelk::versionLine());
    case zelk::CommandLine::Wrong:
      std::fprintf(stderr, "%s\n", command.problem.c_str());
      return zelk::kUsageExitCode;
    case zelk::CommandLine::Run:
      break;
  }
  const zelk::Mode* mode = command.mode;
  if (mode != nullptr && mode->runAlone != nullptr) return mode->runAlone(command.arguments);

  // Until the console has started, an exception that cannot even be thrown for want of memory
  // ends with the binding's line for it rather than an abort.
  const std::terminate_handler previous =
      std::set_terminate([] { zelk::FailBinding(zelk::BindFailure::OutOfMemory); });
  // The modes without a terminal never prompt for the library: their standard input is no one's
  // to answer.
  const zelk::RuntimeEntry* runtime = zelk::BindRuntime(/*mayPrompt=*/mode == nullptr);
  zelk::Console* console = nullptr;
  try {
    console = mode != nullptr ? runtime->openReportConsole() : runtime->openTerminalConsole();
  } catch (const std::bad_alloc&) {
    // Starting the library's console is the last step of loading it.
    zelk::FailBinding(zelk::BindFailure::OutOfMemory);
  }
  std::set_terminate(previous);
  try {
    if (mode == nullptr) zelk::RunInstaller(*console);
    mode->run(*console, command.arguments);
  } catch (const std::exception& escaped) {
    zelk::EndEscapedRun(*console, escaped);
  }
  // A mode ends the program through its console.
  std::abort();
}
