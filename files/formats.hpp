// The definition files' formats and the maintenance report's layout, on the field table: reading
// and writing HEADINGS.SAD, KEY.SAD and CITYNAME.SAD, and printing the report as one job. No
// dialog: each phase runs its guarded steps under the failure handler its caller passes in (a
// device error dialog in the full-screen run; an empty one ends the run at a failure).
#pragma once

#include <string>

#include "console/console.hpp"
#include "definition/field_table.hpp"

namespace zelk {

// The directory of the definition being edited or written: empty at start, then the text typed
// at the edit prompt, then the name of the new directory made by Write. Lives for the run.
struct DefinitionPlace {
  std::string definitionDir;
};

// Why the headings file could not be read, when the reason is known: a name on its path that
// matches two directories differing only in case (Ambiguous), a directory where a write was cut
// off before it was finished (Unfinished), or a headings file that names more fields than a
// definition can have, MaxFields (TooManyFields).
enum class LoadResult { Loaded, NotOpened, Ambiguous, Unfinished, TooManyFields };

// Reads the headings and key files into the table, emptied first. NotOpened (or the reason
// above) when the headings file cannot be opened, TooManyFields when it names more than
// MaxFields (the table is then left empty); every step after the headings file's opening runs
// under `readFailures`.
LoadResult loadDefinition(Console& con, FieldTable& table, const DefinitionPlace& place,
                          const TrapHandler& readFailures);

// Characters of a definition's description, as typed and as stored.
inline constexpr int DescriptionLength = 35;

// Writes CITYNAME.SAD (the description, quoted and padded to DescriptionLength), HEADINGS.SAD
// and KEY.SAD into place.definitionDir, every step under `writeFailures`.
void writeDefinitionFiles(Console& con, const FieldTable& table, const DefinitionPlace& place,
                          const std::string& description, const TrapHandler& writeFailures);

// The maintenance report of the table as one print job, every piece under `printFailures`.
void printReport(Console& con, const FieldTable& table, const TrapHandler& printFailures);

}  // namespace zelk
