// The dialog that defines one field, the layout editor's state and the commands that change the
// list of fields, on the field table.
#pragma once

#include "dialogs/dialogs.hpp"
#include "model/model.hpp"

namespace zelk {

// The field definition dialog in the message area. For an existing field (newField false) it
// changes the entry at `position`; for a new entry (newField true, position 0) it fills `entry`.
// Changes indexedCount and dateFormat as the answers ask; for an existing field also bytesUsed.
// An existing field's new length that would take the record past MaxRecordBytes aborts the edit
// with ShowRecordLimitPassed: the field and indexedCount stay as they were.
void defineField(Ui& ui, FieldTable& table, FieldEntry& entry, int position, bool newField);

// What the layout editor does next after a key or a command.
enum class EditorStep { RedrawList, ShowCommandBar, AwaitKey };

// The layout editor's list shows this many fields at a time, one per list row.
inline constexpr int kListRows = 9;

// The layout editor's state; lives for the whole run. The flasher's field is at
// topField + flasherRow, which never exceeds fieldCount while the table holds fields.
struct EditorView {
  int topField = 1;
  int flasherRow = 0;  // 0-8
  bool moveMode = false;
  int moveSource = 0;
  bool commandBarShown = false;
  int flasherPosition() const { return topField + flasherRow; }
};

// The commands that change the list.
EditorStep addField(Ui& ui, FieldTable& table, EditorView& view);
EditorStep deleteField(Ui& ui, FieldTable& table, EditorView& view);
EditorStep insertField(Ui& ui, FieldTable& table, EditorView& view);
EditorStep beginMove(Ui& ui, FieldTable& table, EditorView& view);
EditorStep quitWithoutSaving(Ui& ui, FieldTable& table, EditorView& view);  // yes: ends the run
// Defines a new field and appends it when it fits; then the status panel.
EditorStep defineAndAppend(Ui& ui, FieldTable& table, EditorView& view);
// Puts the field picked up by Move at the flasher's position.
void placeMovedField(FieldTable& table, const EditorView& view);

}  // namespace zelk
