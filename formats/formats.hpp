// The definition files' formats and the maintenance report's layout, on the field table: reading
// and writing HEADINGS.SAD, KEY.SAD and CITYNAME.SAD, and printing the report as one job. No
// dialog: each phase runs its guarded steps under the failure handler its caller passes in (a
// device error dialog in the full-screen run; an empty one ends the run at a failure).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "model/model.hpp"

namespace zelk {

// The directory of the definition being edited or written: empty at start, then the text typed
// at the edit prompt, then the name of the new directory made by Write. Lives for the run.
struct DefinitionPlace {
  std::string definitionDir;

  // The path of one of the definition's files in that directory ("KEY.SAD").
  std::string fileIn(std::string_view name) const {
    return definitionDir + "\\" + std::string(name);
  }
};

// Why the definition could not be read, when the reason is known: a name on its path that
// matches two directories differing only in case (Ambiguous), a directory where a write was cut
// off before one of the three files was finished (Unfinished), or a headings file that names more
// fields than a definition can have, MaxFields (TooManyFields).
enum class LoadResult { Loaded, NotOpened, Ambiguous, Unfinished, TooManyFields };

// Told what the loader takes from KEY.SAD as it takes it, for a caller that places what it finds
// on the lines of the file.
class KeyWatch {
 public:
  virtual ~KeyWatch() = default;
  // The first item has told the layout: the older one of three values a field, without serials,
  // or four values a field.
  virtual void layout(bool threeValues) = 0;
  // Each value, in the order of the file: the line it stands on, from 1, its characters as they
  // stand there and the number it is taken as.
  virtual void value(long long line, std::string_view text, int number) = 0;
  // A step of the reading failed, and why; `place`: where the file stood, nothing when it could
  // not be opened. The handler of the phase runs next.
  virtual void failed(const std::string& why, const std::optional<InputPlace>& place) = 0;
};

// Reads the headings and key files into the table, emptied first. Unfinished, before anything is
// read, when one of the three definition files is missing beside the hidden partial file that a
// write cut off leaves (".KEY.SAD.zelk-partial"); NotOpened (or the reason above) when the
// headings file cannot be opened, TooManyFields when it names more than MaxFields (the table is
// then left empty, and the key file is not read); every step after the headings file's opening
// runs under `readFailures`. The watch, when given, is told what is taken from the key file.
LoadResult loadDefinition(Console& con, FieldTable& table, const DefinitionPlace& place,
                          const TrapHandler& readFailures, KeyWatch* watch = nullptr);
// The loader's reading of the key file alone: its values into the fields at positions 1 to
// fieldCount, and the counters from every group of values, also those past the last field. Every
// step runs under the handler armed.
void readKeyFile(Console& con, FieldTable& table, const DefinitionPlace& place, KeyWatch* watch);
// After the key file's reading stopped at a value it refused for its size, the file still open
// where it stopped: the values from that one to the end of its line, each read on as the loader
// reads a value, only to be counted. Its steps are not guarded.
int keyValuesLeftOnLine(Console& con);
// Why a definition was not loaded, as a line of the command line's modes says it ("HEADINGS.SAD
// cannot be opened"). Requires: the result is not Loaded.
std::string whyNotLoaded(LoadResult result);

// Characters of a definition's description, as typed and as stored.
inline constexpr int DescriptionLength = 35;

// Writes CITYNAME.SAD (the description, quoted and padded to DescriptionLength), HEADINGS.SAD
// and KEY.SAD into place.definitionDir, every step under `writeFailures`.
void writeDefinitionFiles(Console& con, const FieldTable& table, const DefinitionPlace& place,
                          const std::string& description, const TrapHandler& writeFailures);

// The description that a line of CITYNAME.SAD holds (the line as read, without its line end): the
// DescriptionLength characters between its two double quotes, trailing blanks removed. Nothing
// when the line is not a double quote, DescriptionLength characters and a double quote.
std::optional<std::string> descriptionOfLine(const std::string& line);

// True when the name can be the new directory of a definition: one new entry of the current
// directory, never a path, a drive, the directory itself or its parent.
bool isPlainDirectoryName(const std::string& name);

// The last step of a run that wrote a definition, before it counts as done: the directory it made
// goes to the disk with the names of all its files, and must then still be under its name, neither
// removed nor moved away (a step under `failures`; performed again, it syncs what is not yet
// synced and looks again, so that the directory put back under its name lets the run finish).
void confirmMadeDirectory(Console& con, const TrapHandler& failures);

// ---- The datafile's record files, padded with empty records when space is reserved.
inline constexpr long MaxReservedRecords = 32000;

enum class RecordFile { Control, Index, Main };  // CTRLFILE.RAD, FILEINDX.RAD, YOURDATA.RAD
const char* recordFileName(RecordFile file);     // "CTRLFILE.RAD"

// Bytes a record: a control record is one 16-bit integer, an index record five; a main record is
// the record length of the datafile, 1 to LongestRecord (what a record channel takes).
inline constexpr int ControlRecordLength = 2;
inline constexpr int IndexRecordLength = 10;
inline constexpr int LongestRecord = 32767;
// The record length of the datafile: the lengths of the fields at positions 1 to fieldCount.
int recordLengthOf(const FieldTable& table);

// Pads the record files in place.definitionDir, which the run made, with `records` empty records
// each (1 to MaxReservedRecords), one record per write: CTRLFILE.RAD (2 zero bytes a record),
// FILEINDX.RAD (10 zero bytes, only when a string field is indexed) and YOURDATA.RAD (the record
// length of blanks), `starting` called before each. Every step runs under `padFailures`; a record
// length that no record channel takes (below 1, above 32767) fails before any file is made.
void padRecordFiles(Console& con, const FieldTable& table, const DefinitionPlace& place,
                    long records, const TrapHandler& padFailures,
                    const std::function<void(RecordFile)>& starting);

// The maintenance report of the table as one print job, every piece under `printFailures`.
void printReport(Console& con, const FieldTable& table, const TrapHandler& printFailures);

}  // namespace zelk
