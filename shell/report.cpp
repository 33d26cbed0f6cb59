// The maintenance report without the full-screen run: the definition loader and the report of
// Print, on whatever console the program was given.
#include <cstdio>
#include <cstdlib>

#include "files/files.hpp"
#include "shell/shell.hpp"

namespace zelk {

void RunReport(Console& console, const std::string& directory) {
  Ui ui(console);
  FieldTable table;
  const DefinitionPlace place{directory};
  if (loadDefinition(ui, table, place) == LoadResult::NotOpened) {
    std::fprintf(stderr, "zelk-install: no definition in '%s': HEADINGS.SAD cannot be opened\n",
                 directory.c_str());
    console.endProgram(1);
    std::abort();
  }
  printReport(ui, table);
  console.endProgram(0);
  std::abort();  // endProgram does not return; the call through the interface hides that
}

}  // namespace zelk
