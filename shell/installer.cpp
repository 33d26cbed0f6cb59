#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "commands/commands.hpp"
#include "console/console.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "editor/editor.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "shell/shell.hpp"

namespace zelk {
namespace {

constexpr int kFrameColour = 3;
constexpr int kTitleColour = 12;
constexpr int kProgramNameColour = 11;
constexpr int kWelcomeColour = 25;  // blinking light blue

// Memory held from the start of the run and given back when memory has run out, so that ending
// the program (closing the files, restoring the terminal, writing the line) has some to use.
constexpr std::size_t kEndingReserve = 64 * 1024;
void* endingReserve = nullptr;

std::string repeated(int code, int count) {
  return std::string(count, static_cast<char>(code));
}
std::string single(int code) {
  return repeated(code, 1);
}

// The frame stays for the whole run: the top border with the title, the side borders, the
// bottom border with the program name (its last cell is the screen's last) and the divider.
void DrawFrame(Ui& ui) {
  Console& con = ui.con;
  con.locate(1, 1);
  con.write(single(201) + repeated(205, 29) + "[");
  con.setColour(kTitleColour);
  con.write(" D A T A  Z E L K ");
  con.setColour(kFrameColour);
  con.write("]" + repeated(205, 29) + single(187));

  for (int row = 2; row <= 24; ++row) {
    con.locate(row, 1);
    con.write(single(186));
    con.locate(row, 80);
    con.write(single(186));
  }

  con.locate(25, 1);
  con.write(single(200) + repeated(205, 22) + "[");
  con.setColour(kProgramNameColour);
  con.write(" DATAFILE INSTALLATION PROGRAM ");
  con.setColour(kFrameColour);
  con.write("]" + repeated(205, 23) + single(188));

  ClearInterior(ui);

  con.locate(21, 1);
  con.write(single(204) + repeated(205, 78) + single(185));
}

// Offers the main menu until the user leaves or a definition path takes over; a definition that
// cannot be opened brings the menu back.
[[noreturn]] void MainMenu(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place) {
  for (;;) {
    switch (ChooseFromMenu(
        ui, "YOU MAY:", {"1=DEFINE A NEW FILE", "2=EDIT AN EXISTING FILE", "3=EXIT"})) {
      case 1:
        startNewDefinition(ui, table, view, place);
      case 2:
        if (openExistingDefinition(ui, table, place)) {
          view = EditorView{};
          EditorLoop(ui, table, view, place, EditorStep::RedrawList);
        }
        break;
      default:
        ExitToLauncher(ui);
    }
  }
}

}  // namespace

void RunInstaller(Console& console) {
  if (endingReserve == nullptr) endingReserve = std::malloc(kEndingReserve);
  Ui ui(console);
  console.setWidth(80);
  console.setColour(kFrameColour, 0);
  DrawFrame(ui);

  console.setColour(kWelcomeColour);
  WriteMessage(ui, kMessageRow, 19, "THE ZELK BIDS YOU WELCOME TO VERSION:  4.0");
  MessagePause(ui);

  console.setColour(ui.textColour);
  // The definition and the editor's state live for the rest of the run.
  FieldTable table;
  EditorView view;
  DefinitionPlace place;
  MainMenu(ui, table, view, place);
}

void EndEscapedRun(Console& console, const std::exception& escaped) {
  std::free(endingReserve);
  endingReserve = nullptr;
  const bool outOfMemory = dynamic_cast<const std::bad_alloc*>(&escaped) != nullptr;
  console.fail(outOfMemory ? "Out of memory" : escaped.what());
  std::abort();  // fail does not return; the call through the interface hides that
}

}  // namespace zelk
