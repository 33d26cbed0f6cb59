// The Help command: the help file read item by item and shown 17 rows a page in the work area.
#include <string>
#include <vector>

#include "console/console.hpp"
#include "dialogs/dialogs.hpp"
#include "dialogs/help_viewer_internal.hpp"
#include "util/posix.hpp"

namespace zelk {

namespace {

constexpr int kChannel = 1;
constexpr int kFirstRow = 3;
constexpr int kRowAfterPage = 20;  // the row below the last one of a page
constexpr int kItemColumn = 6;
// An item is cut where it would reach the frame: columns 6-79 hold 74 characters.
constexpr std::size_t kItemRoom = 74;

// The fixed places where the viewer continues after a failure.
enum class HelpPlace {
  NextPlace,  // the open failed where a later place may hold the file
  CommonEnd,  // a message was shown; the viewer ends
};

const char kHelpFileName[] = "HELPFILS\\INSTALL.HLP";
const char kInstalledHelpFile[] = "/HELPFILS/INSTALL.HLP";
const char kSharedHelpFile[] = "/" ZELK_INSTALLED_HELP_FILE;

std::vector<std::string> helpFilePlaces(const std::string& programDir) {
  std::vector<std::string> places{kHelpFileName};
  if (!programDir.empty()) {
    places.push_back(programDir + kInstalledHelpFile);
    places.push_back(programDir + kSharedHelpFile);
  }
  return places;
}

void showMessage(Ui& ui, int column, const std::string& text) {
  ClearMessageArea(ui);
  WriteMessage(ui, kMessageRow, column, text);
}

// Armed only while the last place is opened.
TrapHandler notFoundHandler(Ui& ui) {
  return [&ui] {
    ui.con.beep();
    showMessage(ui, 23, "HELP FILE NOT  FOUND - HELP ABORTED");
    MessagePause(ui);
    resumeAt(HelpPlace::CommonEnd);
  };
}

// Armed from the open on. A failing close is ignored: the file is given up either way.
TrapHandler readErrorHandler(Ui& ui) {
  return [&ui] {
    Console& con = ui.con;
    attemptStep(con, [&] { con.closeFile(kChannel); });
    con.beep();
    showMessage(ui, 15, "DISK ERROR DURING  HELP LOADING,  HELP IS ABORTED.");
    MessagePause(ui);
    resumeAt(HelpPlace::CommonEnd);
  };
}

// Opens the first place that holds the help file on the help channel. Leaves for the common end
// after the not-found message when none does.
void openHelpFile(Ui& ui, const std::string& programDir) {
  Console& con = ui.con;
  const std::vector<std::string> places = helpFilePlaces(programDir);
  for (std::size_t i = 0; i < places.size(); ++i) {
    const bool last = i + 1 == places.size();
    const TrapScope trap(
        con, last ? notFoundHandler(ui) : TrapHandler([] { resumeAt(HelpPlace::NextPlace); }));
    try {
      guardedStep(con, [&] { con.openFile(places[i], FileMode::TextInput, kChannel); });
      return;
    } catch (const ResumeAt<HelpPlace>& resume) {
      if (resume.place != HelpPlace::NextPlace) throw;
    }
  }
}

// Whether the help file is at its end: a reading step, since it may have to read the file.
bool helpEnded(Console& con) {
  return guardedStep(con, [&] { return con.atEnd(kChannel); });
}

// Every item but the file's last one, each on a row of its own; empty items take no row.
void showPages(Ui& ui) {
  Console& con = ui.con;
  int row = kFirstRow;
  ClearWorkArea(ui);
  while (!helpEnded(con)) {
    const std::string item = guardedStep(con, [&] { return con.readItem(kChannel); });
    if (item.empty() || helpEnded(con)) continue;
    con.locate(row, kItemColumn);
    con.writeLine(item.substr(0, kItemRoom));
    ++row;
    if (row == kRowAfterPage && !helpEnded(con)) {
      showMessage(ui, 26, "PRESS ANY KEY FOR MORE HELP:");
      WaitForKey(ui);
      row = kFirstRow;
      ClearWorkArea(ui);
    }
  }
  guardedStep(con, [&] { con.closeFile(kChannel); });
  // The last page stays until the key.
  showMessage(ui, 24, "PRESS ANY KEY TO RESUME PROGRAM:");
  WaitForKey(ui);
}

}  // namespace

void ShowHelpFrom(Ui& ui, const std::string& programDir) {
  try {
    openHelpFile(ui, programDir);
    const TrapScope reading(ui.con, readErrorHandler(ui));
    showPages(ui);
  } catch (const ResumeAt<HelpPlace>&) {
    // A handler has shown its message; the viewer ends as after the last page.
  }
}

void ShowHelp(Ui& ui) {
  ShowHelpFrom(ui, util::executableDirectory());
}

}  // namespace zelk
