// The Write command: a new directory for the definition, the definition files, and on request the
// datafile's record files padded with empty records. The run ends once the definition is written.
#include <cmath>
#include <string>

#include "commands/commands.hpp"
#include "commands/commands_internal.hpp"
#include "console/console.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

namespace {

// Where the directory phase continues when the directory cannot be made: its message, then the
// prompt again.
enum class DirectoryPlace { Prompt };

void writeInstructions(Ui& ui) {
  Console& con = ui.con;
  ClearWorkArea(ui);
  con.setColour(ui.textColour);
  con.locate(7, 8);
  con.write("IF YOU LOADED FROM A FLOPY REMOVE THE PROGRAM DISK,  AND PLACE THE");
  con.locate(10, 8);
  con.write("DISK TO HOLD THE NEW DATAFILE IN THE SAME DRIVE.  A DIRECTORY WILL");
  con.locate(13, 8);
  con.write("BE MADE TO HOLD THE NEW DATAFILE. THE USER SUPPLIES A NAME FOR IT.");
  con.locate(16, 8);
  con.write("EXAMPLES OF VALID DIRECTORY NAMES:  INVNTORY   CUSTOMRS   EMPLFILE");
}

// The number of records to reserve, 1-32000; 0 when the user declined.
long askRecordCount(Ui& ui) {
  Console& con = ui.con;
  for (;;) {
    ClearWorkArea(ui);
    ClearMessageArea(ui);
    con.setColour(ui.textColour);
    con.locate(13, 18);
    con.write("DISK SPACE FOR THE FILE CAN BE RESERVED NOW");
    if (!AskYesNo(ui, "RESERVE DISK SPACE NOW?")) return 0;

    ClearMessageArea(ui);
    con.locate(kMessageRow, 19);
    con.write("ENTER NUMBER OF RECORDS FOR FILE:  ");
    const std::string entry = EnterText(ui, 5, ui.textColour, EntryKind::Number);
    const auto value = static_cast<float>(con.numberValue(entry));
    if (value >= 1.0F && value <= static_cast<float>(MaxReservedRecords)) {
      // Halfway values go away from zero: 1.5 reserves 2 records.
      return std::lround(value);
    }
    ClearMessageArea(ui);
    con.beep();
    WriteMessage(ui, kMessageRow, 25, "LEGAL ENTRIES ARE: 1 - 32,000");
    MessagePause(ui);
  }
}

}  // namespace

EditorStep writeCommand(Ui& ui, FieldTable& table, EditorView& /*view*/, DefinitionPlace& place) {
  Console& con = ui.con;
  if (!AskYesNo(ui, "RECORD THE DATAFILE TO DISK?")) return EditorStep::ShowCommandBar;

  writeInstructions(ui);
  for (;;) {
    ClearMessageArea(ui);
    con.setColour(ui.textColour);
    con.locate(kMessageRow, 24);
    con.write("ENTER DIRECTORY NAME: ");
    const std::string name = EnterText(ui, 8, ui.textColour, EntryKind::Text, std::nullopt,
                                       /*escapeEndsEmpty=*/true);
    // No name is the way back to the editor, for a user who cannot make a directory here: the
    // list replaces the instructions and nothing is made.
    if (name.empty()) return EditorStep::RedrawList;
    place.definitionDir = name;
    if (makeDefinitionDirectory(ui, place)) break;
  }
  recordDefinition(ui, table, place);
  reserveDiskSpace(ui, table, place);
}

bool makeDefinitionDirectory(Ui& ui, const DefinitionPlace& place) {
  Console& con = ui.con;
  bool made = false;
  if (isPlainDirectoryName(place.definitionDir)) {
    // The phase's own handler: a failure means a bad or taken name, so the prompt comes again.
    const TrapScope making(con, [] { resumeAt(DirectoryPlace::Prompt); });
    try {
      guardedStep(con, [&] { con.makeDirectory(place.definitionDir); });
      made = true;
    } catch (const ResumeAt<DirectoryPlace>&) {
    }
  }
  if (made) return true;
  ClearMessageArea(ui);
  WriteMessage(ui, kMessageRow, 16, "ILLEGAL DIRECTORY NAME OR DISK ERROR,  TRY AGAIN.");
  MessagePause(ui);
  return false;
}

void reserveDiskSpace(Ui& ui, const FieldTable& table, const DefinitionPlace& place) {
  Console& con = ui.con;
  // Every step runs under the disk error dialog; the end of the run has its own.
  const TrapHandler diskErrors = retryOrAbortHandler(ui, DeviceKind::Disk);
  const long records = askRecordCount(ui);
  if (records != 0) {
    ClearWorkArea(ui);
    ClearMessageArea(ui);
    WriteMessage(ui, kMessageRow, 33, "PLEASE WAIT....");

    padRecordFiles(con, table, place, records, diskErrors, [&](RecordFile file) {
      // Each file's message, centred on row 13 of the work area; the cursor rests on it.
      if (file != RecordFile::Control) ClearWorkArea(ui);
      switch (file) {
        case RecordFile::Control:
          CentreMessage(ui, 13, "PADDING THE NEW CONTROL ", "FILE");
          break;
        case RecordFile::Index:
          CentreMessage(ui, 13, "PADDING THE NEW INDEX ", "FILE");
          break;
        case RecordFile::Main:
          CentreMessage(ui, 13, "PADDING THE NEW MAIN ", "FILE");
          break;
      }
    });
  }
  // START runs only once the new directory, with the names of all its files, is on the disk and
  // while it still holds the datafile under its name.
  confirmMadeDirectory(con, diskErrors);
  ExitToLauncher(ui);
}

}  // namespace zelk
