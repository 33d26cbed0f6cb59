// The layout editor's commands that change the list of fields (Add, Delete, Insert, Move), Quit,
// the placing of a moved field and the status panel shown after every change of the field count.
#include <algorithm>
#include <cstdint>
#include <string>

#include "console/console.hpp"
#include "definition/definition.hpp"
#include "definition/definition_internal.hpp"
#include "dialogs/dialogs.hpp"
#include "model/model.hpp"

namespace zelk {

namespace {

constexpr int kFullColumn = 24;
constexpr int kTooLongColumn = 12;
constexpr int kPressKeyColumn = 28;
constexpr int kFieldsRow = 10;
constexpr int kBytesRow = 16;

// A question about a position: "DELETE FIELD" and 5 read "DELETE FIELD 5?".
std::string positionQuestion(const Ui& ui, const std::string& text, int position) {
  return text + ui.con.numberText(position) + "?";
}

// The message at the given column of row 23, alone in the message area, in TextColour; written
// as a whole line (ending it) when `wholeLine`. The cursor rests on it while it stands.
void showMessage(Ui& ui, int column, const std::string& text, bool wholeLine = false) {
  ClearMessageArea(ui);
  ui.con.setColour(ui.textColour, 0);
  if (!wholeLine) {
    WriteMessage(ui, kMessageRow, column, text);
    return;
  }
  ui.con.locate(kMessageRow, column);
  ui.con.writeLine(text);
  ui.con.locate(kMessageRow, column);
}

// Add and Insert on a table that cannot take one more field. With 200 fields the message stays
// until the next key. With the serials used up there is no message of its own: the bell sounds
// and the answered question is cleared away, so that no question seems to wait for an answer.
// Returns false when the table takes a new field.
bool refusedNewField(Ui& ui, const FieldTable& table) {
  if (table.isFull()) {
    ui.con.beep();
    showMessage(ui, kFullColumn, "DATAFILE NOW FULL AT 200 FILEDS.");
    MessagePause(ui);
    return true;
  }
  if (!table.serialsLeft()) {
    ui.con.beep();
    ClearMessageArea(ui);
    return true;
  }
  return false;
}

// Runs the dialog on a cleared new entry. Returns the entry when its length fits the record;
// otherwise shows why it is dropped and takes back the index the dialog counted for it. A date
// format chosen meanwhile stays chosen.
bool defineNewEntry(Ui& ui, FieldTable& table, FieldEntry& entry) {
  entry = FieldEntry{};
  const std::int64_t indexedBefore = table.indexedCount;
  defineField(ui, table, entry, 0, true);
  if (table.fitsLength(entry.length)) return true;
  ShowRecordLimitPassed(ui);
  table.indexedCount = indexedBefore;
  return false;
}

}  // namespace

void ShowRecordLimitPassed(Ui& ui) {
  showMessage(ui, kTooLongColumn, "MAXIMUM FILE LENGTH OF 10 KBYTES EXCEEDED - FIELD ABORTED!",
              true);
  ui.con.beep();
  MessagePause(ui);
}

void ShowStatusPanel(Ui& ui, const FieldTable& table) {
  Console& con = ui.con;
  ClearMessageArea(ui);
  ClearWorkArea(ui);
  con.setColour(ui.textColour, 0);
  const StatusPanelLines lines = statusPanelLines(table);
  CentreTexts(ui, kFieldsRow, lines.fields.first, lines.fields.second);
  CentreTexts(ui, kBytesRow, lines.bytes.first, lines.bytes.second);
  WriteMessage(ui, kMessageRow, kPressKeyColumn, "PRESS ANY KEY TO CONTINUE");
  WaitForKey(ui);
}

// Requires: the table is not full and has a serial left (addField tests both; the first field of
// a new definition always has them).
EditorStep defineAndAppend(Ui& ui, FieldTable& table, EditorView& view) {
  FieldEntry entry;
  if (defineNewEntry(ui, table, entry)) table.append(entry);
  // The window ends with the last field; the flasher keeps its row, which stays on a field
  // because a full window has nine and a shorter list starts at field 1.
  view.topField = std::max(1, table.fieldCount() - (kListRows - 1));
  ShowStatusPanel(ui, table);
  return EditorStep::RedrawList;
}

EditorStep addField(Ui& ui, FieldTable& table, EditorView& view) {
  if (!AskYesNo(ui, "ADD A FIELD TO THE FILE?")) return EditorStep::ShowCommandBar;
  if (refusedNewField(ui, table)) return EditorStep::AwaitKey;
  return defineAndAppend(ui, table, view);
}

// Requires: the table holds a field (the editor refuses Delete on an empty table).
EditorStep deleteField(Ui& ui, FieldTable& table, EditorView& view) {
  const int position = view.flasherPosition();
  if (!AskYesNo(ui, positionQuestion(ui, "DELETE FIELD", position))) {
    return EditorStep::ShowCommandBar;
  }
  if (table.fieldCount() <= 1) {
    ui.con.beep();
    return EditorStep::ShowCommandBar;
  }
  table.removeAt(position);
  // Only a delete of the last field leaves the flasher past the end; the window then ends with
  // the new last field. Otherwise the flasher stays on the field that moved up.
  const int count = table.fieldCount();
  if (view.flasherPosition() > count) view.topField = count - (kListRows - 1);
  if (view.topField < 1) view.topField = 1;
  if (view.flasherRow > count - 1) view.flasherRow = count - 1;
  ShowStatusPanel(ui, table);
  return EditorStep::RedrawList;
}

// Requires: the table holds a field (the editor refuses Insert on an empty table).
EditorStep insertField(Ui& ui, FieldTable& table, EditorView& view) {
  ClearMessageArea(ui);
  const int position = view.flasherPosition();
  if (!AskYesNo(ui, positionQuestion(ui, "INSERT A FIELD IN POSITION", position))) {
    return EditorStep::ShowCommandBar;
  }
  if (refusedNewField(ui, table)) return EditorStep::AwaitKey;
  FieldEntry entry;
  // The view stays: the flasher now stands on the new field.
  if (defineNewEntry(ui, table, entry)) table.insertAt(position, entry);
  ShowStatusPanel(ui, table);
  return EditorStep::RedrawList;
}

// Requires: the table holds a field (the editor refuses Move on an empty table).
EditorStep beginMove(Ui& ui, FieldTable& /*table*/, EditorView& view) {
  view.moveSource = view.flasherPosition();
  if (AskYesNo(ui, positionQuestion(ui, "MOVE FIELD IN POSITION", view.moveSource))) {
    view.moveMode = true;
  }
  return EditorStep::ShowCommandBar;
}

void placeMovedField(FieldTable& table, const EditorView& view) {
  table.move(view.moveSource, view.flasherPosition());
}

EditorStep quitWithoutSaving(Ui& ui, FieldTable& /*table*/, EditorView& /*view*/) {
  if (AskYesNo(ui, "QUIT THIS FILE WITHOUT SAVING?")) ExitToLauncher(ui);
  return EditorStep::ShowCommandBar;
}

}  // namespace zelk
