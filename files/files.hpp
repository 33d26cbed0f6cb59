// The definition files, the Write and Print commands with the datafile's record files and the
// maintenance report, and the device error dialog.
#pragma once

#include <string>

#include "definition/definition.hpp"

namespace zelk {

// ---- Device errors.
enum class DeviceKind { Disk, Printer };

// The device error dialog ("DISK ERROR:" or "PRINTER ERROR:", "1=RETRY", "2=ABORT PROGRAM");
// for the printer, the spooler's message stands on row 24 meanwhile. Returns on RETRY; ABORT ends
// the run through ExitToLauncher, with exit code 1 when no launcher takes over.
void askRetryOrAbort(Ui& ui, DeviceKind device);
// A trap handler that asks the dialog: RETRY performs the failed step again.
TrapHandler retryOrAbortHandler(Ui& ui, DeviceKind device);

// ---- Definition files: HEADINGS.SAD, KEY.SAD and CITYNAME.SAD in one directory.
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

// Main menu choice 2: asks for the directory and loads its definition. True when the table is
// loaded (the caller enters the editor); false after the message that says why it was not (the
// invalid-path message for a headings file that names too many fields; the main menu comes
// again, with the table empty).
bool openExistingDefinition(Ui& ui, FieldTable& table, DefinitionPlace& place);
// Reads the headings and key files into the empty table. NotOpened (or the reason above) when
// the headings file cannot be opened, TooManyFields when it names more than MaxFields (the table
// is then left empty); later failures go to the disk error dialog (retried, or the run ends).
LoadResult loadDefinition(Ui& ui, FieldTable& table, const DefinitionPlace& place);
// Asks for the description and writes the three files into place.definitionDir. From the
// description file on, every step runs under the disk error dialog.
void recordDefinition(Ui& ui, const FieldTable& table, const DefinitionPlace& place);

// ---- Write: a new directory, the definition files, and optionally the record files.
// "2=NO" returns ShowCommandBar; no directory name (Return on an empty field, or Escape on one)
// returns RedrawList; otherwise the run ends once the definition is written.
EditorStep writeCommand(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place);
// Makes the directory place.definitionDir; false after its message when that fails.
bool makeDefinitionDirectory(Ui& ui, const DefinitionPlace& place);
// Offers to pad CTRLFILE.RAD, FILEINDX.RAD and YOURDATA.RAD, then ends the run.
[[noreturn]] void reserveDiskSpace(Ui& ui, const FieldTable& table, const DefinitionPlace& place);

// ---- Print: the maintenance report on the printer.
EditorStep printCommand(Ui& ui, FieldTable& table, EditorView& view);  // always ShowCommandBar
// The printer-ready prompt, a key, then printReport.
void printMaintenanceReport(Ui& ui, const FieldTable& table);
// The report of the table as one print job, every piece under the printer's error dialog.
void printReport(Ui& ui, const FieldTable& table);

}  // namespace zelk
