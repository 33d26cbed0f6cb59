// The prompts of the definition files: the directory of a definition to edit, with the messages
// of one that cannot be opened, and the description asked before the files are written.
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "commands/commands_internal.hpp"
#include "console/console.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

namespace {

constexpr int kPromptColumn = 4;
constexpr int kInvalidPathColumn = 19;
constexpr int kWritingColumn = 17;
constexpr int kPathLength = 40;

// Why a definition could not be opened, when that is known.
constexpr std::string_view kAmbiguousPath = "NAME MATCHES TWO DIRECTORIES - TYPE ITS EXACT CASE.";
constexpr std::string_view kUnfinishedDefinition =
    "DEFINITION FILES NOT FINISHED - WRITE WAS CUT OFF.";

void writePrompt(Ui& ui, int column, const char* text) {
  ui.con.setColour(ui.textColour, 0);
  ui.con.locate(kMessageRow, column);
  ui.con.write(text);
}

// A message that stands while the program works or pauses, the cursor on it.
void writeMessage(Ui& ui, int column, std::string_view text) {
  ui.con.setColour(ui.textColour, 0);
  WriteMessage(ui, kMessageRow, column, std::string(text));
}

}  // namespace

bool openExistingDefinition(Ui& ui, FieldTable& table, DefinitionPlace& place) {
  Console& con = ui.con;
  ClearMessageArea(ui);
  writePrompt(ui, kPromptColumn, "ENTER PATHNAME OF FILE TO EDIT: ");
  place.definitionDir = EnterText(ui, kPathLength, ui.textColour, EntryKind::Text);

  ClearMessageArea(ui);
  con.setColour(ui.textColour, 0);
  CentreMessage(ui, kMessageRow, "LOADING DATAFILE IN: ", place.definitionDir);

  const LoadResult result =
      loadDefinition(con, table, place, retryOrAbortHandler(ui, DeviceKind::Disk));
  if (result == LoadResult::Loaded) return true;

  ClearMessageArea(ui);
  con.beep();
  if (result == LoadResult::NotOpened || result == LoadResult::TooManyFields) {
    writeMessage(ui, kInvalidPathColumn, " INVALID PATHNAME OR DISK ERROR, TRY AGAIN.");
  } else {
    // Centred on the row, as the invalid-path message is.
    const std::string_view message =
        result == LoadResult::Ambiguous ? kAmbiguousPath : kUnfinishedDefinition;
    writeMessage(ui, (kColumns - static_cast<int>(message.size())) / 2 + 1, message);
  }
  MessagePause(ui);
  return false;
}

void recordDefinition(Ui& ui, const FieldTable& table, const DefinitionPlace& place) {
  ClearMessageArea(ui);
  writePrompt(ui, kPromptColumn, "ENTER A DESCRIPTION FOR THIS FILE:   ");
  const std::string description = EnterText(ui, DescriptionLength, ui.textColour, EntryKind::Text);

  ClearMessageArea(ui);
  writeMessage(ui, kWritingColumn, "WRITING DATAFILE DEFINITION FILES TO DISK....");
  writeDefinitionFiles(ui.con, table, place, description,
                       retryOrAbortHandler(ui, DeviceKind::Disk));
}

}  // namespace zelk
