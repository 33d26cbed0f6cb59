// The Write command: a new directory for the definition, the definition files, and on request the
// datafile's record files padded with empty records. The run ends once the definition is written.
#include <cmath>
#include <string>
#include <vector>

#include "files/files.hpp"

namespace zelk {

namespace {

constexpr int kRecordChannel = 5;
constexpr int MaxReservedRecords = 32000;
constexpr int kLongestRecord = 32767;  // what a record channel can take

// Where the directory phase continues when the directory cannot be made: its message, then the
// prompt again.
enum class DirectoryPlace { Prompt };

// A name the directory prompt can never accept: it must name one new entry below the current
// directory, never a path, a drive, the directory itself or its parent.
bool isRefusedDirectoryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return true;
  return name.find_first_of("/\\:") != std::string::npos;
}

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

// The record file's name inside the new directory.
std::string recordFileName(const DefinitionPlace& place, const char* name) {
  return place.definitionDir + "\\" + name;
}

// One record file, created and filled with `records` copies of one record. The record's layout
// and contents are set by `fill` on the open channel. Every step is guarded: a failed step is
// performed again on RETRY, and padding goes on from there.
template <class Fill>
void padFile(Console& con, const std::string& name, int recordLength, long records, Fill&& fill) {
  guardedStep(con, [&] { con.openFile(name, FileMode::Records, kRecordChannel, recordLength); });
  guardedStep(con, [&] { fill(); });
  for (long record = 1; record <= records; ++record) {
    guardedStep(con, [&] { con.putRecord(kRecordChannel, record); });
  }
  guardedStep(con, [&] { con.closeFile(kRecordChannel); });
}

// The record length of the datafile: the lengths of the fields at positions 1 to fieldCount.
int recordLengthOf(const FieldTable& table) {
  int total = 0;
  for (int position = 1; position <= table.fieldCount(); ++position) {
    total += table.entryAt(position).length;
  }
  return total;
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
    con.locate(kMessageRow, 25);
    con.write("LEGAL ENTRIES ARE: 1 - 32,000");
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
  if (!isRefusedDirectoryName(place.definitionDir)) {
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
  con.locate(kMessageRow, 16);
  con.write("ILLEGAL DIRECTORY NAME OR DISK ERROR,  TRY AGAIN.");
  MessagePause(ui);
  return false;
}

void reserveDiskSpace(Ui& ui, const FieldTable& table, const DefinitionPlace& place) {
  Console& con = ui.con;
  const long records = askRecordCount(ui);
  if (records == 0) ExitToLauncher(ui);

  ClearWorkArea(ui);
  ClearMessageArea(ui);
  con.locate(kMessageRow, 33);
  con.write("PLEASE WAIT....");

  // The disk error dialog guards every step from here to the end of the run.
  const TrapScope padding(con, retryOrAbortHandler(ui, DeviceKind::Disk));

  // A record length no record channel takes would fail at the main file's opening, after the
  // other files were padded; it fails here instead, before any record file exists.
  const int recordLength = recordLengthOf(table);
  guardedStep(con, [&] {
    if (recordLength < 1 || recordLength > kLongestRecord) {
      throw DeviceFailure("Bad record length " + std::to_string(recordLength));
    }
  });

  const std::string zero = con.integerBytes(0);

  CentreTexts(ui, 13, "PADDING THE NEW CONTROL ", "FILE");
  padFile(con, recordFileName(place, "CTRLFILE.RAD"), 2, records, [&] {
    con.defineRecord(kRecordChannel, {2});
    con.setFieldRight(kRecordChannel, 1, zero);
  });

  if (table.indexedCount != 0) {
    ClearWorkArea(ui);
    CentreTexts(ui, 13, "PADDING THE NEW INDEX ", "FILE");
    padFile(con, recordFileName(place, "FILEINDX.RAD"), 10, records, [&] {
      con.defineRecord(kRecordChannel, {2, 2, 2, 2, 2});
      for (int field = 1; field <= 5; ++field) con.setFieldRight(kRecordChannel, field, zero);
    });
  }

  ClearWorkArea(ui);
  CentreTexts(ui, 13, "PADDING THE NEW MAIN ", "FILE");
  padFile(con, recordFileName(place, "YOURDATA.RAD"), recordLength, records, [&] {
    con.defineRecord(kRecordChannel, {recordLength});
    con.setFieldLeft(kRecordChannel, 1, std::string(static_cast<std::size_t>(recordLength), ' '));
  });

  ExitToLauncher(ui);
}

}  // namespace zelk
