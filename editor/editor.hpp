// The field layout editor: the list of fields nine at a time, the flasher, the command bar and
// the key loop that dispatches to the commands; and the start of a new definition, which fills
// the table and hands over to the editor.
#pragma once

#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

// Runs the editor from `first` and never returns: the run ends through a command (Quit, Write)
// or a device failure, or, under test, when the console throws.
// Requires: the view within the list: topField <= max(1, fieldCount - 8), and the flasher on an
// existing field while the table holds one (topField 1 and flasherRow 0 while it holds none).
// `place` names the directory Write makes; it lives for the run.
[[noreturn]] void EditorLoop(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place,
                             EditorStep first = EditorStep::RedrawList);

// Main menu choice 1: asks whether KORAPOST will use the datafile, fills the table from the
// preset list or lets the user define field 1, and enters the editor.
// Requires: the table is empty.
[[noreturn]] void startNewDefinition(Ui& ui, FieldTable& table, EditorView& view,
                                     DefinitionPlace& place);

}  // namespace zelk
