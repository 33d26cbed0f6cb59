// The maintenance report without the full-screen run: the definition loader and the report of
// Print, on whatever console the program was given.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/files.hpp"
#include "shell/shell.hpp"

namespace zelk {

void RunReport(Console& console, const std::string& directory) {
  Ui ui(console);
  FieldTable table;
  const DefinitionPlace place{directory};
  const LoadResult loaded = loadDefinition(ui, table, place);
  if (loaded != LoadResult::Loaded) {
    const std::string why = loaded == LoadResult::TooManyFields
                                ? "has more than " + std::to_string(MaxFields) + " fields"
                                : "cannot be opened";
    std::fprintf(stderr, "zelk-install: no definition in '%s': HEADINGS.SAD %s\n",
                 directory.c_str(), why.c_str());
    console.endProgram(1);
    std::abort();
  }
  printReport(ui, table);
  console.endProgram(0);
  std::abort();  // endProgram does not return; the call through the interface hides that
}

}  // namespace zelk
