// The maintenance report without the full-screen run: the definition loader and the report of
// Print, on whatever console the program was given.
#include <string>

#include "console/console.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "modes/data_internal.hpp"
#include "modes/modes.hpp"

namespace zelk {

void RunReport(Console& console, const std::string& directory) {
  // Without a keyboard no dialog could be answered: a failure ends the run with the line that
  // names it, the file and line of the definition where the loader stopped.
  FieldTable table;
  data::loadWholeDefinition(console, table, DefinitionPlace{directory});
  data::performOrEnd(console, [&] { printReport(console, table, passFailureOn()); });
  data::endRun(console, 0);
}

}  // namespace zelk
