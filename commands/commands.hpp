// The commands on the definition files: Open's prompt for the directory to edit, and the Write
// and Print commands of the layout editor, with their dialogs, on the formats.
#pragma once

#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

// ---- Definition files: HEADINGS.SAD, KEY.SAD and CITYNAME.SAD in one directory.
// Main menu choice 2: asks for the directory and loads its definition, every step after the
// headings file's opening under the disk error dialog. True when the table is loaded (the
// caller enters the editor); false after the message that says why it was not (the invalid-path
// message for a headings file that names too many fields; the main menu comes again, with the
// table empty).
bool openExistingDefinition(Ui& ui, FieldTable& table, DefinitionPlace& place);

// ---- Write: a new directory, the definition files, and optionally the record files.
// "2=NO" returns ShowCommandBar; no directory name (Return on an empty field, or Escape on one)
// returns RedrawList; otherwise the run ends once the definition is written.
EditorStep writeCommand(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place);

// ---- Print: the maintenance report on the printer.
EditorStep printCommand(Ui& ui, FieldTable& table, EditorView& view);  // always ShowCommandBar

}  // namespace zelk
