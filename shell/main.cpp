// The installer's entry point: read the command line, bind to the run-time library, start its
// console, then run.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "binding/binding.hpp"
#include "shell/command_line.hpp"
#include "shell/shell.hpp"

int main(int argc, char* argv[]) {
  const zelk::CommandLine command = zelk::parseCommandLine(argc, argv);
  switch (command.action) {
    case zelk::CommandLine::Help:
      return zelk::printOutput(zelk::usageText());
    case zelk::CommandLine::Version:
      return zelk::printOutput(zelk::versionLine());
    case zelk::CommandLine::Wrong:
      std::fprintf(stderr, "%s\n", command.problem.c_str());
      return zelk::kUsageExitCode;
    case zelk::CommandLine::Report:
    case zelk::CommandLine::Run:
      break;
  }

  // Until the console has started, an exception that cannot even be thrown for want of memory
  // ends with the binding's line for it rather than an abort.
  const std::terminate_handler previous =
      std::set_terminate([] { zelk::FailBinding(zelk::BindFailure::OutOfMemory); });
  const bool report = command.action == zelk::CommandLine::Report;
  // The report never prompts for the library: its standard input is no one's to answer.
  const zelk::RuntimeEntry* runtime = zelk::BindRuntime(/*mayPrompt=*/!report);
  zelk::Console* console = nullptr;
  try {
    console = report ? runtime->openReportConsole() : runtime->openTerminalConsole();
  } catch (const std::bad_alloc&) {
    // Starting the library's console is the last step of loading it.
    zelk::FailBinding(zelk::BindFailure::OutOfMemory);
  }
  std::set_terminate(previous);
  try {
    if (report) zelk::RunReport(*console, command.directory);
    zelk::RunInstaller(*console);
  } catch (const std::exception& escaped) {
    zelk::EndEscapedRun(*console, escaped);
  }
}
