// The Print command: the maintenance report on the printer, under the printer's error dialog.
#include "commands/commands.hpp"
#include "commands/commands_internal.hpp"
#include "console/console.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

namespace {

constexpr int kPromptColumn = 10;

}  // namespace

EditorStep printCommand(Ui& ui, FieldTable& table, EditorView&) {
  if (AskYesNo(ui, "MAP THE FILE TO THE PRINTER?")) printMaintenanceReport(ui, table);
  return EditorStep::ShowCommandBar;
}

void printMaintenanceReport(Ui& ui, const FieldTable& table) {
  Console& con = ui.con;
  ClearMessageArea(ui);
  WriteMessage(ui, kMessageRow, kPromptColumn,
               "MAKE THE PRINTER READY, AND PRESS ANY KEY TO BEGIN LISTING:");
  // Any key starts the listing; it cannot be declined here.
  WaitForKey(ui);
  printReport(con, table, retryOrAbortHandler(ui, DeviceKind::Printer));
}

}  // namespace zelk
