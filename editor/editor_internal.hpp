// Inside the editor: its steps, which the key loop runs one after the other and the tests run
// alone.
#pragma once

#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

// The editor's steps; each answers the step that follows.
// Clears the work area and draws the rows of the fields from topField.
EditorStep RedrawList(Ui& ui, const FieldTable& table, const EditorView& view);
// Clears the message area and draws the command bar, or the move prompt in move mode.
EditorStep ShowCommandBar(Ui& ui, EditorView& view);
// Shows the flasher, waits for one key and acts on it.
EditorStep AwaitKey(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place);

// Draws list row `listRow` (0-8, screen row 2 * listRow + 3) for the field at topField + listRow,
// on a blank row. A name of more than 28 characters carries the class text and the bytes to the
// screen row below; the row never reaches the frame.
// Requires: topField + listRow <= fieldCount.
void DrawFieldRow(Ui& ui, const FieldTable& table, const EditorView& view, int listRow);

}  // namespace zelk
