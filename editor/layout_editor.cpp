// The field layout editor: list display, flasher, command bar and key dispatch.
#include <algorithm>
#include <string>

#include "commands/commands.hpp"
#include "console/console.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "editor/editor.hpp"
#include "editor/editor_internal.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

namespace {

constexpr int kLastListRow = kListRows - 1;
constexpr int kLabelColumn = 3;
constexpr int kNameColumn = 12;
constexpr int kClassColumn = 40;
constexpr int kBytesColumn = 67;
// Row text stops short of the right-hand frame.
constexpr int kLastTextColumn = kColumns - 1;
constexpr int kNameRoom = kLastTextColumn - kNameColumn + 1;

constexpr int kBarColumn = 15;
constexpr int kMovePromptColumn = 12;
constexpr int kBarColour = 6;       // brown
constexpr int kFlasherColour = 25;  // blinking light blue

int screenRowOf(int listRow) {
  return 2 * listRow + 3;
}

// The class text of a list row, from column 40. The numbers in it are printed numbers.
void writeClassText(Console& con, const FieldEntry& field) {
  if (field.dataClass == Date) {
    con.write("DATE:   ");
    con.write(field.detail == MonthDayYear ? "MM/DD/YY" : "DD/MM/YY");
  } else if (field.dataClass == String) {
    con.write("STRING:  ");
    switch (field.detail) {
      case NotIndexed:
        con.write("NOT INDEXED");
        break;
      case Unique:
        con.write("INDEXED UNIQUE");
        break;
      case NonUnique:
        con.write("INDEXED");
        break;
      case CrossIndex:
        con.write("CROSS-INDEXED");
        break;
      default:
        break;  // only a corrupt definition holds another index type: no index shown
    }
  } else if (field.dataClass > Numeric) {
    con.write("NUMERIC: ");
    con.write("DOLLAR FMT");
  } else {
    con.write("NUMERIC: ");
    if (field.detail < NoDecimalLimit) {
      con.writeNumber(field.detail);
      con.write("DECIMALS");
    }
  }
}

// The printed number, cut where it would reach the frame (only a 5-digit length loses its
// trailing blank).
void writeNumberBeforeFrame(Console& con, int value) {
  const std::string item = con.numberText(value) + " ";
  const int room = kLastTextColumn - con.cursorColumn() + 1;
  con.write(item.substr(0, static_cast<std::size_t>(std::max(room, 0))));
}

// The label "#" and the printed position at column 3 of the list row, in the current colours.
void writeLabel(Console& con, int listRow, int position) {
  con.locate(screenRowOf(listRow), kLabelColumn);
  con.write("#");
  con.writeNumber(position);
}

// A field whose row spills onto the screen row below it.
bool spills(const FieldEntry& field) {
  return kNameColumn + std::min(static_cast<int>(field.name.size()), kNameRoom) > kClassColumn;
}

bool hasFields(const FieldTable& table) {
  return table.fieldCount() > 0;
}

// ---- Cursor keys.

EditorStep moveDown(Ui& ui, const FieldTable& table, EditorView& view) {
  if (view.flasherPosition() >= table.fieldCount()) {
    ui.con.beep();
  } else if (view.flasherRow < kLastListRow) {
    ++view.flasherRow;
  } else {
    const bool leavingSpills = spills(table.entryAt(view.topField));
    ++view.topField;
    ScrollWorkAreaUp(ui);
    // The second screen row of a field that scrolled out would otherwise stay above the list.
    if (leavingSpills) ClearRow(ui, screenRowOf(0) - 1);
    DrawFieldRow(ui, table, view, kLastListRow);
  }
  return EditorStep::AwaitKey;
}

EditorStep moveUp(Ui& ui, const FieldTable& table, EditorView& view) {
  if (!hasFields(table) || (view.flasherRow == 0 && view.topField == 1)) {
    ui.con.beep();
  } else if (view.flasherRow > 0) {
    --view.flasherRow;
  } else {
    --view.topField;
    ScrollWorkAreaDown(ui);
    DrawFieldRow(ui, table, view, 0);
  }
  return EditorStep::AwaitKey;
}

EditorStep cursorKey(Ui& ui, const FieldTable& table, EditorView& view, int scanCode) {
  const int lastTop = table.fieldCount() - kLastListRow;
  switch (scanCode) {
    case scan::kHome:
      view.topField = 1;
      return EditorStep::RedrawList;
    case scan::kEnd:
      view.topField = std::max(lastTop, 1);
      return EditorStep::RedrawList;
    case scan::kPageUp:
      view.topField = std::max(view.topField - kListRows, 1);
      return EditorStep::RedrawList;
    case scan::kPageDown:
      view.topField = std::max(std::min(view.topField + kListRows, lastTop), 1);
      return EditorStep::RedrawList;
    case scan::kDown:
      return moveDown(ui, table, view);
    case scan::kUp:
      return moveUp(ui, table, view);
    default:
      ui.con.beep();
      return EditorStep::AwaitKey;
  }
}

// ---- Command keys.

char upper(char ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

EditorStep moveModeKey(Ui& ui, FieldTable& table, EditorView& view, char key) {
  if (key != kReturn) {
    ui.con.beep();
    return EditorStep::ShowCommandBar;
  }
  placeMovedField(table, view);
  view.moveMode = false;
  return EditorStep::RedrawList;
}

EditorStep commandKey(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place,
                      char key) {
  if (view.moveMode) return moveModeKey(ui, table, view, key);

  // Commands that work on the field under the flasher need one; the others also serve an
  // empty definition.
  const bool needsField =
      key == kReturn || upper(key) == 'D' || upper(key) == 'M' || upper(key) == 'I';
  if (needsField && !hasFields(table)) {
    ui.con.beep();
    return EditorStep::AwaitKey;
  }
  if (key == kReturn) {
    const int position = view.flasherPosition();
    defineField(ui, table, table.entryAt(position), position, false);
    return EditorStep::RedrawList;
  }
  switch (upper(key)) {
    case 'P':
      return printCommand(ui, table, view);
    case 'W':
      return writeCommand(ui, table, view, place);
    case 'A':
      return addField(ui, table, view);
    case 'D':
      return deleteField(ui, table, view);
    case 'M':
      return beginMove(ui, table, view);
    case 'I':
      return insertField(ui, table, view);
    case 'Q':
      return quitWithoutSaving(ui, table, view);
    case 'H':
      ShowHelp(ui);
      return EditorStep::RedrawList;
    default:
      ui.con.beep();
      return EditorStep::AwaitKey;
  }
}

}  // namespace

void DrawFieldRow(Ui& ui, const FieldTable& table, const EditorView& view, int listRow) {
  Console& con = ui.con;
  const int position = view.topField + listRow;
  const FieldEntry& field = table.entryAt(position);
  con.setColour(ui.textColour, 0);
  writeLabel(con, listRow, position);
  con.tabTo(kNameColumn);
  con.write(field.name.substr(0, static_cast<std::size_t>(kNameRoom)));
  if (con.cursorColumn() > kClassColumn) {
    // Past column 40 the class text goes to column 40 of the row below; moving there, rather
    // than tabbing with blanks from column 1, leaves the frame alone.
    con.locate(con.cursorRow() + 1, kClassColumn);
  } else {
    con.tabTo(kClassColumn);
  }
  writeClassText(con, field);
  con.locateColumn(kBytesColumn);
  con.write(" BYTES:");
  writeNumberBeforeFrame(con, field.length);
}

EditorStep RedrawList(Ui& ui, const FieldTable& table, const EditorView& view) {
  ClearWorkArea(ui);
  for (int listRow = 0; listRow < kListRows; ++listRow) {
    if (view.topField + listRow <= table.fieldCount()) DrawFieldRow(ui, table, view, listRow);
  }
  return view.commandBarShown ? EditorStep::AwaitKey : EditorStep::ShowCommandBar;
}

EditorStep ShowCommandBar(Ui& ui, EditorView& view) {
  Console& con = ui.con;
  ClearMessageArea(ui);
  con.setColour(kBarColour, 0);
  view.commandBarShown = true;
  if (view.moveMode) {
    con.locate(kMessageRow, kMovePromptColumn);
    con.write("LOCATE THE FLASHER AND PRESS RETURN TO PLACE MOVE FIELD");
  } else {
    con.locate(kMessageRow, kBarColumn);
    con.write("Add  Delete  Insert  Move  Print  Write  Quit  Help");
  }
  con.setColour(ui.textColour, 0);
  return EditorStep::AwaitKey;
}

EditorStep AwaitKey(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place) {
  Console& con = ui.con;
  // An empty definition has no field for the flasher to name.
  const bool flasherShown = hasFields(table);
  if (flasherShown) {
    con.setColour(kFlasherColour, 0);
    writeLabel(con, view.flasherRow, view.flasherPosition());
    con.endLine();
  }
  // The hidden cursor rests on the name of the field under the flasher, or on the command bar
  // while there is no field.
  const std::string key = flasherShown ? WaitForKeyOn(ui, screenRowOf(view.flasherRow), kNameColumn)
                                       : WaitForKeyOn(ui, kMessageRow, kBarColumn);
  con.setColour(ui.textColour, 0);

  if (key.size() >= 2 && key[0] == '\0') {
    if (flasherShown) writeLabel(con, view.flasherRow, view.flasherPosition());
    return cursorKey(ui, table, view, static_cast<unsigned char>(key[1]));
  }
  // The one place that clears the flag: the key is taken, and whatever the command writes into
  // the message area, a redrawn list shows the command bar again.
  view.commandBarShown = false;
  return commandKey(ui, table, view, place, key[0]);
}

void EditorLoop(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place,
                EditorStep first) {
  EditorStep step = first;
  for (;;) {
    switch (step) {
      case EditorStep::RedrawList:
        step = RedrawList(ui, table, view);
        break;
      case EditorStep::ShowCommandBar:
        step = ShowCommandBar(ui, view);
        break;
      case EditorStep::AwaitKey:
        step = AwaitKey(ui, table, view, place);
        break;
    }
  }
}

}  // namespace zelk
