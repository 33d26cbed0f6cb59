// Inside the commands: the device error dialog, and the steps of Write and Print, which the
// commands share and their tests run one by one.
#pragma once

#include "console/console.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

// ---- Device errors.
enum class DeviceKind { Disk, Printer };

// The device error dialog ("DISK ERROR:" or "PRINTER ERROR:", "1=RETRY", "2=ABORT PROGRAM");
// for the printer, the spooler's message stands on row 24 meanwhile. Returns on RETRY; ABORT ends
// the run through ExitToLauncher, with exit code 1 when no launcher takes over.
void askRetryOrAbort(Ui& ui, DeviceKind device);
// A trap handler that asks the dialog: RETRY performs the failed step again.
TrapHandler retryOrAbortHandler(Ui& ui, DeviceKind device);

// ---- Definition files.
// Asks for the description and writes the three files into place.definitionDir, every step
// under the disk error dialog.
void recordDefinition(Ui& ui, const FieldTable& table, const DefinitionPlace& place);

// ---- Write.
// Makes the directory place.definitionDir; false after its message when that fails.
bool makeDefinitionDirectory(Ui& ui, const DefinitionPlace& place);
// Offers to pad CTRLFILE.RAD, FILEINDX.RAD and YOURDATA.RAD, then ends the run.
[[noreturn]] void reserveDiskSpace(Ui& ui, const FieldTable& table, const DefinitionPlace& place);

// ---- Print.
// The printer-ready prompt, a key, then printReport under the printer's error dialog.
void printMaintenanceReport(Ui& ui, const FieldTable& table);

}  // namespace zelk
