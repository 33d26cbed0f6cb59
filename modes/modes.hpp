// The modes of the command line that run without the full-screen run: the maintenance report
// and definitions as data. Each runs on the console it is given and ends the program, but
// CheckJson, which needs no console.
#pragma once

#include <string>
#include <vector>

#include "console/console.hpp"

namespace zelk {

// Loads the definition stored in the directory and prints its maintenance report as Print does,
// then ends the program with exit code 0. A directory whose headings file cannot be opened ends
// it with one line on standard error and exit code 1, nothing printed; any later failure ends it
// through the console's failure path (its line, exit code 1), as no dialog could be answered.
[[noreturn]] void RunReport(Console& console, const std::string& directory);

// ---- Definitions as data, without the full-screen run; each ends the program.

// Reads the definition stored in each directory, in turn, as Open reads it, with its
// description, and writes a line "DIR/FILE:LINE: what" on standard output (the console's printer)
// for each problem found: whatever the dialogs could not have given, key lines that do not pair
// with the names, and lines that cannot be read. Exit code 0 when there is none, 1 otherwise. A
// key file in the older three-value layout is noted on standard error. A directory whose
// headings file cannot be opened gets one line on standard error, as for RunReport, and makes
// the exit code 1; the next directory is checked all the same.
[[noreturn]] void RunCheck(Console& console, const std::vector<std::string>& directories);

// Writes the definition stored in the directory, with its description, as JSON on standard
// output (the console's printer); exit code 0. A definition that cannot be loaded ends it as for
// RunReport; a description line not in its form, or values that the JSON form has no place for,
// with a line on standard error for each and exit code 1.
[[noreturn]] void RunExport(Console& console, const std::string& directory);

// A new definition from its JSON form: `from` names the file that holds it ("-": standard
// input), `directory` the new directory, `records` the records to reserve (0: none, else 1 to
// MaxReservedRecords).
struct CreateRequest {
  std::string directory;
  std::string from;
  long records = 0;
};
// Reads the JSON, makes the directory and writes the definition files into it as Write does, and
// pads the record files when records are asked for; exit code 0. A definition or directory that
// is refused ends it with one line on standard error for each problem, "zelk-install:
// FILE:LINE:COLUMN: what", and exit code 1, nothing made; a failure while the files are written
// removes what the run made, and ends it with a line that says why and exit code 1.
[[noreturn]] void RunCreate(Console& console, const CreateRequest& request);

// Reads the JSON in the file ("-": standard input) and makes every check of it that RunCreate
// makes before it makes the directory, and nothing else: no console, no file made. Answers the
// exit code: 0 with nothing written when it is accepted, else 1 after RunCreate's lines for it on
// standard error.
int CheckJson(const std::string& from);

}  // namespace zelk
