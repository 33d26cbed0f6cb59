// The dialogs of the definition files (the directory to edit, the description), the Write and
// Print commands with the datafile's record files, and the device error dialog, on the formats.
#pragma once

#include "definition/definition.hpp"
#include "files/formats.hpp"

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
// Main menu choice 2: asks for the directory and loads its definition, every step after the
// headings file's opening under the disk error dialog. True when the table is loaded (the
// caller enters the editor); false after the message that says why it was not (the invalid-path
// message for a headings file that names too many fields; the main menu comes again, with the
// table empty).
bool openExistingDefinition(Ui& ui, FieldTable& table, DefinitionPlace& place);
// Asks for the description and writes the three files into place.definitionDir, every step
// under the disk error dialog.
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
// The printer-ready prompt, a key, then printReport under the printer's error dialog.
void printMaintenanceReport(Ui& ui, const FieldTable& table);

}  // namespace zelk
