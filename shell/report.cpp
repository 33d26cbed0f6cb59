// The maintenance report without the full-screen run: the definition loader and the report of
// Print, on whatever console the program was given.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/formats.hpp"
#include "shell/shell.hpp"

namespace zelk {

void RunReport(Console& console, const std::string& directory) {
  // Without a keyboard no dialog could be answered: once the headings file is open, a failure
  // ends the run with the line that names it, as a failure where no handler is armed does.
  const TrapHandler endTheRun;
  FieldTable table;
  const DefinitionPlace place{directory};
  const LoadResult result = loadDefinition(console, table, place, endTheRun);
  if (result != LoadResult::Loaded) {
    std::fprintf(stderr, "zelk-install: no definition in '%s': %s\n", directory.c_str(),
                 whyNotLoaded(result).c_str());
    console.endProgram(1);
    std::abort();
  }
  printReport(console, table, endTheRun);
  console.endProgram(0);
  std::abort();  // endProgram does not return; the call through the interface hides that
}

}  // namespace zelk
